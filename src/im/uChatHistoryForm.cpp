/*
 * Shows the stored conversation with one user, one day at a time. The constructor builds the
 * window, connects its buttons, and fills the title, captions and face from the user's record
 * while holding the data store's guard. Each time the window is shown, LoadDays reads the day list
 * from the database again and shows the first day. A click on a day shows that day, and the two
 * clear actions delete days through DeleteDays. Throughout, m_days and the list widget hold the
 * same days in the same rows.
 */
#include "im/uChatHistoryForm.h"

#include "im/uChatPublicForm.h"
#include "im/uClient.h"
#include "im/uDataCenter.h"
#include "im/uIMHtmlCodec.h"
#include "platform/uWebPane.h"
#include "ui_uChatHistoryForm.h"

#include <QDate>
#include <QMenu>

#include <algorithm>
#include <cmath>
#include <filesystem>

TChatHistoryForm::TChatHistoryForm(QWidget* owner, uint32_t userId, TClient* client)
    : TBaseChatHistoryForm(owner, userId, client)
    , m_ui(std::make_unique<Ui::ChatHistoryForm>()) {
    m_ui->setupUi(this);
    // The window frees itself when it is closed, so callers must not keep a pointer to it
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    TWebPane& pane = Pane();
    // Links of stored pieces (old answers, folders) do nothing any more.
    pane.SetOnBeforeNavigate([](const QString&) { return true; });
    m_webMenu = new QMenu(this);
    m_webMenu->addAction(QStringLiteral("复制"), this, [this] { Pane().Copy(); });
    connect(&pane, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_webMenu->popup(Pane().mapToGlobal(at)); });
    connect(m_ui->lbHistoryList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { lbHistoryListClick(m_ui->lbHistoryList->row(item)); });
    connect(m_ui->btnClear, &QPushButton::clicked, this, [this] { acClear(); });
    connect(m_ui->btnClearAll, &QPushButton::clicked, this, [this] { acClearAll(); });
    connect(m_ui->btnViewInfo, &QPushButton::clicked, this, [this] { acViewInfo(); });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::close);

    // Without a client the window keeps the captions from its design, and no database is ever
    // reached.
    if (client == nullptr) {
        return;
    }
    TDataCenter& data = client->DataCenter();
    // The guard is held until the constructor ends, which covers the record and every field read
    // from it.
    auto guard = data.Guard();
    const TUserRecord* record = data.FindUser(userId);
    if (record == nullptr) {
        return; // the design texts stay
    }
    const QString number = QString::number(userId);
    const QString nick = QString::fromStdString(record->detail.Value(kDetailNickName));
    const QString name = nick.isEmpty() ? number : nick;
    setWindowTitle(QStringLiteral("您与%1的聊天记录").arg(name));
    m_ui->lblCaption->setText(QStringLiteral("以下是您与%1的聊天记录：").arg(name));
    // With a nickname this reads as the number and then the nickname in brackets, for example
    // "10001(Tom)"; without one it is the number alone.
    m_ui->lblUserInfo->setText(nick.isEmpty() ? number : number + u'(' + nick + u')');
    if (const TChatPublicForm* resources = ChatPublicForm()) {
        QImage face;
        resources->DrawHead(record->detail.FaceIndex(), face, kHeadOverlayNone, kHeadBig);
        m_ui->imgFace->setPixmap(QPixmap::fromImage(face));
    }
}

TChatHistoryForm::~TChatHistoryForm() = default;

TWebPane& TChatHistoryForm::Pane() {
    return *m_ui->wbHistory;
}

TDB* TChatHistoryForm::DB() const {
    return Client() != nullptr ? Client()->DataCenter().DB() : nullptr;
}

QString TChatHistoryForm::DayText(TDateTime day) {
    // TDateTime counts days from 1899-12-30, and the time of day is dropped. For example, 2.5 is
    // floored to 2 and gives 1900年01月01日; -0.5 is floored to -1 and gives 1899-12-29.
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(day)));
    return date.toString(QStringLiteral("yyyy")) + QStringLiteral("年") +
           date.toString(QStringLiteral("MM")) + QStringLiteral("月") +
           date.toString(QStringLiteral("dd")) + QStringLiteral("日");
}

void TChatHistoryForm::showEvent(QShowEvent* event) {
    TBaseChatHistoryForm::showEvent(event);
    LoadDays();
}

void TChatHistoryForm::LoadDays() {
    // The state is reset before the database is read, so a failed or empty read leaves an empty
    // list, ShownDay at -1 and a blank pane.
    m_ui->lbHistoryList->clear();
    m_days.clear();
    m_shown = -1;
    ClearView();
    TDB* db = DB();
    if (db == nullptr || !db->GetHistoryDays(UserId(), m_days) || m_days.empty()) {
        return;
    }
    for (const TDateTime day : m_days) {
        m_ui->lbHistoryList->addItem(DayText(day));
    }
    // The first day the database returns is marked as shown even if reading its messages fails.
    m_shown = 0;
    m_ui->lbHistoryList->setCurrentRow(0);
    std::string html;
    if (db->GetDayMessages(UserId(), m_days.front(), html)) {
        WriteHistory(html);
    }
}

void TChatHistoryForm::lbHistoryListClick(int row) {
    if (row < 0 || row >= static_cast<int>(m_days.size())) {
        return;
    }
    // The row counts as shown before its messages are read, so a failed read leaves it shown with
    // a blank pane.
    m_shown = row;
    ClearView();
    std::string html;
    if (TDB* db = DB(); db != nullptr && db->GetDayMessages(UserId(), m_days[row], html)) {
        WriteHistory(html);
    }
}

void TChatHistoryForm::acClear() {
    const int row = m_ui->lbHistoryList->currentRow();
    if (row < 0 || row >= static_cast<int>(m_days.size())) {
        return;
    }
    // The day itself, not its text read back.
    DeleteDays({m_days[row]});
    // The same row is removed from m_days and from the widget, which keeps the two aligned.
    m_days.erase(m_days.begin() + row);
    delete m_ui->lbHistoryList->takeItem(row);
    // The view is cleared even if a different day was on display.
    m_shown = -1;
    ClearView();
}

void TChatHistoryForm::acClearAll() {
    DeleteDays(m_days);
    m_days.clear();
    m_ui->lbHistoryList->clear();
    m_shown = -1;
    ClearView();
}

void TChatHistoryForm::DeleteDays(const TDBChatHistoryList& days) {
    TDB* db = DB();
    if (db == nullptr) {
        return;
    }
    const std::filesystem::path folder = Client()->DataCenter().SysInfo().Path.picturesFolder;
    std::vector<std::string> pictures;
    for (const TDateTime day : days) {
        std::string html;
        // Picture names must be read before the day is deleted, because its html cannot be read
        // afterwards. With no pictures folder, the day is still deleted but no picture is
        // collected.
        if (!folder.empty() && db->GetDayMessages(UserId(), day, html)) {
            for (std::string& name : PictureFilesIn(html, folder)) {
                pictures.push_back(std::move(name));
            }
        }
        db->DeleteDayMessages(UserId(), day);
    }
    if (pictures.empty()) {
        return;
    }
    TDBChatHistoryList left;
    if (!db->GetHistoryDays(UserId(), left)) {
        return; // unknown what still shows them: they stay
    }
    for (const TDateTime day : left) {
        std::string html;
        if (db->GetDayMessages(UserId(), day, html)) {
            for (const std::string& name : PictureFilesIn(html, folder)) {
                // Removes every copy of the name, so a picture shown by any remaining day is kept,
                // however many deleted days also showed it.
                std::erase(pictures, name);
            }
        }
    }
    for (const std::string& name : pictures) {
        std::error_code ec;
        // The error code makes a failed removal silent, and the other pictures are still removed.
        std::filesystem::remove(folder / name, ec);
    }
}

void TChatHistoryForm::acViewInfo() {
    if (TClient* client = Client()) {
        client->ShowUserInfo(UserId());
    }
}

void TChatHistoryForm::ClearView() {
    Pane().ClearBody();
}

void TChatHistoryForm::WriteHistory(const std::string& html) {
    if (!html.empty()) {
        Pane().Write(QString::fromStdString(html));
    }
}
