/*
 * Drives the user search window. The criteria page picks one of three searches and StartSearch
 * sends it through the client. The answer handlers store entries in m_entries, and ShowResults
 * lists them. m_waiting gates the answers, so those that arrive after the user went back to the
 * criteria are dropped. m_pageStart and m_lastPageCount decide paging: local pages come from
 * m_entries, and for the online search a full last page lets Next ask the server for more, which
 * is appended.
 */
#include "im/uSearchForm.h"

#include "common/uProgramFolder.h"
#include "im/uAddFriendForm.h"
#include "im/uChatPublicForm.h"
#include "im/uClient.h"
#include "im/uDataCenter.h"
#include "platform/uMessageBox.h"
#include "ui_uSearchForm.h"

#include <QPixmap>

#include <charconv>

namespace {

// The first entry of both combo boxes; choosing it means no restriction.
const QString kAny = QStringLiteral("不限");

void Info(QWidget* owner, const QString& text) {
    ShowMessageBox(
        {owner, QStringLiteral("提示信息"), text, TMsgButtons::Ok, TMsgIcon::Information});
}

} // namespace

TfrmSearch::TfrmSearch(QWidget* owner, TClient* client)
    : TBaseProcessorForm(owner, client)
    , m_ui(std::make_unique<Ui::frmSearch>()) {
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    m_ui->PageControlSearch->setCurrentWidget(m_ui->tsBase);
    m_ui->stkSearch->setCurrentWidget(m_ui->pnlCriteria);
    m_ui->btnAddFriend->hide();
    m_ui->lvResult->setColumnWidth(0, 100);
    m_ui->lvResult->setColumnWidth(1, 100);
    m_ui->lvResult->setColumnWidth(2, 40);
    m_ui->lvResult->setColumnWidth(3, 100);
    // The default list, replaced when the factory calls SetCityListFile.
    SetCityListFile(ProgramPath("IM\\CityList.oskel"));

    // Typing a number selects the by-number search.
    connect(m_ui->edtID, &QLineEdit::textEdited, this, [this] { m_ui->cbSM1->setChecked(true); });
    connect(m_ui->cbSM1, &QRadioButton::clicked, this, [this] { m_ui->edtID->setFocus(); });
    connect(m_ui->PageControlSearch, &QTabWidget::currentChanged, this, [this] {
        if (m_ui->PageControlSearch->currentWidget() == m_ui->tsAdvance) {
            LoadProvinces();
            // The province and city boxes are reloaded on each switch to the advanced tab, so the
            // choice restarts at the first entry.
            LoadCities(kAny);
        } else if (isVisible() && m_ui->cbSM1->isChecked()) {
            m_ui->edtID->setFocus();
            m_ui->edtID->selectAll();
        }
    });
    connect(m_ui->cbProvince, &QComboBox::activated, this,
            [this] { LoadCities(m_ui->cbProvince->currentText()); });
    connect(m_ui->btnSearch, &QPushButton::clicked, this, [this] { acSearch(); });
    connect(m_ui->btnAll, &QPushButton::clicked, this, [this] { acAll(); });
    connect(m_ui->btnPriorPage, &QPushButton::clicked, this, [this] { acPriorPage(); });
    connect(m_ui->btnNextPage, &QPushButton::clicked, this, [this] { acNextPage(); });
    connect(m_ui->btnAddFriend, &QPushButton::clicked, this, [this] { acAddFriend(); });
    connect(m_ui->btnViewInfo, &QPushButton::clicked, this, [this] { acViewInfo(); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(m_ui->lvResult, &QTreeWidget::itemDoubleClicked, this, [this] { acViewInfo(); });
}

TfrmSearch::~TfrmSearch() = default;

void TfrmSearch::SetCityListFile(const std::filesystem::path& file) {
    m_cities = TCityList(file);
}

void TfrmSearch::showEvent(QShowEvent* event) {
    TBaseProcessorForm::showEvent(event);
    m_ui->edtID->clear();
    if (m_ui->PageControlSearch->currentWidget() == m_ui->tsBase && m_ui->cbSM1->isChecked()) {
        m_ui->edtID->setFocus();
        m_ui->edtID->selectAll();
    }
}

void TfrmSearch::LoadProvinces() {
    QComboBox* box = m_ui->cbProvince;
    box->clear();
    box->addItem(kAny);
    for (const std::string& province : m_cities.Provinces()) {
        box->addItem(QString::fromStdString(province));
    }
    box->setCurrentIndex(0);
}

void TfrmSearch::LoadCities(const QString& province) {
    QComboBox* box = m_ui->cbCity;
    box->clear();
    box->addItem(kAny);
    box->setCurrentIndex(0);
    // When no province is chosen, only the first entry stays in the city box.
    if (province == kAny || province.isEmpty()) {
        return;
    }
    for (const std::string& city : m_cities.Cities(province.toStdString())) {
        box->addItem(QString::fromStdString(city));
    }
}

bool TfrmSearch::OnlineSearch() const {
    return m_ui->PageControlSearch->currentWidget() == m_ui->tsBase && m_ui->cbSM0->isChecked();
}

void TfrmSearch::acSearch() {
    if (!m_showingResults) {
        m_showingResults = true;
        m_ui->btnSearch->setText(QStringLiteral("继续查找"));
        m_ui->stkSearch->setCurrentWidget(m_ui->pnlSearchResult);
        m_ui->btnAddFriend->show();
        // Old entries are dropped, so the new answers start at index 0.
        m_entries.clear();
        StartSearch();
        return;
    }
    // Clearing m_waiting makes answers still on their way be ignored.
    m_waiting = false;
    m_showingResults = false;
    m_ui->btnSearch->setText(QStringLiteral("查找"));
    m_ui->stkSearch->setCurrentWidget(m_ui->pnlCriteria);
    m_ui->btnAddFriend->hide();
    if (m_ui->PageControlSearch->currentWidget() == m_ui->tsBase && m_ui->cbSM1->isChecked()) {
        m_ui->edtID->setFocus();
        m_ui->edtID->selectAll();
    }
}

void TfrmSearch::StartSearch() {
    m_ui->lblSearchState->setText(QStringLiteral("正在查找......"));
    m_ui->lvResult->clear();
    TClient* client = Client();
    if (m_ui->PageControlSearch->currentWidget() == m_ui->tsBase) {
        if (m_ui->cbSM0->isChecked()) {
            m_waiting = true;
            if (client != nullptr) {
                client->GetOnlineUsers();
            }
            return;
        }
        // The number must be all digits after trimming and fit a uint32_t; "123x" or an empty
        // field shows a notice.
        const std::string text = m_ui->edtID->text().trimmed().toStdString();
        uint32_t number = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
            Info(this, QStringLiteral("输入的号码无效"));
            // m_showingResults is already true here, so acSearch switches back to the criteria
            // page.
            acSearch(); // back to the criteria
            return;
        }
        m_waiting = true;
        if (client != nullptr) {
            client->FindUser(number);
        }
        return;
    }
    m_waiting = true;
    // Index 0 is the first entry, which is sent as an empty string.
    const auto chosen = [](const QComboBox* box) {
        return box->currentIndex() > 0 ? box->currentText().toStdString() : std::string();
    };
    if (client != nullptr) {
        // currentIndex is -1 on an empty box; max clamps it to 0 before the narrowing cast.
        client->Search(static_cast<uint8_t>(std::max(0, m_ui->cbSex->currentIndex())),
                       static_cast<uint8_t>(std::max(0, m_ui->cbAge->currentIndex())),
                       chosen(m_ui->cbProvince), chosen(m_ui->cbCity));
    }
}

void TfrmSearch::OnFindUserResult(const TIMFindUserAns& answer) {
    if (!m_waiting) {
        return;
    }
    m_ui->lblSearchState->setText(QStringLiteral("以下是为您找到的用户："));
    m_lastPageCount = 0;
    // A zero user id means no user was found; the list, cleared by StartSearch, stays empty.
    if (answer.entry.userId == 0) {
        return;
    }
    m_entries = {answer.entry};
    ShowResults(0);
}

void TfrmSearch::OnOnlineUsersResult(const TIMUserPage& page) {
    TakePage(page);
}

void TfrmSearch::OnSearchResult(const TIMUserPage& page) {
    TakePage(page);
}

void TfrmSearch::TakePage(const TIMUserPage& page) {
    if (!m_waiting) {
        return;
    }
    m_ui->lblSearchState->setText(QStringLiteral("以下是为您找到的用户："));
    m_lastPageCount = 0;
    // New entries start at this index. With 12 entries already held and a full page coming in, the
    // display moves to entries 12 to 23.
    const int before = static_cast<int>(m_entries.size());
    for (const TIMUserEntry& entry : page.entries) {
        // Entries with user id 0 are skipped and not counted.
        if (entry.userId != 0) {
            m_entries.push_back(entry);
            ++m_lastPageCount;
        }
    }
    ShowResults(before);
}

void TfrmSearch::ShowResults(int first) {
    const int count = static_cast<int>(m_entries.size());
    // -1 (acAll) lists every entry from the first and leaves m_pageStart and the page buttons as
    // they are.
    if (first == -1) {
        first = 0;
    } else {
        // A start past the end, as after an empty page, leaves the display unchanged.
        if (first < 0 || first >= count) {
            return;
        }
        m_pageStart = first;
        m_ui->btnPriorPage->setEnabled(first > 0);
        // With 30 entries, start 12 gives 30 >= 24, so Next is enabled. Start 24 gives 30 < 36, so
        // Next is disabled, unless an online search got a full last page; then it is left as it
        // was.
        if (count >= first + kSearchPage) {
            m_ui->btnNextPage->setEnabled(true);
        } else if (!(OnlineSearch() && m_lastPageCount == kSearchPage)) {
            m_ui->btnNextPage->setEnabled(false);
        }
    }
    QTreeWidget* list = m_ui->lvResult;
    list->clear();
    const TChatPublicForm* resources = ChatPublicForm();
    // Every entry from first on is added, not only one page.
    for (int i = first; i < count; ++i) {
        const TIMUserEntry& e = m_entries[static_cast<size_t>(i)];
        auto* item = new QTreeWidgetItem(list);
        item->setText(0, QString::number(e.userId));
        item->setText(1, QString::fromStdString(e.nickName));
        item->setText(2, QString::fromStdString(e.sex));
        item->setText(3, QString::fromStdString(e.city));
        item->setData(0, Qt::UserRole, e.validateType);
        item->setData(1, Qt::UserRole, e.faceIndex);
        if (resources != nullptr) {
            // A face index at or beyond the SHeadImages count falls back to face 0; the image
            // itself is taken from MHeadImages.
            const uint32_t face =
                e.faceIndex < static_cast<uint32_t>(resources->SHeadImages.Count()) ? e.faceIndex
                                                                                    : 0;
            const QImage picture = resources->MHeadImages.Item(static_cast<int>(face));
            if (!picture.isNull()) {
                item->setIcon(0, QPixmap::fromImage(picture));
            }
        }
    }
    if (list->topLevelItemCount() > 0) {
        list->setCurrentItem(list->topLevelItem(0));
        list->setFocus();
    }
    // Advanced search results are not paged: the three buttons are disabled there after each
    // listing.
    if (m_ui->PageControlSearch->currentWidget() == m_ui->tsAdvance) {
        m_ui->btnAll->setEnabled(false);
        m_ui->btnPriorPage->setEnabled(false);
        m_ui->btnNextPage->setEnabled(false);
    }
}

void TfrmSearch::acAll() {
    ShowResults(-1);
}

void TfrmSearch::acPriorPage() {
    ShowResults(m_pageStart - kSearchPage);
}

void TfrmSearch::acNextPage() {
    // A further local page is shown while entries remain. Otherwise, for an online search whose
    // last page had 12 entries, the server is asked for its next page.
    if (m_pageStart + kSearchPage < static_cast<int>(m_entries.size())) {
        ShowResults(m_pageStart + kSearchPage);
    } else if (OnlineSearch() && m_lastPageCount > kSearchPage - 1) {
        StartSearch(); // the server's next page
    }
}

void TfrmSearch::acAddFriend() {
    const QTreeWidgetItem* item = m_ui->lvResult->currentItem();
    TClient* client = Client();
    if (item == nullptr || client == nullptr) {
        return;
    }
    const uint32_t number = item->text(0).toUInt();
    // The own number is refused before any request.
    if (number == client->DataCenter().UserID()) {
        Info(this, QStringLiteral("不能添加自己为好友"));
        return;
    }
    // This is the validate type stored in the row. 0 sends the request at once with empty text, 1
    // opens the add-friend window with the nick and face, 2 only shows a notice, and other values
    // do nothing.
    switch (item->data(0, Qt::UserRole).toInt()) {
        case 0:
            client->AddFriend(number, "");
            break;
        case 1: {
            TAddFriendForm* form = CreateAddFriendForm(this, client, number, item->text(1));
            form->SetFaceIndex(item->data(1, Qt::UserRole).toInt());
            form->show();
            break;
        }
        case 2:
            Info(this, QStringLiteral("该用户拒绝任何人添加为好友"));
            break;
        default:
            break;
    }
}

void TfrmSearch::acViewInfo() {
    const QTreeWidgetItem* item = m_ui->lvResult->currentItem();
    if (item != nullptr && Client() != nullptr) {
        // The number is read back from the first column's text.
        Client()->ShowUserInfo(item->text(0).toUInt());
    }
}
