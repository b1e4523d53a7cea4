/*
 * Wires the big room window's gift, seal and exchange features and implements their IRoomGiftHost
 * as TRoomGiftWindows. WireGifts builds the link, the host and the three feature units, then
 * connects the gift bar's pages, buttons and actions to host methods. The host reaches the
 * window's panes, labels and units through its TFormBigRoom reference. It keeps the secondary
 * windows (gift box, viewer, batch, seal, cancel tip, greeting, quick gift); each is made on first
 * use and reused afterwards. Modal runs go through the environment's runDialog, so tests can
 * replace exec.
 */
#include "room/uRoomGiftWindows.h"

#include "platform/uMessageBox.h"
#include "platform/uServicePane.h"
#include "platform/uSoundPlayer.h"
#include "room/uBatchGift.h"
#include "room/uCancelSealTip.h"
#include "room/uFormBigRoom.h"
#include "room/uGiftIconList.h"
#include "room/uGiftVi.h"
#include "room/uGiftViewer.h"
#include "room/uLeftGift.h"
#include "room/uRewordGift.h"
#include "room/uRoomExchanges.h"
#include "room/uRoomHost.h"
#include "room/uRoomSeals.h"
#include "room/uRoomUserMenu.h"
#include "room/uSealForm.h"
#include "ui_uFormBigRoom.h"
#include "zephane/uBranding.h"
#include "zephane/uWindowMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

// Users of this group cannot receive gifts (see OpenGreeting).
constexpr uint8_t kGuestGroup = 0;

// A window of its own (the desktop is its owner) that never ends the program when it closes.
template <class T> std::unique_ptr<T> MakeWindow() {
    // No parent: the window is top-level and the returned unique_ptr owns it.
    auto window = std::make_unique<T>(nullptr);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    return window;
}

// One text as a JavaScript string literal.
QString JsString(const QString& text) {
    // Serialises a one-element array and strips its brackets. For example, ["a'b"] becomes "a'b",
    // a JSON-escaped string that is also a valid JavaScript literal.
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

} // namespace

// ---- The window's wiring ----

void TFormBigRoom::WireGifts() {
    // Defaults fill only what the environment left unset, so a test's replacements survive.
    if (!m_env.runDialog) {
        m_env.runDialog = [](QDialog& dialog) { return dialog.exec(); };
    }
    if (!m_env.playSound) {
        m_env.playSound = [](const std::filesystem::path& file) { PlaySoundFile(file); };
    }
    // The lambda reads m_connection at each call, so the link follows a new connection without
    // rewiring.
    m_giftLink = std::make_unique<TConnectionGiftLink>([this] { return m_connection.get(); });
    m_giftWindows = std::make_unique<TRoomGiftWindows>(*this);
    // The link and the host must exist before the units, which keep references to them. The seal
    // unit's callback clears the gift selection through m_roomGifts, which is created just before
    // it.
    m_roomGifts = std::make_unique<TRoomGifts>(FeatureHost(), *m_giftWindows, *m_giftLink, m_gifts);
    m_roomSeals = std::make_unique<TRoomSeals>(FeatureHost(), *m_giftWindows, *m_giftLink, m_seals,
                                               [this] { m_roomGifts->SelectGift(0); });
    m_roomExchanges =
        std::make_unique<TRoomExchanges>(FeatureHost(), *m_giftWindows, *m_giftLink, m_gifts);

    // The connections below call the host object that the window owns through m_giftWindows.
    TRoomGiftWindows& w = *m_giftWindows;
    // Filled with the width of the moment. PlaceGiftPages moves the icons when the first page
    // reports its laid-out width.
    w.FillGiftPages();
    // The pages have their width once the window is laid out, and a new one with the window's.
    connect(m_ui->lvGiftOne, &TIconPage::WidthChanged, this, [&w] { w.PlaceGiftPages(); });
    for (QListWidget* page : {m_ui->lvGiftOne, m_ui->lvGiftTwo, m_ui->lvGiftThr, m_ui->lvGiftFour,
                              m_ui->lvGiftFive, m_ui->lvGiftSix}) {
        // A click and a double click do the same thing: select the gift and handle the click.
        connect(page, &QListWidget::itemClicked, this,
                [&w](QListWidgetItem* item) { w.GiftIconClick(item); });
        connect(page, &QListWidget::itemDoubleClicked, this,
                [&w](QListWidgetItem* item) { w.GiftIconClick(item); });
    }
    connect(m_ui->btnBatchSendGift, &QPushButton::clicked, this, [&w] { w.OpenBatch(); });
    connect(m_ui->lblGiftRecords, &QLabel::linkActivated, this, [&w] { w.ShowGiftViewer(); });
    connect(m_ui->Ac_GiftView, &QAction::triggered, this, [&w] { w.ShowGiftViewer(); });
    connect(m_ui->btnGiftDetails, &QToolButton::clicked, this, [&w] { w.ShowGiftViewer(); });
    connect(m_ui->cbNoGiftMsg, &QAction::triggered, this, [this](bool checked) {
        // While logged out, the toggle is not sent, and only the check mark changes.
        if (LoggedIn()) {
            (void)m_giftLink->SetNoGiftMsg(OwnId(), checked);
        }
    });
    connect(m_ui->actRewordGift, &QAction::triggered, this, [&w] { w.OpenGreeting(); });
    connect(m_ui->acShowMyGift, &QAction::triggered, this, [&w] { w.OpenGiftBox(); });
    // The media unit's gift request (a user and a screen point) opens the quick-gift window at
    // that point.
    m_media->SetGiftHandler([&w](uint32_t user, const QPoint& at) { w.ShowQuickGift(user, at); });

    // Seals (the user menu's entries; its rights decide when they show).
    connect(m_ui->actGiveSeal, &QAction::triggered, this, [&w] { w.OpenSeal(); });
    connect(m_ui->actCancelSeal, &QAction::triggered, this, [&w] { w.OpenCancelSeal(); });
    for (const TMenuEntry e :
         {TMenuEntry::GiveSeal, TMenuEntry::CancelSeal, TMenuEntry::RewordGift}) {
        m_userMenu->SetWired(e);
    }
}

std::string TFormBigRoom::TakeBannerText() {
    // The lock pairs with whatever writes m_bannerText. The text is taken and emptied in one step,
    // so each text is returned once.
    std::lock_guard guard(m_bannerLock);
    return std::exchange(m_bannerText, {});
}

// ---- The host ----

TRoomGiftWindows::TRoomGiftWindows(TFormBigRoom& window)
    : m_window(window) {
}

TRoomGiftWindows::~TRoomGiftWindows() = default;

void TRoomGiftWindows::AppendPrivateHtml(const std::string& html) {
    m_window.WriteHtml(TRoomPaneId::Private, html, true);
}

void TRoomGiftWindows::SetTopBackground(const std::string& fileUrl) {
    // The script sets or clears the body's background. An empty address is falsy in the script and
    // gives 'none'. The address passes in as a JSON-escaped literal and is quoted again inside
    // url(), so quotes or parentheses in a path stay inside the string.
    m_window.Pane(TRoomPaneId::Top)
        .RunScript(QStringLiteral("(function (u) { if (document.body) "
                                  "document.body.style.backgroundImage = u ? 'url(' + "
                                  "JSON.stringify(u) + ')' : 'none'; })(") +
                   JsString(QString::fromStdString(fileUrl)) + QStringLiteral(");"));
}

void TRoomGiftWindows::ClearTopBody() {
    m_window.Pane(TRoomPaneId::Top).ClearBody();
}

void TRoomGiftWindows::WriteTop(const std::string& html) {
    m_window.WriteHtmlCapped(TRoomPaneId::Top, html);
}

void TRoomGiftWindows::ShowMoney(std::optional<int64_t> coins, std::optional<int64_t> points) {
    // A value not given leaves its label's text as it was, and ReportMoney then reports the old
    // text.
    if (coins) {
        m_window.m_ui->lblMoney->setText(QString::number(*coins));
    }
    if (points) {
        m_window.m_ui->lblUserTick->setText(QString::number(*points));
    }
}

void TRoomGiftWindows::ReportMoney() {
    // Reports the label texts rather than numbers, so it reflects whatever ShowMoney last set.
    m_window.m_host.SetMoneyLabels(m_window.m_ui->lblMoney->text(),
                                   m_window.m_ui->lblUserTick->text());
}

void TRoomGiftWindows::OpenHorsePage() {
    // Nothing opens without the small page or a configured room host.
    if (m_window.m_wbCity != nullptr && !BrandingHosts.roomHost.empty()) {
        m_window.m_wbCity->Open(
            QUrl(QString::fromStdString(BrandingHosts.roomHost + "/HorseGift.aspx")));
    }
}

void TRoomGiftWindows::PlaySound(const std::filesystem::path& file) {
    m_window.m_env.playSound(file);
}

bool TRoomGiftWindows::SoundsOff() const {
    return m_window.m_ui->mniNoSound->isChecked();
}

void TRoomGiftWindows::ResetGiftCount() {
    m_window.m_ui->cbGiveNum->setCurrentIndex(0);
}

uint32_t TRoomGiftWindows::LinkColor() const {
    return m_window.m_links.LinkColor();
}

const TSealTable& TRoomGiftWindows::Seals() const {
    return m_window.m_seals;
}

void TRoomGiftWindows::EnsureGiftBox() {
    if (m_giftBox == nullptr) {
        // Made once and kept; later calls reuse it.
        m_giftBox = MakeWindow<TfrmGiftVi>();
    }
}

void TRoomGiftWindows::ShowGiftBoxStatus(const QString& text) {
    EnsureGiftBox();
    m_giftBox->ShowStatus(text);
}

void TRoomGiftWindows::FillGiftBox(const std::vector<std::pair<QString, QString>>& rows) {
    EnsureGiftBox();
    m_giftBox->FillList(rows);
}

// ---- The gift bar ----

std::vector<TIconPage*> TRoomGiftWindows::Pages() const {
    Ui::FormBigRoom& ui = *m_window.m_ui;
    return {ui.lvGiftOne, ui.lvGiftTwo, ui.lvGiftThr, ui.lvGiftFour, ui.lvGiftFive, ui.lvGiftSix};
}

int TRoomGiftWindows::GiftColumns() const {
    // The column count depends only on the first page's viewport width.
    return GiftPageColumns(Pages().front()->viewport()->width());
}

void TRoomGiftWindows::FillGiftPages() {
    const std::vector<TIconPage*> pages = Pages();
    // Remembered so that PlaceGiftPages can skip widths that give the same column count.
    m_giftColumns = GiftColumns();
    for (int group = 1; group <= kGiftGroupCount; ++group) {
        TIconPage* page = pages[static_cast<size_t>(group - 1)];
        // The page's caption is its group's.
        QTabWidget* tabs = m_window.m_ui->pgcGift;
        // The tab holds the page's parent widget, so the tab index is looked up through that
        // parent.
        tabs->setTabText(tabs->indexOf(page->parentWidget()),
                         QString::fromUtf8(GiftGroupCaption(group)));
        page->SetUp(kGiftIconSize, kGiftCellSize);
        // The columns follow the width: nothing to scroll to sideways.
        page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        page->clear();
        // An icon without a gift gets id 0, no hint and no fixed position.
        for (const TGiftIcon& icon : GiftIcons(m_window.m_gifts, group, m_giftColumns)) {
            AddIcon(page, QString::fromStdString(icon.caption), icon.picture,
                    icon.gift ? icon.gift->giftId : 0,
                    icon.gift ? QString::fromStdString(GiftPageHint(*icon.gift)) : QString(),
                    icon.gift ? std::optional<QPoint>(QPoint(icon.x, icon.y)) : std::nullopt);
        }
    }
}

void TRoomGiftWindows::PlaceGiftPages() {
    const int columns = GiftColumns();
    // With the same column count the positions are unchanged, so nothing moves.
    if (columns == m_giftColumns) {
        return;
    }
    m_giftColumns = columns;
    const std::vector<TIconPage*> pages = Pages();
    for (int group = 1; group <= kGiftGroupCount; ++group) {
        TIconPage* page = pages[static_cast<size_t>(group - 1)];
        const std::vector<TGiftIcon> icons = GiftIcons(m_window.m_gifts, group, columns);
        // Rows are matched to icons by index, which relies on FillGiftPages having added them in
        // GiftIcons order. When the counts differ, the surplus on either side is left alone.
        for (int row = 0; row < page->count() && static_cast<size_t>(row) < icons.size(); ++row) {
            const TGiftIcon& icon = icons[static_cast<size_t>(row)];
            // Icons without a gift keep their place.
            if (icon.gift) {
                page->Place(page->item(row), QPoint(icon.x, icon.y));
            }
        }
    }
}

void TRoomGiftWindows::GiftIconClick(QListWidgetItem* item) {
    // The gift is selected first, then the click is handled with the target, the count box's text
    // and the open tab's index.
    m_window.m_roomGifts->SelectGift(IconId(item));
    m_window.m_roomGifts->OnGiftClick(GiveTarget(), m_window.m_ui->cbGiveNum->currentText(),
                                      m_window.m_ui->pgcGift->currentIndex());
}

std::optional<uint32_t> TRoomGiftWindows::GiveTarget() const {
    const QComboBox* box = m_window.m_ui->cbGiveTarget;
    // With no entry chosen (index -1) there is no target.
    if (box->currentIndex() < 0) {
        return std::nullopt;
    }
    // The item data holds the user id; data that is not a number becomes 0.
    return box->itemData(box->currentIndex()).toUInt();
}

void TRoomGiftWindows::ShowGiftViewer() {
    // The callbacks are set once, when the window is made. Each search reads the records that
    // exist at that moment.
    if (m_viewer == nullptr) {
        m_viewer = MakeWindow<TfrmGiftViewer>();
        m_viewer->SetOnFind([this](uint8_t direction, TGiftFind find, const QString& text) {
            FillGiftList(direction, find, text);
        });
        m_viewer->SetOnError([this](const QString& caption, const QString& text) {
            m_window.ShowUrlInfo(caption, text, QString(), QString());
        });
    }
    const std::vector<TSeReGiftInfo>& records = m_window.m_roomGifts->Records();
    // Both lists open unfiltered (a user-id search with empty text). Later searches refill one
    // direction through FillGiftList.
    const TGiftViewList sent =
        GiftViewRows(records, m_window.m_gifts, kGiftSent, TGiftFind::UserId, QString());
    const TGiftViewList received =
        GiftViewRows(records, m_window.m_gifts, kGiftReceived, TGiftFind::UserId, QString());
    m_viewer->FillList(kGiftSent, sent);
    m_viewer->FillList(kGiftReceived, received);
    // The points total comes from the received list only.
    m_viewer->SetTotals(sent.total, received.total, received.pointsTotal);
    m_viewer->show();
    m_viewer->raise();
}

void TRoomGiftWindows::FillGiftList(uint8_t direction, TGiftFind find, const QString& text) {
    // Without a viewer there is no list to fill.
    if (m_viewer == nullptr) {
        return;
    }
    m_viewer->FillList(direction, GiftViewRows(m_window.m_roomGifts->Records(), m_window.m_gifts,
                                               direction, find, text));
}

// ---- The windows ----

void TRoomGiftWindows::OpenBatch() {
    if (m_batch == nullptr) {
        m_batch = MakeWindow<TfmBatchGift>();
        // Message boxes are owned by the batch window itself.
        m_batch->SetBox([this](const QString& caption, const QString& text) {
            ::ShowMessageBox(
                {m_batch.get(), caption, text, TMsgButtons::Ok, TMsgIcon::Information});
        });
    }
    std::vector<TBatchUser> users;
    const TRoomUserList* list = m_window.m_ui->lvUsers;
    // The batch list copies the user list's rows: each row's shown text and its user id.
    for (int row = 0; row < list->count(); ++row) {
        users.push_back({list->item(row)->text(), list->RowUser(row)});
    }
    bool coinsOk = false;
    // The coins are read back from the label text; text that is not a number counts as 0 coins.
    const qlonglong coins = m_window.m_ui->lblMoney->text().toLongLong(&coinsOk);
    m_batch->SetUp(std::move(users), m_window.OwnId(), coinsOk ? coins : 0, &m_window.m_gifts,
                   [this](uint32_t user, int32_t giftId, int32_t group, int32_t count) {
                       m_window.m_roomGifts->EnqueueBatchGift(user, giftId, group, count);
                   });
    // The sender wakes on every gift queued, so nothing is left to resume after OK.
    (void)m_window.m_env.runDialog(*m_batch);
}

void TRoomGiftWindows::OpenSeal() {
    if (m_seal == nullptr) {
        m_seal = MakeWindow<TfmSeal>();
        m_seal->LoadSeals(m_window.m_seals);
    }
    // The give callback is set at every opening; the seal list is loaded only once.
    m_seal->SetOnGiveSeal([this](uint32_t target, int32_t sealId, uint8_t count) {
        m_window.m_roomSeals->GiveSealTo(target, sealId, count);
    });
    // The target is the window's m_targetUser at the moment of opening.
    m_seal->SetTarget(m_window.m_targetUser);
    m_seal->show();
    m_seal->raise();
}

void TRoomGiftWindows::OpenCancelSeal() {
    const uint32_t target = m_window.m_targetUser;
    const std::optional<QString> who = m_window.m_roomSeals->CancelSealTarget(target);
    // When the seal unit gives no text for the target, nothing opens.
    if (!who) {
        return;
    }
    if (m_cancelTip == nullptr) {
        m_cancelTip = MakeWindow<TfmCancelSealTip>();
    }
    m_cancelTip->SetText(*who);
    // Only OK cancels the seal; the tip's text is replaced at every opening.
    if (m_window.m_env.runDialog(*m_cancelTip) == QDialog::Accepted) {
        m_window.m_roomSeals->CancelSealOf(target);
    }
}

void TRoomGiftWindows::OpenGreeting() {
    const uint32_t target = m_window.m_targetUser;
    // Target 0, or a user no longer in the room, gives nothing.
    const TRoomUser* user = target != 0 ? m_window.FindUser(target) : nullptr;
    if (user == nullptr) {
        return;
    }
    if (user->entry.group == kGuestGroup) {
        m_window.AddNoticeLine("【系统提示】：不能给游客赠送礼物");
        return;
    }
    if (m_greeting == nullptr) {
        m_greeting = MakeWindow<TfmRewordGift>();
        // FillGreetingGifts: once, only while logged in.
        if (m_window.LoggedIn()) {
            // The gift list is filled only when the window is first made. If that happens while
            // logged out, the list stays empty for later openings.
            m_greeting->FillGifts(GiftIcons(m_window.m_gifts, 5, 5));
        }
        m_greeting->SetOnSend([this](uint32_t to, int32_t giftId, const QString& countText,
                                     const std::string& greeting) {
            return m_window.m_roomGifts->SendFormGift(to, giftId, countText, greeting);
        });
    }
    // The target and its nick are refreshed at each opening.
    m_greeting->SetTarget(target, QString::fromStdString(user->entry.nick));
    m_greeting->show();
    m_greeting->raise();
}

void TRoomGiftWindows::ShowQuickGift(uint32_t user, const QPoint& at) {
    if (m_quickGift == nullptr) {
        m_quickGift = MakeWindow<TfmLeftGift>();
        m_quickGift->SetOnSend([this](uint32_t to, int32_t giftId, const QString& countText) {
            // Quick gifts go without a greeting.
            return m_window.m_roomGifts->SendFormGift(to, giftId, countText, {});
        });
    }
    m_quickGift->SetTarget(user);
    if (m_window.LoggedIn()) {
        // The images reload at every showing while logged in.
        m_quickGift->LoadGiftImages(m_window.m_gifts);
    }
    m_quickGift->ShowAt(at);
}

void TRoomGiftWindows::OpenGiftBox() {
    EnsureGiftBox();
    // The exchange handler is bound only for the length of this modal run and cleared after it.
    m_giftBox->OnExchange = [this] { m_window.m_roomExchanges->ExchangeGifts(); };
    // Asked for before the modal run starts, so the answer can fill the list through HandleGiftBox
    // while the dialog shows.
    m_window.m_roomExchanges->RequestGiftBox();
    (void)m_window.m_env.runDialog(*m_giftBox);
    m_giftBox->OnExchange = nullptr;
}
