/*
 * Runs the room window: each EnterRoom builds a fresh connection, and a login timer polls it until
 * it is logged in, fails or runs out of time. Packets from the connection reach OnRoomPacket,
 * whose handlers write HTML lines into the five panes and keep the four user lists and the talk
 * and give combos in step. Work that must not run inside a handler is posted back to the window as
 * a window message or queued with Later. Feature units reach the window through TFeatureHost and
 * links that fetch the current connection. m_connection is null outside a room, so most paths test
 * it first.
 */
#include "room/uFormBigRoom.h"

#include "common/uByteStream.h"
#include "common/uFileOpt.h"
#include "common/uGbk.h"
#include "common/uHtmlText.h"
#include "common/uIniFile.h"
#include "common/uNetTools.h"
#include "common/uProgramFolder.h"
#include "common/uSplitString.h"
#include "common/uTickClock.h"
#include "common/uZipStream.h"
#include "platform/uMessageBox.h"
#include "platform/uPictureCheck.h"
#include "platform/uQtExecutor.h"
#include "platform/uServicePane.h"
#include "platform/uShellOpen.h"
#include "platform/uTimerSource.h"
#include "platform/uWindowPlace.h"
#include "room/uHtmlCodec.h"
#include "room/uRoomBits.h"
#include "room/uRoomCheers.h"
#include "room/uRoomControls.h"
#include "room/uRoomDialogHost.h"
#include "room/uRoomDialogs.h"
#include "room/uRoomExchanges.h"
#include "room/uRoomFeatureHost.h"
#include "room/uRoomGiftWindows.h"
#include "room/uRoomGifts.h"
#include "room/uRoomHeadPictures.h"
#include "room/uRoomHost.h"
#include "room/uRoomManageActions.h"
#include "room/uRoomMessages.h"
#include "room/uRoomMics.h"
#include "room/uRoomPrompts.h"
#include "room/uRoomRights.h"
#include "room/uRoomSeals.h"
#include "room/uRoomSettings.h"
#include "room/uRoomSpeaker.h"
#include "room/uRoomUserMenu.h"
#include "room/uRoomUserRows.h"
#include "room/uSPMsgEditor.h"
#include "room/uShowInfo.h"
#include "room/uShowUrlInfo.h"
#include "ui_uFormBigRoom.h"
#include "zephane/uBranding.h"
#include "zephane/uChatMain.h"
#include "zephane/uCommonUpdate.h"
#include "zephane/uDebug.h"
#include "zephane/uEmotionForm.h"
#include "zephane/uPublicForm.h"
#include "zephane/uSystemMsg.h"
#include "zephane/uWindowMessages.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace {

// clang-format off
constexpr uint32_t kLoginTickMs        = 100;
// With kLoginTickMs the login gets 150 ticks of 100 ms, 15 s, before TimerLoginTick gives up with
// its timeout text.
constexpr int      kLoginTicks         = 150;
// The list requests are repeated every 5 s, for at most kRetryPasses rounds, until their answers
// have come.
constexpr uint32_t kRetryMs            = 5000;
constexpr int      kRetryPasses        = 3;
// The own arrival line waits this long before it is shown; see ShowLoginNotice.
constexpr uint32_t kLoginHintSelfMs    = 5000;
// The user lists' animation advances one of three frames every 250 ms.
constexpr uint32_t kGifMs              = 250;
// A single shot after each showing that starts AutoRecvVipMics.
constexpr uint32_t kOpenMicMs          = 3000;
// Characters of public-pane text allowed before auto clear starts the page afresh; see
// WriteHtmlCapped.
constexpr size_t   kPublicPaneCap      = 30000;
constexpr int      kInputMaxChars      = 120;
constexpr uint32_t kManageColor        = 6644657;
constexpr uint32_t kMicNoticeColor     = 0x6563B1;
constexpr uint32_t kWhisperColor       = 0x8D58BF;
constexpr uint32_t kSpeakerNameColor   = 0xFF0000;
constexpr uint32_t kInputBoxColor      = 16574429;
constexpr uint32_t kBlueLeftBar        = 0xFFFFFF;
constexpr uint32_t kPinkLeftBar        = 14009599;
constexpr uint32_t kBottomBarColor     = 16763782;
constexpr int      kWindowWidth        = 1024;
constexpr int      kWindowHeight       = 738;
constexpr int      kPlacedHeight       = 734;
constexpr int      kVipEmotionFirst    = 90;
constexpr int      kSpeakerPaneSmall   = 64;
constexpr int      kSpeakerPaneBig     = 127;
// Own group values that IsUnregistered and the mic and font buttons treat as without membership.
constexpr uint8_t  kGroupGuest         = 0;
constexpr uint8_t  kGroupRegistered    = 6;
// clang-format on

const char* const kAllUsers = "所有人";
// Written in front of the public and private pane bodies; the chat lines use its ChatMsg class.
const char* const kPageStyle =
    "<style>.Gift{color:#7982C1;font-family:宋体;font-size:10pt;}\n\r"
    ".ChatMsg{width:100%;clear:both;height:auto;padding-bottom:5px;word-break:break-all}\n\r"
    "a{color:#0000FF}</style>";
const char* const kPaneBody =
    "<body style=\"border: 0pt;background-repeat:no-repeat;background-position:left top;"
    "background-attachment:fixed;overflow: auto;\"></body>";
const char* const kSpeakerBody = "<body style=\"font-size:12px;\" ></body>";
const char* const kTopBody =
    "<body style=\"border: 0px\" leftmargin=\"0\"  topmargin=\"0\" scroll=\"no\" ></body>";

// Text inside the window is kept as UTF-8 std::string; Q and S convert it to and from QString.
QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// The low byte is red, the next green, the third blue: 0x0000FF gives pure red. bttnFontColor
// packs a chosen colour back in the same order.
QColor ColourValue(uint32_t value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

// Both roles are set so that plain panels (Window) and text boxes (Base) take the colour; without
// auto fill the Window colour is not painted.
void SetBackground(QWidget* widget, uint32_t colourValue) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColourValue(colourValue));
    palette.setColor(QPalette::Base, ColourValue(colourValue));
    widget->setPalette(palette);
}

bool IsUnregistered(uint8_t group) {
    return group == kGroupGuest || group == kGroupRegistered;
}

bool IsHidden(const TRoomUserEntry& entry) {
    return TestBit(entry.state.flags, kUserFlagHidden);
}

// Days since 1899-12-30, the time of day as the fraction, as "yyyy-mm-dd hh:mm:ss".
std::string DaysSince1899Text(double days) {
    // NaN, infinities and values outside the accepted range give an empty text before llround
    // could get a number it cannot hold. Example: 1.5 gives 1899-12-31 12:00:00.
    if (!std::isfinite(days) || days < -657434.0 || days > 2958466.0) {
        return {};
    }
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    const auto ms = static_cast<qint64>(std::llround(days * 86400000.0));
    return S(epoch.addMSecs(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

// Runs `onDoubleClick` for a double click on the widget it watches.
class TDoubleClickFilter final : public QObject {
public:
    // Parented to the watched widget, so the filter lives as long as that widget does.
    TDoubleClickFilter(QObject* parent, std::function<void()> onDoubleClick)
        : QObject(parent)
        , m_onDoubleClick(std::move(onDoubleClick)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The double click is swallowed; every other event goes on to the widget.
        if (event->type() == QEvent::MouseButtonDblClick) {
            m_onDoubleClick();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onDoubleClick;
};

// The connection's timer on a timer of the window's source.
class TSourceRoomTimer final : public IRoomTimer {
public:
    // The connection's timers run on the window's timer source, so a source handed in through the
    // environment drives them too.
    TSourceRoomTimer(ITimerSource& source, std::function<void()> onTick)
        : m_timer(source.CreateTimer(std::move(onTick))) {}
    void Start(uint32_t intervalMs) override { m_timer->Start(intervalMs); }
    void Stop() override { m_timer->Stop(); }
    bool Running() const override { return m_timer->IsActive(); }

private:
    std::unique_ptr<ITimer> m_timer;
};

// One of the skin's bitmap buttons: up, down, hot and disabled pictures, each when present.
void SetButtonPictures(QAbstractButton* button, const std::filesystem::path& folder, const char* up,
                       const char* down, const char* hot, const char* disabled, bool clearCaption) {
    // A null name or a missing file yields no rule, so that button state keeps its default look;
    // quotes in the path are escaped for the style sheet's url string.
    const auto url = [&](const char* name) -> QString {
        if (name == nullptr) {
            return {};
        }
        const std::filesystem::path file = folder / RelativePath(name);
        if (!PictureExists(file)) {
            return {};
        }
        QString path = QString::fromStdString(file.string());
        path.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QStringLiteral("border-image: url(\"") + path + QStringLiteral("\");");
    };
    QString sheet;
    const QString upRule = url(up);
    if (!upRule.isEmpty()) {
        sheet += QStringLiteral("*{") + upRule + QStringLiteral("}");
    }
    if (const QString r = url(hot); !r.isEmpty()) {
        sheet += QStringLiteral("*:hover{") + r + QStringLiteral("}");
    }
    if (const QString r = url(down); !r.isEmpty()) {
        sheet += QStringLiteral("*:pressed,*:checked{") + r + QStringLiteral("}");
    }
    if (const QString r = url(disabled); !r.isEmpty()) {
        sheet += QStringLiteral("*:disabled{") + r + QStringLiteral("}");
    }
    // With no picture found at all the button is left as it was, caption included.
    if (sheet.isEmpty()) {
        return;
    }
    if (clearCaption) {
        // The picture carries the caption: the button keeps the room the caption took.
        button->setMinimumSize(button->sizeHint());
        button->setText(QString());
    }
    button->setStyleSheet(sheet);
}

} // namespace

// ---- What the feature units reach the window through ----

class TFormBigRoom::TFeatureHost final : public IRoomDialogHost {
public:
    // Forwards the feature units' questions and requests to the window; it holds only a reference,
    // so it must not outlive the window.
    explicit TFeatureHost(TFormBigRoom& window)
        : m_w(window) {}

    bool LoggedIn() const override { return m_w.LoggedIn(); }
    uint32_t OwnId() const override { return m_w.OwnId(); }
    const TRoomUser* FindUser(uint32_t id) const override { return m_w.FindUser(id); }
    TRoomUser* UserRecord(uint32_t id) override {
        // Unlike FindUser, hands out a record the unit may change; null outside a room.
        return m_w.m_connection != nullptr ? m_w.m_connection->FindUser(id) : nullptr;
    }
    std::string UserNameLinkHtml(uint32_t id, bool withId) const override {
        return m_w.NameOrId(id, withId);
    }
    std::string UserDisplayName(uint32_t id, bool withId) const override {
        // Outside a room the id digits stand in for the name.
        if (m_w.m_connection != nullptr) {
            return m_w.m_connection->GetUserDisplayName(id, withId);
        }
        return std::to_string(id);
    }
    void RefreshUser(uint32_t id) override { m_w.UpdateUserRow(id); }
    bool ExperienceAccount() const override { return m_w.m_experienceAccount != 0; }
    // A linear search of the masked ids that ToggleMask keeps.
    bool Masked(uint32_t id) const override {
        return std::find(m_w.m_maskedUsers.begin(), m_w.m_maskedUsers.end(), id) !=
               m_w.m_maskedUsers.end();
    }
    uint32_t SelectedUser() const override { return m_w.m_targetUser; }
    void SetSelectedUser(uint32_t id) override { m_w.m_targetUser = id; }
    bool MenuFromUserList() const override { return m_w.m_menuFromUserList; }
    void AddNoticeLine(const std::string& html) override { m_w.AddNoticeLine(html); }
    void AppendPublic(const std::string& html) override { m_w.AppendPublic(html); }
    void ShowMessageBox(const QString& caption, const QString& text) override {
        m_w.ShowMessageBox(caption, text);
    }
    bool AskOkCancel(const QString& caption, const QString& text) override {
        // A modal question; only the OK answer counts as yes.
        return ::ShowMessageBox({&m_w, caption, text, TMsgButtons::OkCancel, TMsgIcon::Question}) ==
               TMsgResult::Ok;
    }
    void ShowUrlInfo(const QString& caption, const QString& text, const QString& linkCaption,
                     const QString& linkAddress) override {
        m_w.ShowUrlInfo(caption, text, linkCaption, linkAddress);
    }
    const TRoomParam& Param() const override { return m_w.m_param; }
    void PostToHall(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        m_w.PostToHall(message, wParam, lParam);
    }

    // ---- IRoomDialogHost ----
    std::string UserPlainLinkHtml(uint32_t id, bool withId) const override {
        return m_w.m_links.UserPlainLinkHtml(id, withId);
    }
    uint32_t LinkColor() const override { return m_w.m_links.LinkColor(); }
    TEmotionTagRule EmotionRule() const override { return m_w.EmotionRule(); }
    std::string FilterText(const std::string& text) const override { return m_w.FilterText(text); }
    // No selection gives nullopt; the first item, "所有人", carries 0, so the all-users choice
    // answers 0.
    std::optional<uint32_t> ChatTarget() const override {
        const QComboBox* box = m_w.m_ui->cbTalk;
        if (box->currentIndex() < 0) {
            return std::nullopt;
        }
        return box->currentData().toUInt();
    }
    bool CheerMessagesMuted() const override { return m_w.m_ui->cbNoAcclaimMsg->isChecked(); }
    const TRoomInfo& RoomInfo() const override {
        // A default room info for the time without a connection, so callers always get a
        // reference.
        static const TRoomInfo none;
        return m_w.m_connection != nullptr ? m_w.m_connection->RoomInfo() : none;
    }
    void RefreshCoins(int64_t coins) override { m_w.RefreshCoins(coins); }
    void ReloadHotSay() override { m_w.LoadHotSay(); }
    bool AutoReplyOn() const override { return m_w.m_autoReplyOn; }
    std::string AutoReplyText() const override { return m_w.m_autoReplyText; }
    void SetAutoReply(bool on, const std::string& text) override { m_w.SetAutoReply(on, text); }
    // Needs WireManage to have run, which the constructor does before any dialog unit exists.
    void ToggleHidden() override { m_w.m_manage->Hide(); }
    // Kept in m_param, so the next EnterRoom logs in with this digest.
    void SetPasswordDigest(const std::string& digest) override { m_w.m_param.PasswordMD5 = digest; }

private:
    TFormBigRoom& m_w;
};

// ---- Creation ----

TFormBigRoom::TFormBigRoom(TFormBigRoomEnv env, QWidget* parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::FormBigRoom>())
    , m_env(std::move(env))
    , m_host(m_env.host != nullptr ? *m_env.host : *m_env.ownedHost)
    , m_ownTimers(m_env.timers != nullptr ? nullptr : std::make_unique<TQtTimerSource>())
    , m_timers(m_env.timers != nullptr ? *m_env.timers : *m_ownTimers)
    , m_clock(m_env.clock != nullptr ? *m_env.clock : SystemTickClock())
    , m_executor(std::make_unique<TQtExecutor>())
    , m_notifyPoster(this)
    , m_links([this](uint32_t id) { return FindUser(id); }, 0xAC4414, m_seals) {
    // setupUi must come first: everything below reaches the widgets through m_ui. m_host, m_timers
    // and m_clock were already chosen from the environment or the window's own defaults.
    m_ui->setupUi(this);
    // The header carries the window's own title buttons, at every entry alike; the window is
    // moved by its header and resized by its edges (eventFilter).
    setWindowFlag(Qt::FramelessWindowHint);
    m_ui->pnlTop->installEventFilter(this);
    // Closing the room window must not end the application; closeEvent takes the user back to the
    // hall instead.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Each hook is filled only when the environment left it empty, so a caller can hand in its own
    // panes, message boxes, clock or connection.
    if (!m_env.makePane) {
        m_env.makePane = WebRoomPanes();
    }
    if (!m_env.makeServicePage) {
        m_env.makeServicePage = ServicePaneIn;
    }
    if (!m_env.showSysMessage) {
        m_env.showSysMessage = [](const QString& text) { ShowSysMessage(text); };
    }
    if (!m_env.popupMenu) {
        m_env.popupMenu = [](QMenu* menu, const QPoint& pos) { menu->popup(pos); };
    }
    if (!m_env.wallTime) {
        m_env.wallTime = [] { return QTime::currentTime(); };
    }
    if (!m_env.startProgram) {
        m_env.startProgram = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
    if (!m_env.openFile) {
        m_env.openFile = [](const QString& file) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(file));
        };
    }
    if (!m_env.makeConnection) {
        // The connection gets the window's executor for user-interface work and the timers and
        // clock passed in by EnterRoom.
        m_env.makeConnection = [this](TRoomTimerFactory timers, ITickClock& clock) {
            TVChatClient::TDeps deps;
            deps.uiExecutor = m_executor->Executor();
            deps.timer = std::move(timers);
            deps.clock = &clock;
            return std::make_unique<TVChatClient>(std::move(deps));
        };
    }

    // 1. Catalogue tables, filter list.
    const TIniFile setting(ProgramPath("Setting\\ClientSetting.ini"));
    m_filterPatterns = ReadFilterPatterns(ProgramPath("Setting\\FilterMessage.txt"));
    m_filter = TMessageFilter(m_filterPatterns);
    // 2. Retry timer and list flags.
    m_timerLogin = m_timers.CreateTimer([this] { TimerLoginTick(); });
    m_retryTimer = m_timers.CreateTimer([this] { RetryTimerTick(); });
    // A single shot: it stops itself and shows the held own arrival line once, std::exchange
    // leaving the field empty.
    m_timerLoginHintSelf = m_timers.CreateTimer([this] {
        m_timerLoginHintSelf->Stop();
        if (!m_ownLoginNotice.empty()) {
            AppendPublic(std::exchange(m_ownLoginNotice, {}));
        }
    });
    m_tmrGif = m_timers.CreateTimer([this] { tmrGifTimer(); });
    // Also a single shot, started in FormShow.
    m_tmrOpenMic = m_timers.CreateTimer([this] {
        m_tmrOpenMic->Stop();
        AutoRecvVipMics();
    });
    // 3. Dice time, client area, the one-to-one video item, cbTakeAudio.
    m_diceTime = Now();
    m_firstThrow = true;
    resize(kWindowWidth, kWindowHeight);
    m_ui->acPPChat->setVisible(false);
    m_ui->cbTakeAudio->setChecked(true);
    // 5. Colours of the settings file.
    m_colours = ReadZephaneColors(setting);
    // Rebuilt with the link colour from the settings file in place of the one the initializer
    // gave.
    m_links = TRoomUserLinks([this](uint32_t id) { return FindUser(id); },
                             static_cast<uint32_t>(m_colours.htmlUrlColor), m_seals);
    // 6. Temp folder; the input box colour.
    std::error_code ec;
    // The error code keeps a failure from throwing; the folder is simply not there then.
    std::filesystem::create_directories(ProgramPath("TempFiles\\"), ec);
    // FormShow later sets the input box to kInputBoxColor at each showing.
    SetBackground(m_ui->reMsg, static_cast<uint32_t>(m_colours.editBackColor));
    SetUpControls();
    // Needs m_env.makePane, filled above; every Pane call relies on the five panes made here.
    CreatePanes();
    // 7. The media's send panel; the emoticon picker.
    m_media = m_env.makeMedia ? m_env.makeMedia(*this) : std::make_unique<TNoRoomMedia>();
    m_emotionForm = new TEmotionForm(this);
    m_emotionForm->SetOnSelect(
        [this](int32_t, int32_t, const QString& file) { OnEmotionSelect(file); });
    // 8. The catalogues.
    (void)LoadGiftList(m_gifts);
    (void)LoadSealList(m_seals);
    // 9, 10. Devices and mixers.
    try {
        m_media->CreateDevices();
    } catch (...) {
        DebugLog("FormBigRoom: the devices could not be set up");
    }
    // 11. Pictures of the chat lines, cheer texts.
    SetImagesFolder((ProgramFolder() / "images").string() + "/");
    m_cheerTexts = ReadTextLines(ProgramPath("Setting\\FlowerText.oskel"));
    // 12. Quick phrases, skin buttons, the input font.
    LoadHotSay();
    LoadSkinButtons();
    LoadFontSetting();
    ApplyInputFont();
    // The pictures the user lists draw.
    if (PublicForm != nullptr) {
        m_pictures.groups = &PublicForm->imglstUserGroup;
        m_pictures.micStates = &PublicForm->imgPMic;
        m_pictures.faces = &PublicForm->ilFace;
    }
    m_pictures.levelFrames = LoadLevelFrames();
    const auto find = [this](uint32_t id) { return FindUser(id); };
    // Every list looks users up through FindUser, so all show nothing while there is no
    // connection.
    m_ui->lvUsers->SetSource(find, &m_pictures, true);
    for (TRoomUserList* list : {m_ui->lvMicOrder, m_ui->lvMng, m_ui->lvPrivateMic}) {
        list->SetSource(find, &m_pictures, false);
    }
    // The feature units.
    m_featureHost = std::make_unique<TFeatureHost>(*this);
    WireUserMenu();
    WireManage();
    WireHeadPictures();
    WireControls();
    WireDialogs();
    WireGifts();
    // Sets the menus' enabled states once before any login.
    m_userMenu->UpdateMenuRights();
}

TFormBigRoom::~TFormBigRoom() {
    // The feature units go first, while the host, links and dialogs they refer to still exist; the
    // timers are stopped before the connection and then the media go.
    m_cheers.reset();
    m_prompts.reset();
    m_roomSettings.reset();
    m_speaker.reset();
    m_dialogs.reset();
    m_timerLogin->Stop();
    m_retryTimer->Stop();
    m_connection.reset();
    m_media.reset();
}

void TFormBigRoom::SetUpControls() {
    m_ui->mnuPopups->setVisible(false);
    // Input limit of kInputMaxChars characters.
    m_ui->reMsg->SetMaxLength(kInputMaxChars);
    // eventFilter takes Enter for sending and an image paste from this box.
    m_ui->reMsg->installEventFilter(this);
    m_ui->reMsg->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->reMsg, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu(m_ui->ppMenu, m_ui->reMsg->mapToGlobal(pos)); });
    connect(m_ui->miCopyInput, &QAction::triggered, m_ui->reMsg, &QTextEdit::copy);
    connect(m_ui->miPasteInput, &QAction::triggered, m_ui->reMsg, &QTextEdit::paste);

    // Index 0, with data 0, is the all-users entry: SendChatText treats index 0 as no target and
    // RemoveUserFromCombos never removes it.
    m_ui->cbTalk->addItem(QString::fromUtf8(kAllUsers), 0u);
    m_ui->cbFindUser->addItems({QStringLiteral("号码"), QStringLiteral("昵称")});
    for (const char* n : {"1", "11", "99", "520", "999", "1314", "3344", "5920", "9999", "99999"}) {
        m_ui->cbGiveNum->addItem(QString::fromLatin1(n));
    }
    for (const char* n : {"9", "10", "11", "12", "14"}) {
        m_ui->cbFontSize->addItem(QString::fromLatin1(n));
    }
    FillFontNames(*m_ui->cbFontName);

    // The group keeps exactly one mic action checked; CheckMicAction picks which.
    m_micActions = new QActionGroup(this);
    for (QAction* a : {m_ui->acPublicMic, m_ui->acHallPublicMic, m_ui->acPrivateMic,
                       m_ui->acPrivateVIPMic, m_ui->acPrivateAcceptMic, m_ui->acFreeMic}) {
        m_micActions->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { acMicOrderExecute(a); });
    }
    // The mic buttons of the control panel.
    connect(m_ui->bttnMicMng, &QPushButton::clicked, this, [this] {
        // Without an own user the group counts as guest, so the menu opens only for registered
        // members outside group 6.
        const TRoomUser* own = m_connection != nullptr ? m_connection->GetOwnUser() : nullptr;
        const uint8_t group = own != nullptr ? own->entry.group : kGroupGuest;
        if (group == kGroupGuest) {
            AddNoticeLine("游客不能使用此功能.");
        } else if (group == kGroupRegistered) {
            AddNoticeLine("普通注册用户不能使用此功能.");
        } else {
            PopupMenu(m_ui->ppMicOrder, QCursor::pos());
        }
    });
    connect(m_ui->bttnAVSetting, &QPushButton::clicked, this,
            [this] { PopupMenu(m_ui->ppAVSetting, QCursor::pos()); });
    connect(m_ui->bttnHallMic, &QPushButton::clicked, m_ui->acHallMic, &QAction::trigger);

    // Chat and panes.
    connect(m_ui->bttnSendMsg, &QPushButton::clicked, this, [this] { acSendMsgExecute(); });
    connect(m_ui->acSendMsg, &QAction::triggered, this, [this] { acSendMsgExecute(); });
    connect(m_ui->bttnFont, &QToolButton::clicked, this, [this] { bttnFontClick(); });
    connect(m_ui->bttnEmotion, &QToolButton::clicked, this, [this] { bttnEmotionClick(false); });
    connect(m_ui->bttnEmotionVip, &QToolButton::clicked, this, [this] { bttnEmotionClick(true); });
    connect(m_ui->bttnClear, &QToolButton::clicked, this,
            [this] { PopupMenu(m_ui->PopupMenuClear, QCursor::pos()); });
    connect(m_ui->acClearWeb, &QAction::triggered, this,
            [this] { PopupMenu(m_ui->PopupMenuClear, QCursor::pos()); });
    connect(m_ui->btnPersonalSet, &QToolButton::clicked, this,
            [this] { PopupMenu(m_ui->ppCustomSetting, QCursor::pos()); });
    // ClearPane's codes: 0 all three, 1 public, 2 private, 3 speaker.
    connect(m_ui->miClearPublic, &QAction::triggered, this, [this] { ClearPane(1); });
    connect(m_ui->miClearPrivate, &QAction::triggered, this, [this] { ClearPane(2); });
    connect(m_ui->miClearSpeaker, &QAction::triggered, this, [this] { ClearPane(3); });
    connect(m_ui->miClearAll, &QAction::triggered, this, [this] { ClearPane(0); });
    // Acts on the pane last right-clicked: the three chat panes go through ClearPane so the public
    // length is reset, the top pane is cleared directly and nothing happens before any right
    // click.
    connect(m_ui->miBrowserClear, &QAction::triggered, this, [this] {
        if (m_browserPane == TRoomPaneId::Public) {
            ClearPane(1);
        } else if (m_browserPane == TRoomPaneId::Private) {
            ClearPane(2);
        } else if (m_browserPane == TRoomPaneId::Speaker) {
            ClearPane(3);
        } else if (m_browserPane) {
            Pane(*m_browserPane).ClearBody();
        }
    });
    connect(m_ui->acCopy, &QAction::triggered, this, [this] {
        if (m_browserPane) {
            Pane(*m_browserPane).Copy();
        }
    });
    connect(m_ui->acSetChatTarget, &QAction::triggered, this, [this] { acSetChatTarget(); });
    connect(m_ui->acSetGiveTarget, &QAction::triggered, this, [this] { acSetGiveTarget(); });
    connect(m_ui->acChatMask, &QAction::triggered, this, [this] { ToggleMask(m_targetUser); });
    connect(m_ui->acGoHall, &QAction::triggered, this, [this] { m_host.BackToHall(); });
    connect(m_ui->btnGoHall, &QPushButton::clicked, this, [this] { m_host.BackToHall(); });
    connect(m_ui->btnClose, &QToolButton::clicked, this, [this] { close(); });
    connect(m_ui->btnMin, &QToolButton::clicked, this, [this] { showMinimized(); });
    // Choosing "所有人" sets the target user to 0.
    connect(m_ui->cbTalk, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) {
            m_targetUser = m_ui->cbTalk->itemData(index).toUInt();
        }
    });
    // The input font.
    connect(m_ui->cbFontName, &QComboBox::currentTextChanged, this,
            [this] { FontControlsChanged(); });
    connect(m_ui->cbFontSize, &QComboBox::currentTextChanged, this,
            [this] { FontControlsChanged(); });
    for (QToolButton* b : {m_ui->bttnBold, m_ui->bttnItalic, m_ui->bttnUnderline}) {
        connect(b, &QToolButton::toggled, this, [this] { FontControlsChanged(); });
    }
    connect(m_ui->bttnFontColor, &QToolButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(ColourValue(m_inputFont.color), this);
        if (chosen.isValid()) {
            // Packed in ColourValue's order, low byte red, so a saved colour reads back as the
            // same colour.
            m_inputFont.color = static_cast<uint32_t>(chosen.red()) |
                                static_cast<uint32_t>(chosen.green()) << 8 |
                                static_cast<uint32_t>(chosen.blue()) << 16;
            ApplyInputFont();
            SaveFontSetting();
        }
    });
    connect(m_ui->reMsg, &QTextEdit::textChanged, this, [this] {
        // The box shows the font dialog's name ("宋体"); the line keeps the chosen one.
        QTextCharFormat format;
        format.setFontFamilies({QStringLiteral("宋体")});
        m_ui->reMsg->mergeCurrentCharFormat(format);
    });

    // User lists.
    for (TRoomUserList* list : {m_ui->lvUsers, m_ui->lvMicOrder, m_ui->lvMng, m_ui->lvPrivateMic}) {
        // Each list reports presses with its own pointer, so UserListPressed can tell which list
        // was used.
        connect(list, &TRoomUserList::RowPressed, this,
                [this, list](uint32_t id, Qt::MouseButton button, const QPoint& pos) {
                    UserListPressed(*list, id, button, pos);
                });
    }
}

void TFormBigRoom::CreatePanes() {
    // Each pane is stored at its enum value in m_panes, which Pane indexes without a check.
    const std::array<std::pair<TRoomPaneId, QWidget*>, 5> placeholders = {{
        {TRoomPaneId::Public, m_ui->wbPublic},
        {TRoomPaneId::Private, m_ui->wbPrivate},
        {TRoomPaneId::Speaker, m_ui->wbSpeaker},
        {TRoomPaneId::Top, m_ui->wbRoom_Top},
        {TRoomPaneId::Back, m_ui->wbBack},
    }};
    for (const auto& [id, holder] : placeholders) {
        IRoomPane* pane = m_env.makePane(holder);
        m_panes[static_cast<size_t>(id)] = pane;
        const TRoomPaneId paneId = id;
        pane->SetOnBeforeNavigate(
            [this, paneId](const QString& address) { return PaneNavigate(paneId, address); });
        // The background pane gets no context menu; PaneRightClick ignores it as well.
        if (paneId != TRoomPaneId::Back) {
            pane->SetOnRightClick(
                [this, paneId](const QPoint& pos) { PaneRightClick(paneId, pos); });
        }
    }
    m_wbCity = m_env.makeServicePage(m_ui->wbCity);
}

IRoomPane& TFormBigRoom::Pane(TRoomPaneId id) {
    // Valid only after CreatePanes; the id must be one of the five.
    return *m_panes[static_cast<size_t>(id)];
}

void TFormBigRoom::LoadSkinButtons() {
    // Skin paths are relative to the program folder; a missing file only drops that picture.
    const std::filesystem::path skin = ProgramFolder() / RelativePath(SkinPath);
    struct TRow {
        QAbstractButton* button;
        const char* up;
        const char* down;
        const char* hot;
        const char* disabled;
        bool clear;
    };
    // Each row: button, then the up, down, hot and disabled pictures, null where the skin has
    // none, then whether the picture replaces the caption.
    const TRow rows[] = {
        {m_ui->pbMuteAudioOut, "ChatRoom\\speaker.bmp", "ChatRoom\\speaker_none.bmp", nullptr,
         nullptr, false},
        {m_ui->pbMuteAudioIn, "ChatRoom\\microphone.bmp", "ChatRoom\\microphone_none.bmp", nullptr,
         nullptr, false},
        {m_ui->bttnSendMsg, "ChatRoom\\send.bmp", "ChatRoom\\send_click.bmp",
         "ChatRoom\\send_hover.bmp", "ChatRoom\\send_nouse.bmp", false},
        {m_ui->bttnAVSetting, "ChatRoom\\chartbtn_on.bmp", "ChatRoom\\chartbtn_click.bmp",
         "ChatRoom\\chartbtn_hover.bmp", "ChatRoom\\chartbtn_unuse.bmp", true},
        {m_ui->bttnRoomMng, "ChatRoom\\room_on.bmp", "ChatRoom\\room_click.bmp",
         "ChatRoom\\room_hover.bmp", "ChatRoom\\room_unuse.bmp", true},
        {m_ui->bttnMicMng, "ChatRoom\\paimai_on.bmp", "ChatRoom\\paimai_click.bmp",
         "ChatRoom\\paimai_hover.bmp", "ChatRoom\\paimai_unuse.bmp", true},
        {m_ui->bttnAcclaim, "ChatRoom\\ChatInput\\btnAcclaim.bmp",
         "ChatRoom\\ChatInput\\btnAcclaimDown.bmp", "ChatRoom\\ChatInput\\btnAcclaimOver.bmp",
         nullptr, true},
        {m_ui->btnPersonalSet, "ChatRoom\\ChatInput\\btnPersonSet.bmp",
         "ChatRoom\\ChatInput\\btnPersonSetDown.bmp", "ChatRoom\\ChatInput\\btnPersonSetOver.bmp",
         nullptr, true},
        {m_ui->bttnExchangeTick, "ChatRoom\\ChatInput\\btnExchangeTick.bmp",
         "ChatRoom\\ChatInput\\btnExchangeTickDown.bmp",
         "ChatRoom\\ChatInput\\btnExchangeTickOver.bmp", nullptr, true},
        {m_ui->bttnClear, "ChatRoom\\ChatInput\\btnClear.bmp",
         "ChatRoom\\ChatInput\\btnClearDown.bmp", "ChatRoom\\ChatInput\\btnClearOver.bmp", nullptr,
         true},
        {m_ui->bttnSpeaker, "ChatRoom\\ChatInput\\btnSpeaker.bmp",
         "ChatRoom\\ChatInput\\btnSpeakerDown.bmp", "ChatRoom\\ChatInput\\btnSpeakerOver.bmp",
         nullptr, true},
        {m_ui->bttnHallMic, "ChatRoom\\ChatInput\\btnHallRecvForm.bmp",
         "ChatRoom\\ChatInput\\btnHallRecvFormDown.bmp",
         "ChatRoom\\ChatInput\\btnHallRecvFormOver.bmp", nullptr, true},
        {m_ui->btnGiftDetails, "ChatRoom\\ChatInput\\btnGiftDetails.bmp",
         "ChatRoom\\ChatInput\\btnGiftDetailsDown.bmp",
         "ChatRoom\\ChatInput\\btnGiftDetailsOver.bmp", nullptr, true},
        {m_ui->btnGongGao, "ChatRoom\\btnLing.bmp", "ChatRoom\\btnLingDown.bmp",
         "ChatRoom\\btnLingOver.bmp", nullptr, true},
        {m_ui->bttnEmotion, "ChatRoom\\btnEmotion.bmp", "ChatRoom\\btnEmotionDown.bmp",
         "ChatRoom\\btnEmotionOver.bmp", nullptr, false},
        {m_ui->bttnFont, "ChatRoom\\btnFont.bmp", "ChatRoom\\btnFontDown.bmp",
         "ChatRoom\\btnFontOver.bmp", nullptr, false},
    };
    for (const TRow& row : rows) {
        SetButtonPictures(row.button, skin, row.up, row.down, row.hot, row.disabled, row.clear);
    }
    const std::filesystem::path back = skin / RelativePath("ChatRoom\\T-bg.jpg");
    if (PictureExists(back)) {
        m_ui->ImageFontBack->setPixmap(QPixmap(QString::fromStdString(back.string())));
    }
}

void TFormBigRoom::LoadHotSay() {
    const std::filesystem::path file = ProgramPath("Setting\\HotSay.oskel");
    if (!std::filesystem::exists(file)) {
        return;
    }
    // Any failure, from a missing file to a bad archive, returns with the phrases and the menu as
    // they were.
    const std::optional<std::string> packed = ReadFileBytes(file);
    if (!packed) {
        return;
    }
    const std::optional<std::vector<uint8_t>> text =
        UnzipStream(std::vector<uint8_t>(packed->begin(), packed->end()));
    if (!text) {
        return;
    }
    // The stored text is GBK; lines end in CR LF, so the CR left by the split is cut.
    m_hotSay = SplitString(GbkToUtf8(std::string(text->begin(), text->end())), '\n');
    for (std::string& line : m_hotSay) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    // The phrases go before the menu's own last two items; a reload replaces them.
    QMenu* menu = m_ui->ppHotSay;
    QList<QAction*> items = menu->actions();
    const int fixed = 2;
    // The loop works on a copy of the list taken before removal, so the last two items are never
    // touched; deleteLater waits until the event loop is back.
    for (int i = 0; i + fixed < items.size(); ++i) {
        menu->removeAction(items[i]);
        items[i]->deleteLater();
    }
    // The first item left is the first fixed one, so the phrases go in before it, in file order.
    QAction* before = menu->actions().isEmpty() ? nullptr : menu->actions().front();
    for (size_t i = 0; i < m_hotSay.size(); ++i) {
        QString caption = Q(m_hotSay[i]);
        // Example: a 25-character phrase shows its first 20 characters and "..."; a single & is
        // doubled so it shows instead of marking a shortcut.
        if (caption.size() > 20) {
            caption = caption.left(20) + QStringLiteral("...");
        }
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* item = new QAction(caption, menu);
        item->setCheckable(true);
        item->setData(static_cast<int>(i));
        connect(item, &QAction::triggered, this, [this, i] { OnHotSayClick(static_cast<int>(i)); });
        menu->insertAction(before, item);
    }
}

void TFormBigRoom::OnHotSayClick(int index) {
    // Needs a login and an index into m_hotSay; the menu's item data is that index.
    if (!LoggedIn() || index < 0 || static_cast<size_t>(index) >= m_hotSay.size()) {
        return;
    }
    m_ui->reMsg->setPlainText(Q(m_hotSay[static_cast<size_t>(index)]));
    // Only the clicked phrase stays checked.
    for (QAction* item : m_ui->ppHotSay->actions()) {
        if (item->isCheckable()) {
            item->setChecked(item->data().toInt() == index);
        }
    }
    SendChatText();
    // The input is cleared after the send whatever its outcome.
    m_ui->reMsg->Clear();
}

void TFormBigRoom::LoadFontSetting() {
    const TFontSetting font = ReadFontSetting(TIniFile(ProgramPath("Setting\\ClientSetting.ini")));
    // An empty stored name falls back to "宋体"; size, colour and style are cut to their field
    // types.
    m_inputFont.name = font.name.empty() ? "宋体" : font.name;
    m_inputFont.size = static_cast<uint8_t>(font.size);
    m_inputFont.color = static_cast<uint32_t>(font.color);
    m_inputFont.style = static_cast<uint8_t>(font.style);
}

void TFormBigRoom::ApplyInputFont() {
    // m_fontLoading makes the signals of the controls set below return at once in
    // FontControlsChanged, so no change is saved twice and no loop starts.
    m_fontLoading = true;
    int nameIndex = m_ui->cbFontName->findText(Q(m_inputFont.name));
    if (nameIndex < 0) {
        nameIndex = 0; // "宋体"
        m_inputFont.name = "宋体";
    }
    m_ui->cbFontName->setCurrentIndex(nameIndex);
    int sizeIndex = m_ui->cbFontSize->findText(QString::number(m_inputFont.size));
    // A size not in the list (9, 10, 11, 12, 14) falls back to 10, which is in it.
    if (sizeIndex < 0) {
        sizeIndex = m_ui->cbFontSize->findText(QStringLiteral("10"));
        m_inputFont.size = 10;
    }
    m_ui->cbFontSize->setCurrentIndex(sizeIndex);
    // Style bits: 1 bold, 2 italic, 4 underline; a style of 5 gives bold and underline.
    m_ui->bttnBold->setChecked((m_inputFont.style & 1) != 0);
    m_ui->bttnItalic->setChecked((m_inputFont.style & 2) != 0);
    m_ui->bttnUnderline->setChecked((m_inputFont.style & 4) != 0);
    QFont font(Q(m_inputFont.name));
    font.setPointSize(m_inputFont.size);
    font.setBold((m_inputFont.style & 1) != 0);
    font.setItalic((m_inputFont.style & 2) != 0);
    font.setUnderline((m_inputFont.style & 4) != 0);
    m_ui->reMsg->setFont(font);
    m_ui->reMsg->setTextColor(ColourValue(m_inputFont.color));
    m_fontLoading = false;
}

void TFormBigRoom::FontControlsChanged() {
    if (m_fontLoading) {
        return;
    }
    // The name is cut to 30 characters and the size is read from the combo text.
    m_inputFont.name = S(m_ui->cbFontName->currentText().left(30));
    m_inputFont.size = static_cast<uint8_t>(m_ui->cbFontSize->currentText().toInt());
    m_inputFont.style = static_cast<uint8_t>((m_ui->bttnBold->isChecked() ? 1 : 0) |
                                             (m_ui->bttnItalic->isChecked() ? 2 : 0) |
                                             (m_ui->bttnUnderline->isChecked() ? 4 : 0));
    // Applied first, so a name or size the lists lack is replaced before the save.
    ApplyInputFont();
    SaveFontSetting();
}

void TFormBigRoom::SaveFontSetting() {
    TIniFile setting(ProgramPath("Setting\\ClientSetting.ini"));
    TFontSetting font;
    // Saves the combo's text, as shown after ApplyInputFont.
    font.name = S(m_ui->cbFontName->currentText());
    font.size = m_inputFont.size;
    font.color = static_cast<int>(m_inputFont.color);
    font.style = m_inputFont.style;
    WriteFontSetting(setting, font);
    // A failed save is only logged; the font stays in effect for this run.
    if (!setting.Save()) {
        DebugLog("FormBigRoom: the font setting could not be saved");
    }
}

// ---- Showing ----

void TFormBigRoom::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Presses near the edges reach the window before its panels (a second install is none).
    if (QWindow* window = windowHandle()) {
        window->installEventFilter(this);
    }
    // Entered while hidden, the lists had no size of their own yet: taken again as shown.
    m_userListWidth = m_ui->lvUsers->contentsRect().width();
    FitUserColumns();
    FormShow();
}

void TFormBigRoom::closeEvent(QCloseEvent* event) {
    // Closing the room window takes the user back to the hall.
    m_roomGifts->CloseWindow();
    m_timerLogin->Stop();
    m_host.BackToHall();
    QMainWindow::closeEvent(event);
}

void TFormBigRoom::FormShow() {
    const TIniFile setting(ProgramPath("Setting\\ClientSetting.ini"));
    // Read at each showing, so a change in the settings file counts from the next showing.
    m_netChoice = static_cast<uint8_t>(ReadNetValue(setting));
    m_ui->cbNoGiftMsg->setChecked(false);
    m_ui->mniNoSound->setChecked(false);
    ApplyBrandingColours();
    // The mute button follows the media's state; it is not unchecked here.
    if (m_media->SpeakerMuted()) {
        m_ui->pbMuteAudioOut->setChecked(true);
    }
    m_ui->reMsg->setFocus();
    m_ui->lblWoBi->setText(BrandIndex == 1 ? QStringLiteral("金币: ") : QStringLiteral("Tamo币："));
    // The placement and the group colours are read again at each showing.
    LoadWindowPlacement();
    LoadGroupColors();
    // Restarted at each showing; tmrGifTimer restarts itself and the open-mic timer fires once.
    m_tmrGif->Start(kGifMs);
    m_tmrOpenMic->Start(kOpenMicMs);
    SetBackground(m_ui->reMsg, kInputBoxColor);
}

void TFormBigRoom::ApplyBrandingColours() {
    // Brand 0 gets the pink bar colour, every other brand the blue one.
    const uint32_t bar = BrandIndex == 0 ? kPinkLeftBar : kBlueLeftBar;
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->pnlLeftBar, m_ui->pnlLeftControl,
                                                      m_ui->pnlRightControl, m_ui->pnlRightRight,
                                                      m_ui->SplitterTopBottom}) {
        SetBackground(w, bar);
    }
    SetBackground(m_ui->pnlBottomBar, kBottomBarColor);
}

void TFormBigRoom::LoadWindowPlacement() {
    const int top = ReadWindowTop(TIniFile(ProgramPath("Setting\\ClientSetting.ini")));
    resize(kWindowWidth, kPlacedHeight);
    const QScreen* screen =
        this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
    const int screenWidth = screen != nullptr ? screen->geometry().width() : kWindowWidth;
    // Centred across the screen at the stored top: on a 1920-pixel screen x is (1920 − 1024) / 2 =
    // 448.
    move((screenWidth - kWindowWidth) / 2, top);
    // A smaller screen or a stored top too low would leave the bottom bar off the work area.
    FitToScreen(*this);
}

void TFormBigRoom::LoadGroupColors() {
    const std::filesystem::path file = ProgramPath("Setting\\style.ini");
    if (!std::filesystem::exists(file)) {
        return;
    }
    const TIniFile style(file);
    // Reads sections style1 to styleN; a missing groupid means 1 and a missing colour means
    // "#ff0000".
    const int count = style.ReadInteger("Info", "Count", 0);
    for (int n = 1; n <= count; ++n) {
        const std::string section = "style" + std::to_string(n);
        TStyleColor colour;
        colour.groupId = style.ReadInteger(section, "groupid", 1);
        colour.color = style.ReadString(section, "color", "#ff0000");
        m_groupColours.Add(static_cast<uint32_t>(colour.groupId), colour);
    }
}

std::string TFormBigRoom::GroupColour(uint8_t group, const std::string& fallback) const {
    TStyleColor colour;
    // Find is not const, hence the cast; an unknown group or a colour SafeColorText refuses gives
    // the fallback.
    if (const_cast<THashList<TStyleColor>&>(m_groupColours).Find(group, colour)) {
        return SafeColorText(colour.color, fallback);
    }
    return fallback;
}

void TFormBigRoom::SetAccountExpiry(uint8_t experienceAccount, const QDateTime& expiry) {
    m_experienceAccount = experienceAccount;
    m_expiry = expiry;
}

void TFormBigRoom::SetAutoReply(bool on, const std::string& text) {
    m_autoReplyOn = on;
    m_autoReplyText = text;
}

void TFormBigRoom::ToggleMask(uint32_t user) {
    // A second call for the same id unmasks it; id 0 is never added.
    const auto it = std::find(m_maskedUsers.begin(), m_maskedUsers.end(), user);
    if (it != m_maskedUsers.end()) {
        m_maskedUsers.erase(it);
    } else if (user != 0) {
        m_maskedUsers.push_back(user);
    }
}

std::string TFormBigRoom::BannerText() {
    // OnGiftBanner writes the text under the same lock.
    std::lock_guard guard(m_bannerLock);
    return m_bannerText;
}

// ---- Small helpers ----

bool TFormBigRoom::LoggedIn() const {
    return m_connection != nullptr && m_connection->LoggedIn();
}

uint32_t TFormBigRoom::OwnId() const {
    return m_connection != nullptr ? m_connection->OwnId() : 0;
}

const TRoomUser* TFormBigRoom::FindUser(uint32_t id) const {
    return m_connection != nullptr ? m_connection->FindUser(id) : nullptr;
}

bool TFormBigRoom::OwnHasRight(int right) const {
    return m_connection != nullptr && TVChatClient::HasRight(m_connection->GetOwnUser(), right);
}

uint32_t TFormBigRoom::Now() const {
    return m_clock.Now();
}

void TFormBigRoom::Later(std::function<void()> work) {
    // Queued to the window's event loop, so the work runs after the current handler returns; modal
    // boxes are opened this way outside packet and timer handlers.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TFormBigRoom::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Comes back as a TWindowMessageEvent, which event hands to HandleWindowMessage.
    PostWindowMessage(this, message, wParam, lParam);
}

void TFormBigRoom::PostToHall(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    PostWindowMessage(m_param.HallWnd.data(), message, wParam, lParam);
}

void TFormBigRoom::PopupMenu(QMenu* menu, const QPoint& globalPos) {
    m_env.popupMenu(menu, globalPos);
}

void TFormBigRoom::ShowMessageBox(const QString& caption, const QString& text) {
    ::ShowMessageBox({this, caption, text, TMsgButtons::Ok, TMsgIcon::None});
}

void TFormBigRoom::ShowUrlInfo(const QString& caption, const QString& text,
                               const QString& linkCaption, const QString& linkAddress) {
    ShowUrlInfoDialog({this, caption, text, linkCaption, linkAddress});
}

std::string TFormBigRoom::NameOrId(uint32_t id, bool withId) const {
    const std::string link = m_links.UserNameLinkHtml(id, withId);
    // A user the links cannot name is shown by his id digits.
    return link.empty() ? std::to_string(id) : link;
}

// ---- IRoomWindow ----

void TFormBigRoom::SetRoomParam(const TRoomParam& param) {
    m_param = param;
}

void TFormBigRoom::Hide() {
    hide();
}

void TFormBigRoom::ShowInFront() {
    show();
    raise();
    activateWindow();
}

std::string TFormBigRoom::RoomName() const {
    return m_connection != nullptr ? m_connection->RoomInfo().name : std::string();
}

uint32_t TFormBigRoom::RoomNumber() const {
    // The connection's room id once it is known and not 0; otherwise the id the hall asked for.
    if (m_connection != nullptr && m_connection->RoomInfo().roomId != 0) {
        return m_connection->RoomInfo().roomId;
    }
    return m_param.RoomID;
}

void TFormBigRoom::RequestUsers() {
    // Only while logged in; each answer's handler sets its list flag, which RetryTimerTick reads.
    if (LoggedIn()) {
        (void)m_connection->RequestUserList();
    }
}

void TFormBigRoom::RequestGiftBanner() {
    if (LoggedIn()) {
        (void)m_connection->RequestGiftBanner();
    }
}

void TFormBigRoom::RequestMicOrder() {
    if (LoggedIn()) {
        (void)m_connection->RequestMicOrder();
    }
}

void TFormBigRoom::RequestAnnouncement() {
    if (LoggedIn()) {
        (void)m_connection->RequestAnnouncement();
    }
}

// ---- Entering ----

void TFormBigRoom::EnterRoom(bool roomLinkFlag) {
    // Cleared flags make the retry timer ask for all four lists; until the login its requests do
    // nothing, as each Request routine tests LoggedIn.
    m_listFlags = {};
    m_retryPass = 0;
    m_retryTimer->Start(kRetryMs);

    m_loginParam = TLoginParam();
    m_loginParam.userId = static_cast<int32_t>(m_param.UserID);
    m_loginParam.word = 0;
    m_loginParam.passwordDigest = m_param.PasswordMD5;
    m_loginParam.roomPassword = m_param.RoomPassword;
    m_loginParam.serverIp = m_param.ServerIP;
    m_loginParam.serverPort = m_param.ServerPort;
    m_loginParam.entryValue = m_param.EntrySource;

    // The panes are blanked and the old connection goes before the new one is made.
    ResetPanes();
    m_connection.reset();
    m_autoReplyGate.Clear();
    ITimerSource& timers = m_timers;
    // The connection's timers run on the window's timer source.
    m_connection = m_env.makeConnection(
        [&timers](std::function<void()> onTick) -> std::unique_ptr<IRoomTimer> {
            return std::make_unique<TSourceRoomTimer>(timers, std::move(onTick));
        },
        m_clock);
    m_connection->SetAudioPresent(m_media->AudioPresent());
    m_connection->SetVideoPresent(m_media->VideoPresent());
    m_connection->SetLinkFlag(roomLinkFlag);
    m_connection->SetNotify(&m_notifyPoster);
    m_connection->OnPacket = [this](const uint8_t* data, size_t length) {
        OnRoomPacket(data, length);
    };
    m_connection->SetTicket(m_param.Ticket);
    m_connection->SetHallServer(m_host.HallServerIP(), m_host.HallServerPort());
    m_connection->SetRechargeUrl(RechargeUrl);
    m_connection->SetCatalogues(&m_gifts, &m_seals);
    m_connection->RoomLogin(m_loginParam);

    // The window stays disabled until TimerLoginTick sees the login finish, fail or time out.
    setEnabled(false);
    m_loginTicks = 0;
    m_timerLogin->Start(kLoginTickMs);
    m_roomGifts->EnterRoom();
    // Checked during the entry; OnRoomEntered unchecks it.
    m_ui->cbPrivateChat->setChecked(true);
}

void TFormBigRoom::TimerLoginTick() {
    if (m_connection == nullptr) {
        setEnabled(true);
        m_timerLogin->Stop();
        return;
    }
    ++m_loginTicks;
    // Success: the hall gets result 0 for the room.
    if (m_connection->LoggedIn()) {
        m_timerLogin->Stop();
        setEnabled(true);
        PostToHall(WM_HALL_ROOM_RESULT, m_param.RoomID, 0);
        return;
    }
    // Keeps waiting while there is no error text and at most kLoginTicks ticks have passed.
    // Example: the 151st tick without an error ends with the timeout text.
    if (m_connection->ErrorText().empty() && m_loginTicks <= kLoginTicks) {
        return;
    }
    m_timerLogin->Stop();
    const std::string text =
        m_loginTicks <= kLoginTicks ? m_connection->ErrorText() : std::string("服务器应答超时。");
    // The failed connection is dropped; the text was copied out before.
    m_connection.reset();
    setEnabled(true);
    // The result first, so the hall's hint goes while the dialog is open.
    PostToHall(WM_HALL_ROOM_RESULT, m_param.RoomID, 1);
    const QString recharge = Q(m_param.RechargeUrl);
    // Deferred, so the dialog's own event loop does not run inside the timer tick.
    Later([this, text, recharge] {
        ShowUrlInfo(QStringLiteral("登陆失败"), Q(text),
                    QStringLiteral("办理VIP会员可享受多种服务与特权"), recharge);
    });
}

void TFormBigRoom::RetryTimerTick() {
    // Checked before counting, so the timer fires one more time than kRetryPasses and then stops:
    // three rounds of requests over 15 s.
    if (m_retryPass >= kRetryPasses) {
        m_retryTimer->Stop();
        return;
    }
    ++m_retryPass;
    // Only the lists whose answers have not come are asked for again.
    if (!m_listFlags.micOrder) {
        RequestMicOrder();
    }
    if (!m_listFlags.giftBanner) {
        RequestGiftBanner();
    }
    if (!m_listFlags.announcement) {
        RequestAnnouncement();
    }
    if (!m_listFlags.users) {
        RequestUsers();
    }
}

void TFormBigRoom::OnRoomEntered() {
    if (m_connection == nullptr) {
        return;
    }
    // Panels left from an earlier room are let go before the new ones are opened.
    m_media->ReleasePanels();
    m_ui->cbPrivateChat->setChecked(false);
    const QString logo =
        QString::fromStdString(ProgramPath("SkinImages\\BlueImages\\ChatRoom\\logo.bmp").string());
    if (PictureExists(logo)) {
        m_ui->ImgLogo->setPixmap(QPixmap(logo));
    }
    // A private room disables the whisper box.
    const bool privacy = TestBit(std::span<const uint8_t>(&m_connection->RoomInfo().advSwitches, 1),
                                 kRoomAdvPrivacy);
    m_ui->cbPrivateChat->setEnabled(!privacy);
    m_media->OpenRoomPanels(*m_connection);

    // The five panes get their pages only now, after the entry.
    WritePanePage(TRoomPaneId::Public);
    WritePanePage(TRoomPaneId::Private);
    // The private pane's own background colour.
    Pane(TRoomPaneId::Private)
        .RunScript(QStringLiteral("if (document.body) document.body.style.backgroundColor = "
                                  "'#DDE7FC';"));
    WritePage(TRoomPaneId::Speaker);
    WritePage(TRoomPaneId::Back);
    WritePage(TRoomPaneId::Top);
    for (const TRoomPaneId id : {TRoomPaneId::Speaker, TRoomPaneId::Private}) {
        Pane(id).RunScript(
            QStringLiteral("if (document.body) document.body.style.overflowX = 'hidden';"));
    }

    m_ui->pbMuteAudioOut->setChecked(false);
    m_ui->pbMuteAudioIn->setChecked(false);
    m_welcomeText.clear();
    m_ui->pgcUsers->setCurrentIndex(0);
    m_ui->pgcGift->setCurrentIndex(0);
    // The list width is taken again now that the list has its size.
    m_userListWidth = m_ui->lvUsers->contentsRect().width();
    m_ui->cbTakeAudio->setChecked(true);
}

void TFormBigRoom::WritePanePage(TRoomPaneId id) {
    IRoomPane& pane = Pane(id);
    // A failed write falls back to a blank page, to which the script below is still sent.
    if (!pane.Write(QString::fromUtf8(kPageStyle) + QString::fromUtf8(kPaneBody))) {
        pane.OpenBlank();
    }
    pane.RunScript(QStringLiteral("if (document.body) { document.body.style.backgroundColor = "
                                  "'#DDE7FC'; document.body.style.overflowX = 'hidden'; }"));
    // The public page starts afresh, so its length count does too.
    if (id == TRoomPaneId::Public) {
        m_publicLength = 0;
    }
}

// The page a pane gets at room set-up, written again when a write to it fails.
void TFormBigRoom::WritePage(TRoomPaneId id) {
    switch (id) {
        case TRoomPaneId::Public:
        case TRoomPaneId::Private:
            WritePanePage(id);
            return;
        case TRoomPaneId::Speaker:
        case TRoomPaneId::Back:
            (void)Pane(id).Write(QString::fromUtf8(kPageStyle) + QString::fromUtf8(kSpeakerBody));
            return;
        case TRoomPaneId::Top:
            // The script runs before the body is written.
            Pane(id).RunScript(QStringLiteral(
                "if (document.body) document.body.style.backgroundColor = 'white';"));
            (void)Pane(id).Write(QString::fromUtf8(kTopBody));
            return;
    }
}

void TFormBigRoom::ResetPanes() {
    // Every pane goes blank and the input, the talk and give combos and the masks start over, as
    // they do before each entry.
    for (IRoomPane* pane : m_panes) {
        pane->OpenBlank();
    }
    m_publicLength = 0;
    m_ui->reMsg->Clear();
    m_ui->cbTalk->clear();
    m_ui->cbTalk->addItem(QString::fromUtf8(kAllUsers), 0u);
    // The talk combo is left with only its all-users entry.
    m_ui->cbTalk->setCurrentIndex(0);
    m_ui->cbGiveTarget->clear();
    m_ui->cbGiveTarget->setCurrentIndex(-1);
    m_ui->cbGiveNum->setCurrentIndex(0);
    m_maskedUsers.clear();
}

// ---- Leaving ----

void TFormBigRoom::LeaveRoom() {
    // m_inLeave makes a second call during the leave return at once.
    if (m_inLeave) {
        return;
    }
    m_inLeave = true;
    // Each step catches its own exceptions, so a failed step does not keep the later ones, or the
    // final report to the hall, from running.
    const auto guarded = [](const char* step, const std::function<void()>& work) {
        try {
            work();
        } catch (...) {
            DebugLog(std::string("FormBigRoom: leaving the room, step failed: ") + step);
        }
    };
    // The room goes into the recent list while the connection still exists.
    guarded("recent rooms", [this] {
        m_tmrGif->Stop();
        if (LoggedIn()) {
            m_host.AddHistory(m_connection->RoomInfo().roomId, m_connection->RoomInfo().name);
        }
    });
    guarded("hide", [this] {
        hide();
        m_timerLogin->Stop();
        setEnabled(false);
        // m_leaving stays set until the next successful login answer.
        m_leaving = true;
    });
    guarded("connection", [this] {
        m_media->LeaveRoom();
        m_ui->acFreeMic->setChecked(true);
        m_media->ReleasePanels();
        ResetPanes();
        m_settingsChanged = false;
        m_heads->ClearPending();
        m_connection.reset();
    });
    setEnabled(true);
    guarded("lists", [this] {
        m_roomGifts->LeaveRoom();
        for (TRoomUserList* list :
             {m_ui->lvUsers, m_ui->lvMicOrder, m_ui->lvMng, m_ui->lvPrivateMic}) {
            list->Reset();
        }
    });
    // The hall gets result 1 for the room after every leave.
    PostToHall(WM_HALL_ROOM_RESULT, m_param.RoomID, 1);
    m_inLeave = false;
}

void TFormBigRoom::WMRoomLeave(uint8_t reason) {
    // Only while in a room; the text for the reason is shown after returning to the hall.
    if (m_connection == nullptr) {
        return;
    }
    m_host.BackToHall();
    QString text;
    switch (reason) {
        case kLeaveKeepAliveTimeout:
            text = QStringLiteral("您已经退出房间\r\n原因：握手超时。");
            break;
        case kLeaveNoCoins:
            text = QStringLiteral("您已经退出房间\r\n原因：金币不足。");
            break;
        case kLeaveRoomRestarted:
            text = QStringLiteral("您已经退出房间\r\n原因：房间重启。");
            break;
        case kLeaveLoggedInElsewhere:
            text = QStringLiteral("您已经退出房间\r\n原因：您已在其他房间登陆。");
            break;
        default:
            // Any other reason shows the kick text OnManageNotice kept, or the plain text without
            // one.
            text = m_kickText.empty() ? QStringLiteral("您已经退出房间") : Q(m_kickText);
            break;
    }
    m_env.showSysMessage(text);
}

// ---- Window messages ----

bool TFormBigRoom::event(QEvent* event) {
    // Messages posted with Post arrive as this custom event and are handled here.
    if (event->type() == TWindowMessageEvent::EventType()) {
        const auto* m = static_cast<TWindowMessageEvent*>(event);
        HandleWindowMessage(m->Message(), m->WParam(), m->LParam());
        return true;
    }
    return QMainWindow::event(event);
}

void TFormBigRoom::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    try {
        switch (message) {
            case WM_ROOM_NOTIFY:
                // Reasons and codes travel in the low byte of wParam.
                OnRoomNotify(static_cast<uint8_t>(wParam & 0xFF), lParam);
                return;
            case WM_ROOM_SEND_CHAT:
                SendChatText();
                return;
            case WM_ROOM_LEAVE:
                WMRoomLeave(static_cast<uint8_t>(wParam & 0xFF));
                return;
            case WM_ROOM_MIC_REQUEST:
                m_media->MicRequest(static_cast<uint8_t>(wParam));
                return;
            case WM_ROOM_RECV_CLOSE:
                m_media->RecvClose(static_cast<uint32_t>(wParam));
                return;
            case WM_ROOM_GIFT_BANNER:
                m_roomGifts->ShowGiftBanner(TakeBannerText());
                return;
            case WM_ROOM_SEND_SPEAKER:
                m_speaker->WMSendSpeaker();
                return;
            case WM_ROOM_SPEAKER_CLOSE:
                m_speaker->WMSpeakerClose();
                return;
            case WM_ROOM_RECV_USER_CLICK:
                RecvUserClick(static_cast<uint32_t>(wParam));
                return;
            default:
                return; // WM_ROOM_PASTE_PICTURE: a pasted picture is swallowed, never sent
        }
    } catch (...) {
        DebugLog("FormBigRoom: a window message could not be handled");
    }
}

void TFormBigRoom::OnRoomNotify(uint8_t code, int64_t value) {
    switch (code) {
        case RN_SETTINGS_CHANGED:
            // Marked only while logged in.
            if (LoggedIn()) {
                m_settingsChanged = true;
            }
            return;
        case RN_USER_CHANGED:
            UpdateUserRow(static_cast<uint32_t>(value));
            return;
        case RN_MIC_STATE:
            // The on byte cannot tell the kind of a granted mic; the own state byte can. Before
            // that byte has come, the grab answer brings it.
            if ((value & 0xFF) == 0) {
                m_media->SetMicMode(0);
            } else if (const uint8_t kind = OwnMicState(); kind != 0) {
                m_media->SetMicMode(kind);
            }
            return;
        case RN_MIC_ORDER:
            m_media->RebuildMicOrder();
            return;
        case RN_ENTERED:
            OnRoomEntered();
            return;
        // Example: value 0x84 checks acPrivateVIPMic and sets mic mode 4; a kind of 0 leaves the
        // mode as it is.
        case RN_GRAB_MIC_RESULT:
            CheckMicAction(static_cast<uint8_t>(value & 0xFF));
            if ((value & 0x7F) != 0) {
                m_media->SetMicMode(static_cast<uint8_t>(value & 0x7F));
            }
            return;
        case RN_PRIVATE_MIC_GRANTED:
            m_media->OpenPrivateMicPanel();
            return;
        default:
            return; // RN_SET_ROOM_INFO_RESULT and RN_ROOM_INFO are ignored
    }
}

uint8_t TFormBigRoom::OwnMicState() const {
    const TRoomUser* own = m_connection != nullptr ? m_connection->GetOwnUser() : nullptr;
    // The kind is the low seven bits of the own state byte; no own user gives 0.
    return own != nullptr ? static_cast<uint8_t>(own->entry.state.micState & 0x7F) : 0;
}

void TFormBigRoom::acMicOrderExecute(QAction* action) {
    if (action == nullptr || !LoggedIn()) {
        return;
    }
    const bool privateMic = action == m_ui->acPrivateMic || action == m_ui->acPrivateVIPMic ||
                            action == m_ui->acPrivateAcceptMic;
    // The private kinds need kRightOpenPrivateMic; the refusal box is deferred with Later.
    if (privateMic && !OwnHasRight(kRightOpenPrivateMic)) {
        Later([this] {
            ShowUrlInfo(QStringLiteral("提示信息"), QStringLiteral("您没有开启私麦的权限。"),
                        QStringLiteral("办理VIP会员自由享受私麦权限"), Q(m_param.RechargeUrl));
        });
        return;
    }
    if (action == m_ui->acPrivateMic) {
        m_media->MicRequest(kMicPrivateOpen);
        return;
    }
    uint8_t kind = kMicNone;
    if (action == m_ui->acPublicMic) {
        kind = kMicPublic;
    } else if (action == m_ui->acPrivateVIPMic) {
        kind = kMicPrivateVip;
    } else if (action == m_ui->acPrivateAcceptMic) {
        kind = kMicPrivateConfirm;
    } else if (action == m_ui->acHallPublicMic) {
        kind = kMicLive;
    }
    if (kind == kMicNone) {
        // 下麦, and any other action: off the mic at once.
        m_media->MicRequest(kMicNone);
        return;
    }
    // A request goes out only when the own state differs from the chosen kind, so choosing the
    // current mic again sends nothing.
    const TRoomUser* own = m_connection->GetOwnUser();
    if (own == nullptr || own->entry.state.micState != kind) {
        m_media->MicRequest(kind);
    }
}

void TFormBigRoom::ShowLeftMenu(uint32_t userId, const QPoint& globalPos) {
    // imUserID holds the id the left menu's items act on; MenuUserId reads it back.
    m_ui->imUserID->setText(QString::number(userId));
    m_menuFromUserList = false;
    PopupMenu(m_ui->pmLeft, globalPos);
}

void TFormBigRoom::CheckMicAction(uint8_t kind) {
    // Only the low seven bits count; 0 and unknown kinds check the free-mic action.
    switch (kind & 0x7F) {
        case 1:
            m_ui->acPublicMic->setChecked(true);
            return;
        case 2:
            m_ui->acHallPublicMic->setChecked(true);
            return;
        case 3:
            m_ui->acPrivateMic->setChecked(true);
            return;
        case 4:
            m_ui->acPrivateVIPMic->setChecked(true);
            return;
        case 5:
            m_ui->acPrivateAcceptMic->setChecked(true);
            return;
        default:
            m_ui->acFreeMic->setChecked(true);
            return;
    }
}

void TFormBigRoom::ShowSettingsChangeNotice(uint32_t changer) {
    // 0 shows nothing and 1 names the system administrator; any other id is named by his link or
    // id digits.
    if (changer == 0) {
        return;
    }
    if (changer == 1) {
        AddNoticeLine("系统管理员改变了房间设置");
        return;
    }
    AddNoticeLine(NameOrId(changer, false) + "改变了房间设置");
}

// ---- Input and panes ----

bool TFormBigRoom::eventFilter(QObject* watched, QEvent* event) {
    // Only left presses on the window or the header, while not maximized: a press near an edge of
    // the window starts a system resize, a press on the header elsewhere a system move. If neither
    // starts, the press goes on as usual.
    if (event->type() == QEvent::MouseButtonPress && !isMaximized() &&
        (watched == windowHandle() || watched == m_ui->pnlTop)) {
        const auto* press = static_cast<QMouseEvent*>(event);
        QWindow* window = windowHandle();
        if (press->button() == Qt::LeftButton && window != nullptr) {
            // Presses on the header's labels come up to the header; its buttons keep theirs.
            const Qt::Edges edges = watched == window
                                        ? ResizeEdgesAt(press->position().toPoint(), size())
                                        : Qt::Edges();
            if (edges ? window->startSystemResize(edges)
                      : watched == m_ui->pnlTop && window->startSystemMove()) {
                return true;
            }
        }
    }
    // lbl3 acts as a link for the ticket exchange.
    if (watched == m_ui->lbl3 && event->type() == QEvent::MouseButtonRelease) {
        m_prompts->acExchangeTickExecute();
        return true;
    }
    if (watched == m_ui->reMsg && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter without Shift or Ctrl sends through the send button; Shift+Enter and Ctrl+Enter
        // reach the box.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) == 0) {
            m_ui->bttnSendMsg->click();
            return true;
        }
        if (key->matches(QKeySequence::Paste)) {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            // An image paste is taken from the box and posted as WM_ROOM_PASTE_PICTURE, which
            // HandleWindowMessage drops, so no picture is pasted.
            if (data != nullptr && data->hasImage()) {
                Post(WM_ROOM_PASTE_PICTURE);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormBigRoom::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Fits the columns with the width last taken in showEvent or OnRoomEntered.
    FitUserColumns();
}

void TFormBigRoom::PaneRightClick(TRoomPaneId pane, const QPoint& globalPos) {
    if (pane == TRoomPaneId::Back) {
        return;
    }
    // Remembered so that copy and clear act on this pane.
    m_browserPane = pane;
    const std::optional<uint32_t> user = HoveredLinkUser(S(Pane(pane).HoveredLink()));
    // A right click off any user link gives the browser menu.
    if (!user) {
        PopupMenu(m_ui->ppBrowser, globalPos);
        return;
    }
    // A link to the own user or to id 0 gives no menu at all.
    if (*user == 0 || *user == OwnId()) {
        return;
    }
    m_targetUser = *user;
    m_menuFromUserList = false;
    m_ui->imUserID->setText(QString::number(*user));
    acSetChatTarget();
    acSetGiveTarget();
    PopupMenu(m_ui->ppUserOpt, globalPos);
}

bool TFormBigRoom::PaneNavigate(TRoomPaneId, const QString& address) {
    const TPaneLink link = ParsePaneLink(S(address));
    const std::string id = std::to_string(link.id);
    // Every handled link answers true; only Kind::Navigate answers false.
    switch (link.kind) {
        case TPaneLink::Kind::Ignore:
            return true;
        case TPaneLink::Kind::Navigate:
            return false;
        case TPaneLink::Kind::CancelVideo:
            if (link.id != 0) {
                // The link is replaced by plain text, so it cannot be clicked again.
                WriteHtml(TRoomPaneId::Private, ReplaceElementScript("mrcancel1v1" + id, "取消"),
                          true);
            }
            return true;
        case TPaneLink::Kind::VideoYes:
        case TPaneLink::Kind::VideoNo: {
            if (link.id == 0) {
                return true;
            }
            const bool yes = link.kind == TPaneLink::Kind::VideoYes;
            WriteHtml(TRoomPaneId::Private, ReplaceElementScript("mryes" + id, "允许"), true);
            WriteHtml(TRoomPaneId::Private, ReplaceElementScript("mrno" + id, "拒绝"), true);
            // The answer goes out only while the asker is still in the room.
            if (FindUser(link.id) != nullptr) {
                (void)m_connection->AnswerVideoChat(link.id, yes ? 1 : 0);
            }
            return true;
        }
        case TPaneLink::Kind::User:
            break;
    }
    // Links to the own user, answer links and users who left do nothing.
    if (link.id == OwnId() || link.answerLink || FindUser(link.id) == nullptr) {
        return true;
    }
    SelectUserIn(m_ui->cbTalk, link.id);
    m_targetUser = link.id;
    if (link.privateMic) {
        m_userMenu->acRecvPrivateMicExecute();
    } else if (link.micPrivateSure) {
        const TRoomUser* own = m_connection->GetOwnUser();
        // Only while the own mic is of the confirm kind; answer '1' allows, '2' refuses and is
        // noted, other answers do nothing.
        if (LoggedIn() && m_targetUser != 0 && own != nullptr &&
            own->entry.state.micState == kMicPrivateConfirm) {
            if (link.answer == '1') {
                (void)m_connection->AnswerPrivateMic(link.asker, true);
            } else if (link.answer == '2') {
                (void)m_connection->AnswerPrivateMic(link.asker, false);
                AddNoticeLine("您拒绝了" + m_links.UserNameLinkHtml(link.asker, true) +
                              "的私麦连接请求");
            }
        }
    } else {
        m_ui->imUserID->setText(QString::number(link.id));
        acSetChatTarget();
        acSetGiveTarget();
    }
    return true;
}

void TFormBigRoom::SelectUserIn(QComboBox* box, uint32_t userId) {
    // A user not in the box is added under his display name; callers make sure m_connection is
    // set.
    int index = box->findData(userId);
    if (index < 0) {
        box->addItem(Q(m_connection->GetUserDisplayName(userId, false)), userId);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

void TFormBigRoom::acSetChatTarget() {
    // Also sets the give target; the own user can be a give target but not a chat target.
    if (m_connection == nullptr || m_targetUser == 0 || m_targetUser == OwnId()) {
        return;
    }
    SelectUserIn(m_ui->cbTalk, m_targetUser);
    SelectUserIn(m_ui->cbGiveTarget, m_targetUser);
}

void TFormBigRoom::acSetGiveTarget() {
    if (m_connection == nullptr || m_targetUser == 0) {
        return;
    }
    SelectUserIn(m_ui->cbGiveTarget, m_targetUser);
}

void TFormBigRoom::RemoveUserFromCombos(uint32_t userId) {
    for (QComboBox* box : {m_ui->cbTalk, m_ui->cbGiveTarget}) {
        const int index = box->findData(userId);
        // The talk combo's all-users entry at index 0 is never removed.
        if (index < 0 || (box == m_ui->cbTalk && index == 0)) {
            continue;
        }
        box->removeItem(index);
        // If the current entry was removed, the first one is selected.
        if (box->currentIndex() < 0 && box->count() > 0) {
            box->setCurrentIndex(0);
        }
    }
}

void TFormBigRoom::ClearPane(int which) {
    if (which == 0 || which == 1) {
        // Only the public pane has a length count to reset.
        Pane(TRoomPaneId::Public).ClearBody();
        m_publicLength = 0;
    }
    if (which == 0 || which == 2) {
        Pane(TRoomPaneId::Private).ClearBody();
    }
    if (which == 0 || which == 3) {
        Pane(TRoomPaneId::Speaker).ClearBody();
    }
}

// ---- Pane writers ----

void TFormBigRoom::WriteHtml(TRoomPaneId id, const std::string& html, bool append) {
    IRoomPane& pane = Pane(id);
    const QString text = Q(html);
    const bool written = append ? pane.Append(text) : pane.Write(text);
    // The failing pane gets a blank page and its room page again; the line itself is not written
    // again.
    if (!written) {
        // The pane that failed gets its own page again.
        pane.OpenBlank();
        WritePage(id);
    }
}

void TFormBigRoom::WriteHtmlCapped(TRoomPaneId id, const std::string& html) {
    IRoomPane& pane = Pane(id);
    const QString text = Q(html);
    // A failed write gets a blank, cleared page with its room page.
    if (!pane.Write(text)) {
        pane.OpenBlank();
        pane.ClearBody();
        WritePage(id);
    }
    // Only the public pane is capped, and only while auto clear is checked; the length counts
    // QString characters.
    if (id != TRoomPaneId::Public || !m_ui->cbAutoClear->isChecked()) {
        return;
    }
    m_publicLength += static_cast<size_t>(text.size());
    // Example: 29 900 so far and a line of 200 makes 30 100, over the cap, so the page starts
    // afresh with that line and the count becomes 200.
    if (m_publicLength <= kPublicPaneCap) {
        return;
    }
    // The page starts afresh, with the line that passed the cap on it.
    pane.ClearBody();
    WritePanePage(TRoomPaneId::Public);
    if (!pane.Write(text)) {
        pane.OpenBlank();
        WritePanePage(TRoomPaneId::Public);
    }
    m_publicLength = static_cast<size_t>(text.size());
}

void TFormBigRoom::AppendPrivate(const std::string& html) {
    WriteHtml(TRoomPaneId::Private, html, true);
    // Scrolls only while auto scroll is checked.
    if (m_ui->cbAutoScroll->isChecked()) {
        Pane(TRoomPaneId::Private).ScrollToEnd();
    }
}

void TFormBigRoom::AppendPublic(const std::string& html) {
    WriteHtmlCapped(TRoomPaneId::Public, html);
    if (m_ui->cbAutoScroll->isChecked()) {
        Pane(TRoomPaneId::Public).ScrollToEnd();
    }
}

void TFormBigRoom::AddNoticeLine(const std::string& text) {
    // An empty text adds no line.
    if (text.empty()) {
        return;
    }
    AppendPrivate(GiftLineHtml(text));
}

void TFormBigRoom::AddPublicNoticeLine(const std::string& text) {
    AppendPublic(GiftLineHtml(text));
}

void TFormBigRoom::ShowLoginNotice(const std::string& text, uint32_t userId, bool coloured,
                                   bool olive) {
    const std::string line = coloured ? ColorLineHtml(text, olive) : GiftLineHtml(text);
    // Lines about other users go out at once; the own one is held for kLoginHintSelfMs.
    if (userId != OwnId()) {
        AppendPublic(line);
        return;
    }
    // A second own line within that time replaces the first and restarts the wait.
    m_ownLoginNotice = line;
    m_timerLoginHintSelf->Start(kLoginHintSelfMs);
}

std::string TFormBigRoom::FilterText(const std::string& text) const {
    return m_filter.Filter(text);
}

// ---- Room messages ----

void TFormBigRoom::OnRoomPacket(const uint8_t* data, size_t length) {
    // The first four bytes are the command id; anything shorter is dropped.
    if (data == nullptr || length < 4 || m_connection == nullptr) {
        return;
    }
    const uint32_t id = GetU32(data);
    // Before the login only its answer counts.
    if (!m_connection->LoggedIn() && id != ROOM_CMD_LOGIN_ANS) {
        return;
    }
    const std::span<const uint8_t> msg(data, length);
    // An exception in one handler is logged with the command's name and the window goes on with
    // the next packet.
    try {
        switch (id) {
            case ROOM_CMD_LOGIN_ANS:
                OnLoginAnswer(msg);
                break;
            case ROOM_CMD_USERS_IN:
                OnUsersIn(msg);
                break;
            case ROOM_CMD_USER_OUT:
                OnUserOut(msg);
                break;
            case ROOM_CMD_USER_STATE:
                OnUserState(msg);
                break;
            case ROOM_CMD_SEAL_CHANGE:
                if (const auto m = ParseRoomSealChange(msg)) {
                    UpdateUserRow(m->userId);
                }
                break;
            case ROOM_CMD_ENTER_NOTICE:
                OnEnterNotice(msg);
                break;
            case ROOM_CMD_MIC_ORDER:
                if (ParseRoomMicOrder(msg)) {
                    m_listFlags.micOrder = true;
                }
                break;
            case ROOM_CMD_CHAT:
                ShowChatMessage(msg);
                break;
            case ROOM_CMD_MANAGE_NOTICE:
                OnManageNotice(msg);
                break;
            case ROOM_CMD_ROOM_INFO:
                if (const auto m = ParseRoomRoomInfo(msg)) {
                    ShowSettingsChangeNotice(m->changerId);
                }
                break;
            case ROOM_CMD_POPULARITY:
                OnPopularity(msg);
                break;
            case ROOM_CMD_LOCK_ROOM_ANS:
                if (const auto m = ParseRoomLockRoomAns(msg)) {
                    AddNoticeLine(m->locked != 0 ? "当前房间状态为：锁定" : "当前房间状态为：开放");
                }
                break;
            case ROOM_CMD_USER_IP:
                m_manage->OnUserIp(msg);
                break;
            case ROOM_CMD_HALL_LOCATE_ANS:
                m_manage->OnHallLocateAnswer(msg);
                break;
            case ROOM_CMD_HEAD_LIST:
                m_heads->OnHeadList(msg);
                break;
            case ROOM_CMD_HEAD_BLOCK:
                m_heads->OnHeadBlock(msg);
                break;
            case ROOM_CMD_GIFT_NOTICE:
                OnGiftNotice(msg);
                break;
            case ROOM_CMD_GIFT_RECEIVED:
                OnGiftReceived(msg);
                break;
            case ROOM_CMD_RIGHTS_UPDATE:
                OnRightsUpdate(msg);
                break;
            case ROOM_CMD_GIFT_BANNER:
                OnGiftBanner(msg);
                break;
            case ROOM_CMD_SALUTATORY:
                m_prompts->OnSalutatoryChanged();
                break;
            case ROOM_CMD_SPEAKER_ANS:
                m_speaker->HandleSpeakerResult(msg);
                break;
            case ROOM_CMD_ADD_MANAGER_ANS:
                m_roomSettings->OnManagerAdded(msg);
                break;
            case ROOM_CMD_REMOVE_MANAGER_ANS:
                m_roomSettings->OnManagerRemoved(msg);
                break;
            case ROOM_CMD_MANAGERS:
                m_roomSettings->OnManagers(msg);
                break;
            case ROOM_CMD_CHANGE_USER_INFO_ANS:
                m_prompts->OnChangeUserInfoAnswer(msg);
                break;
            case ROOM_CMD_ACCLAIM_ANS:
                m_cheers->HandleAcclaimResult(msg);
                break;
            case ROOM_CMD_ACCLAIM_NOTICE:
                m_cheers->HandleAcclaimNotice(msg);
                break;
            case ROOM_CMD_VOTE_ANS:
                m_cheers->HandleVoteAnswer(msg);
                break;
            case ROOM_CMD_VOTE_NOTICE:
                m_cheers->HandleVoteNotice(msg);
                break;
            case ROOM_CMD_ANNOUNCEMENT:
                OnWelcomeTexts(msg);
                break;
            case ROOM_CMD_RECV_PRIVATE_MIC:
                OnPrivateMicRequest(msg);
                break;
            case ROOM_CMD_DROP_PRIVATE_MIC:
                OnPrivateMicLink(msg);
                break;
            case ROOM_CMD_VIDEO_CHAT_REQUEST:
                m_media->VideoChatRequest(msg);
                break;
            case ROOM_CMD_VIDEO_CHAT_ANSWER:
                m_media->VideoChatAnswer(msg);
                break;
            case ROOM_CMD_HALL_MIC_NO_RIGHT:
                // Only a packet of exactly 8 bytes gives the notice.
                if (length == 8) {
                    AddNoticeLine("您没有使用视频直播的权限!");
                }
                break;
            case ROOM_CMD_HALL_MIC_BUSY:
                if (length == 8) {
                    AddNoticeLine("视频直播频道正在发布中!");
                }
                break;
            case ROOM_CMD_GIVE_GIFT_ANS:
            case ROOM_CMD_BIG_GIFT_NOTICE:
            case ROOM_CMD_GIFT_STAT:
            case ROOM_CMD_LUCKY_GIFT:
                m_roomGifts->OnRoomPacket(id, msg);
                break;
            case ROOM_CMD_GIVE_SEAL_ANS:
            case ROOM_CMD_CANCEL_SEAL_ANS:
            case ROOM_CMD_SEAL_NOTICE:
            case ROOM_CMD_SEAL_MINE:
                m_roomSeals->OnRoomPacket(id, msg);
                break;
            case ROOM_CMD_ACCOUNT:
            case ROOM_CMD_EXCHANGE_GIFTS_ANS:
            case ROOM_CMD_EXCHANGE_POINTS_ANS:
            case ROOM_CMD_GIFT_BOX:
                m_roomExchanges->OnRoomPacket(id, msg);
                break;
            case ROOM_CMD_KEEP_ALIVE_ANS:
                OnKeepAliveAnswer(msg);
                break;
            case ROOM_CMD_VOLUME_NOTICE:
                OnVolumeNotice(msg);
                break;
            case ROOM_CMD_DICE_RESULT:
                OnDiceResult(msg);
                break;
            default:
                // The rest belongs to handlers of other parts of the window or is ignored.
                break;
        }
    } catch (const std::exception& e) {
        DebugLog(std::string("FormBigRoom: handler of ") + std::string(RoomCmdName(id)) +
                 " failed: " + e.what());
    } catch (...) {
        DebugLog(std::string("FormBigRoom: handler of ") + std::string(RoomCmdName(id)) +
                 " failed");
    }
}

void TFormBigRoom::OnLoginAnswer(std::span<const uint8_t> msg) {
    const std::optional<TRoomLoginAns> ans = ParseRoomLoginAns(msg);
    if (!ans) {
        return;
    }
    // Result 1 clears the user id and digest kept in m_loginParam; any other non-zero result is
    // ignored here and left to TimerLoginTick.
    if (ans->result == 1) {
        m_loginParam.userId = 0;
        m_loginParam.passwordDigest.clear();
        return;
    }
    if (ans->result != 0) {
        return;
    }
    // Result 0 is the login itself.
    m_leaving = false;
    // Guests and answers without a previous address get no notice.
    if (!IsGuestId(ans->userId) && ans->previousLoginIp != 0) {
        AddNoticeLine("您上次登陆的时间为" + DaysSince1899Text(ans->previousLoginTime) + ", IP为" +
                      IPToStr(ans->previousLoginIp));
    }
    setWindowTitle(Q(ans->info.name));
    m_ui->lblRoomName->setText(QStringLiteral("(") + QString::number(ans->info.roomId) +
                               QStringLiteral(")") + Q(ans->info.name));
    m_ui->lblUserID->setText(QString::number(ans->userId));
    m_ui->lblUserName->setText(Q(ans->own.nick));
    // The panels start muted and the speaker button unchecked.
    m_media->SetPanelsMute(true);
    m_ui->pbMuteAudioOut->setChecked(false);
    // The mic order button stays off for guests and group 6.
    m_ui->bttnMicMng->setEnabled(!IsUnregistered(ans->own.group));
    m_userMenu->UpdateMenuRights();
    // The page in wbCity opens only when a room host is configured.
    if (m_wbCity != nullptr && !BrandingHosts.roomHost.empty()) {
        m_wbCity->Open(QUrl(Q(BrandingHosts.roomHost + "/HorseGift.aspx")));
    }
}

void TFormBigRoom::OnUsersIn(std::span<const uint8_t> msg) {
    const std::optional<TRoomUsersIn> in = ParseRoomUsersIn(msg);
    if (!in) {
        return;
    }
    // Marks the user list as come for RetryTimerTick.
    m_listFlags.users = true;
    const size_t count = in->users.size();
    for (size_t i = 0; i < count; ++i) {
        const TRoomUserEntry& entry = in->users[i];
        // The last user of a batch, or a single one, gets "进入房间"; the earlier ones "正在房间里Happy".
        // Example: with 3 users, entries 0 and 1 get the latter and entry 2 the former.
        const std::string suffix = count == 1 || i + 1 == count ? "进入房间" : "正在房间里Happy";
        if (entry.userId == OwnId()) {
            ShowSelectedUserInfo(entry.userId);
        }
        // Every user's row is updated, shown or not.
        UpdateUserRow(entry.userId);
        const TRoomUser* user = FindUser(entry.userId);
        // No arrival line for hidden users or for groups 1 and 2.
        if (user == nullptr || IsHidden(user->entry) || user->entry.group == 1 ||
            user->entry.group == 2) {
            continue;
        }
        ShowArrival(*user, suffix, count == 1);
    }
    UpdateTabCaptions();
}

void TFormBigRoom::ShowArrival(const TRoomUser& user, const std::string& suffix, bool single) {
    const uint32_t id = user.entry.userId;
    const uint32_t rights = user.entry.rights;
    const std::string link = m_links.UserNameLinkHtml(id, false);
    const std::string label = HtmlEscape(user.entry.label);
    // The file's address, or nullopt when the file is missing.
    const auto picture = [](const char* relative) -> std::optional<std::string> {
        const std::filesystem::path file = ProgramPath(relative);
        if (!std::filesystem::exists(file)) {
            return std::nullopt;
        }
        return PathToFileUrl(file.string());
    };
    const auto castle = [&](const char* relative, const char* greeting) {
        // A missing castle picture shows no line at all.
        if (const auto path = picture(relative)) {
            ShowLoginNotice(
                "<font color=red style=\"font-size:10pt\">【系统消息】:</Font><img src=\"" + *path +
                    "\"></tr>" + greeting + link + "★凯旋归来",
                id, true, false);
        }
    };
    // The checks run in order and the first right that matches decides the line.
    if (HasRight(rights, kRightCityLord)) {
        castle("Images\\CastleKing.gif", "热烈欢迎 城主：★");
        return;
    }
    if (HasRight(rights, kRightCityQueen)) {
        castle("Images\\CastleQueue.gif", "热烈欢迎 城后：★");
        return;
    }
    const std::string colour = GroupColour(user.entry.group, "#000000");
    const std::string head =
        "<font color=" + colour + " style=\"font-size:10pt\"><b>【系统消息】</b>:";
    if (HasRight(rights, kRightConspicuousLogin)) {
        // The level picture is numbered group + 1: group 3 gives Level_4.gif.
        const std::string level =
            "Images\\Level_" + std::to_string(static_cast<int>(user.entry.group) + 1) + ".gif";
        const auto path = picture(level.c_str());
        const std::string img = path ? "<img src=\"" + *path + "\">★" : std::string();
        ShowLoginNotice(head + img + link + " " + label + " ★" + suffix + "</Font>", id, true,
                        false);
        return;
    }
    // The remaining lines are shown only when the user arrived on his own.
    if (!single) {
        return;
    }
    // A week star line does not take the place of the plain line below; both are shown.
    if (user.entry.weekStar != 0 && !IsUnregistered(user.entry.group)) {
        const std::string star = "Images\\WeekStar" + std::to_string(user.entry.weekStar) + ".gif";
        const auto path = picture(star.c_str());
        const std::string img = path ? "<img src=\"" + *path + "\">★" : std::string();
        ShowLoginNotice(head + img + link + " " + label + " ★进入房间</Font>", id, true, false);
    }
    const std::string plain = GroupColour(user.entry.group, "000000");
    ShowLoginNotice("<font color=" + plain + " style=\"font-size:10pt\"><b>【系统消息】</b>:" +
                        link + " " + label + " 进入房间</Font>",
                    id, false, false);
}

void TFormBigRoom::OnUserOut(std::span<const uint8_t> msg) {
    const std::optional<TRoomUserOut> m = ParseRoomUserOut(msg);
    // The own departure and unknown users are ignored.
    if (!m || m->userId == OwnId()) {
        return;
    }
    const TRoomUser* user = FindUser(m->userId);
    if (user == nullptr) {
        return;
    }
    const uint32_t id = m->userId;
    // In a list the user may not see, or for a user with the hidden right, no line is shown and
    // only the users list is touched.
    if (!MayShowUserLists() || HasRight(user->entry.rights, kRightHidden)) {
        m_connection->RemoveUser(id);
        // His rows stay; the users list drops them as the next arrivals pass them.
        m_ui->lvUsers->MarkGone(id);
        return;
    }
    // The leave line is left out when login messages are suppressed or the user is hidden.
    if (!m_ui->cbNoUserLoginMsg->isChecked() && !IsHidden(user->entry)) {
        ShowLoginNotice("<font color=" + GroupColour(user->entry.group, "#000000") +
                            " style=\"font-size:10pt\">【系统消息】:" +
                            m_links.UserNameLinkHtml(id, false) + "离开房间</Font>",
                        id, false, false);
    }
    m_connection->RemoveUser(id);
    m_ui->lvUsers->RemoveUser(id);
    RemoveUserFromCombos(id);
    m_ui->lvMicOrder->RemoveUser(id);
    m_ui->lvMng->RemoveUser(id);
    m_ui->lvPrivateMic->RemoveUser(id);
    UpdateTabCaptions();
    // Posted, so the receive window closes after this handler.
    Post(WM_ROOM_RECV_CLOSE, id);
}

void TFormBigRoom::OnUserState(std::span<const uint8_t> msg) {
    const std::optional<TRoomUserState> m = ParseRoomUserState(msg);
    if (!m) {
        return;
    }
    TRoomUser* user = m_connection->FindUser(m->userId);
    if (user == nullptr) {
        return;
    }
    const uint32_t id = m->userId;
    const uint8_t micState = m->state.micState;
    if (id == OwnId()) {
        // The own state checks the matching mic action; other users' changes may give a mic line.
        CheckMicAction(micState);
    } else {
        ShowPrivateMicNotice(id, micState);
    }
    // The row is refreshed later through RN_USER_CHANGED.
    Post(WM_ROOM_NOTIFY, RN_USER_CHANGED, id);
    const bool hidden = TestBit(m->state.flags, kUserFlagHidden);
    // Acts only when the hidden flag changed since it was last seen: the own user gets a deferred
    // box, a user becoming visible gets his row and one going hidden changes only the captions.
    if (hidden != (user->previousHidden != 0)) {
        if (id == OwnId()) {
            const QString text = hidden ? QStringLiteral("您已经设置为隐身状态！")
                                        : QStringLiteral("您已经取消隐身状态！");
            Later([this, text] { ShowMessageBox(QStringLiteral("提示信息"), text); });
        } else if (!hidden) {
            UpdateUserRow(id);
        } else {
            UpdateTabCaptions();
        }
        user->previousHidden = hidden ? 1 : 0;
    }
    // A user off the mic has his receive window closed.
    if (micState == kMicNone) {
        Post(WM_ROOM_RECV_CLOSE, id);
    }
}

void TFormBigRoom::ShowPrivateMicNotice(uint32_t userId, uint8_t newState) {
    // No line when the connection's previous state equals the new one.
    const uint8_t before = m_connection->PreviousMicState();
    if (before == newState) {
        return;
    }
    const std::string name = m_links.UserNameLinkHtml(userId, true);
    const auto micLine = [&](const char* what) {
        AppendPublic("<div>" + NameHtml(name + what, false, kMicNoticeColor) + "</div>");
    };
    const std::string receive =
        PrivateMicLinkHtml(std::to_string(userId), "点击接收", m_links.LinkColor());
    switch (newState) {
        case kMicNone:
            // Leaving the mic is named only after a private or a public mic; other kinds leave
            // silently.
            if (before == kMicPrivateVip || before == kMicPrivateConfirm) {
                micLine("已下私麦");
            } else if (before == kMicPublic) {
                micLine("已下公麦");
            }
            return;
        case kMicPublic:
            micLine("已上公麦");
            return;
        case kMicPrivateVip:
            AddNoticeLine("<font color = red>" + name + "开启私麦，仅VIP可接收   " + receive +
                          "</font>");
            return;
        case kMicPrivateConfirm:
            AddNoticeLine("<font color = red>" + name + "开启私麦，需要对方确认可接收   " +
                          receive + "</font>");
            return;
        default:
            return;
    }
}

void TFormBigRoom::OnEnterNotice(std::span<const uint8_t> msg) {
    const std::optional<TRoomEnterNotice> m = ParseRoomEnterNotice(msg);
    // Suppressed while login messages are turned off.
    if (!m || m_ui->cbNoUserLoginMsg->isChecked()) {
        return;
    }
    const std::string picture =
        "<img src='" +
        PathToFileUrl(
            ProgramPath("Images\\Level_" + std::to_string(m->levelPicture) + ".gif").string()) +
        "''>";
    const std::string text = "<font color=#0000FF  style=\"font-size:10pt\">【提示】:</Font>" +
                             picture + "★" + HtmlEscape(m->label) + "★<font color=red>" +
                             HtmlEscape(m->nick) + "(" + std::to_string(m->userId) +
                             ")</font>已经进入【" + HtmlEscape(m->roomName) + "(" +
                             std::to_string(m->roomId) + ")】";
    AppendPublic(OliveLineHtml(text));
}

void TFormBigRoom::OnManageNotice(std::span<const uint8_t> msg) {
    const std::optional<TRoomManageNotice> m = ParseRoomManageNotice(msg);
    if (!m) {
        return;
    }
    // Cleared at each notice, so a kick text only counts for the notice that set it.
    m_kickText.clear();
    const uint32_t own = OwnId();
    const bool toMe = m->target == own;
    const std::string actor = NameOrId(m->actor, false);
    const std::string target = NameOrId(m->target, false);
    // The actor as a kick text names him: nick and id, or only the id when he is not here.
    const auto actorText = [&]() -> std::string {
        if (const TRoomUser* a = FindUser(m->actor)) {
            return a->entry.nick + "(" + std::to_string(m->actor) + ")";
        }
        return std::to_string(m->actor);
    };
    const auto block = [&](const std::string& text) {
        AppendPublic("<div>" + NameHtml(text, false, kManageColor) + "</div>");
    };
    switch (m->sub) {
        case kManageKick:
            if (toMe) {
                // The kept text is what WMRoomLeave shows, as this reason is none of its four
                // named ones.
                m_kickText = "您已经被" + actorText() + "请出房间";
                Post(WM_ROOM_LEAVE, kLeaveKicked);
            } else {
                AddPublicNoticeLine(FillHtml("%s已经被%s请出房间", {target, actor}));
            }
            return;
        case kManageSetTempManager:
            block(FillHtml("%s已经将%s提升为临时管理员", {actor, target}));
            return;
        case kManageEndTempManager:
            block(FillHtml("%s已经将%s恢复为普通用户", {actor, target}));
            return;
        case kManageCancelMic:
            block(FillHtml("%s取消了%s的麦序", {actor, target}));
            return;
        case kManagePrepareMic:
            block(FillHtml("%s已经设定%s准备接麦", {actor, target}));
            return;
        case kManageAddToMicOrder:
            // With fewer than four users in the mic order the line reads as an invitation.
            block(FillHtml(m_ui->lvMicOrder->count() < 4 ? "%s邀请%s上公麦" : "%s将%s添加到麦序中",
                           {actor, target}));
            return;
        case kManageAddMicTime:
            // The value is in milliseconds and is shown in whole seconds: 90000 shows 90.
            m_media->AddMicTime(m->target, m->value, toMe);
            AppendPublic(FillHtml("%s为%s增加麦时", {actor, target}) +
                         std::to_string(m->value / 1000) + "秒");
            return;
        case kManageForbidSpeaker:
            if (toMe) {
                // Kept in m_kickText as well as shown as a notice line.
                m_kickText = "您已经被" + actorText() + "禁止发送小喇叭";
                AddNoticeLine(HtmlEscape(m_kickText));
            } else {
                AddPublicNoticeLine(FillHtml("%s已经被%s禁止发送小喇叭", {target, actor}));
            }
            return;
        default:
            return;
    }
}

void TFormBigRoom::OnPopularity(std::span<const uint8_t> msg) {
    const std::optional<TRoomPopularity> m = ParseRoomPopularity(msg);
    if (!m) {
        return;
    }
    std::string text;
    // All entries go into one line; with no entries the empty text adds nothing.
    for (const TRoomPopularityEntry& e : m->entries) {
        text += "房间编号：" + std::to_string(e.roomId) + " 人气指数：" + std::to_string(e.index);
    }
    AddNoticeLine(text);
}

void TFormBigRoom::OnGiftNotice(std::span<const uint8_t> msg) {
    const std::optional<TRoomGiftNotice> m = ParseRoomGiftNotice(msg);
    // Shown only while cbNoGiftMsg is checked; FormShow unchecks it at each showing.
    if (!m || !m_ui->cbNoGiftMsg->isChecked()) {
        return;
    }
    const std::optional<TGift> gift = m_connection->GetGift(static_cast<int32_t>(m->giftId));
    const TRoomUser* giver = FindUser(m->giver);
    const TRoomUser* receiver = FindUser(m->receiver);
    // Unknown gifts, givers or receivers give no line.
    if (!gift || giver == nullptr || receiver == nullptr) {
        return;
    }
    AddPublicNoticeLine("<font color=#f787b9>" + m_links.UserDisplayLinkHtml(*giver) + "送给" +
                        m_links.UserDisplayLinkHtml(*receiver) + "【" + HtmlEscape(gift->name) +
                        "】数量" + std::to_string(m->count) + "</font>");
}

void TFormBigRoom::OnGiftReceived(std::span<const uint8_t> msg) {
    const std::optional<TRoomGiftReceived> m = ParseRoomGiftReceived(msg);
    if (!m) {
        return;
    }
    const std::optional<TGift> gift = m_connection->GetGift(static_cast<int32_t>(m->giftId));
    if (!gift || FindUser(m->giver) == nullptr) {
        return;
    }
    const std::string text =
        "<font color=red>" + m_links.UserNameLinkHtml(m->giver, true) + "</font>送给你" +
        "<image src='" + PathToFileUrl(GiftChatPicture(static_cast<int32_t>(m->giftId)).string()) +
        "'>" + HtmlEscape(gift->name) + " 数量 " + std::to_string(m->count);
    // Goes to the private pane, with the gift's chat picture.
    AppendPrivate(GiftLineHtml(text));
}

void TFormBigRoom::OnRightsUpdate(std::span<const uint8_t> msg) {
    const std::optional<TRoomRightsUpdate> m = ParseRoomRightsUpdate(msg);
    if (!m) {
        return;
    }
    // Refreshes the rows of the four users named in the update.
    for (const uint32_t id : {m->gains25, m->gains26, m->loses25, m->loses26}) {
        UpdateUserRow(id);
    }
    // The page reloads at its current address.
    if (LoggedIn() && m_wbCity != nullptr && !m_wbCity->Address().isEmpty()) {
        m_wbCity->Open(m_wbCity->Address());
    }
}

void TFormBigRoom::OnGiftBanner(std::span<const uint8_t> msg) {
    const std::optional<TRoomGiftBanner> m = ParseRoomGiftBanner(msg);
    // Packets of 7 bytes or less are ignored.
    if (!m || msg.size() <= 7) {
        return;
    }
    m_listFlags.giftBanner = true;
    {
        std::lock_guard guard(m_bannerLock);
        m_bannerText = m->text;
    }
    // The banner is shown from the window message, which takes the text stored above.
    Post(WM_ROOM_GIFT_BANNER);
}

void TFormBigRoom::OnWelcomeTexts(std::span<const uint8_t> msg) {
    const std::optional<TRoomAnnouncement> m = ParseRoomAnnouncement(msg);
    // Packets of 7 bytes or less are ignored; the text is split at each '-'.
    if (!m || msg.size() <= 7) {
        return;
    }
    m_listFlags.announcement = true;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dash = m->text.find('-', start);
        parts.push_back(
            m->text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) {
            break;
        }
        start = dash + 1;
    }
    const std::string_view picMark = "RoomGongGao:Pic";
    // Only the first four parts count; empty ones are skipped. Example: "A-B--C" shows A and B and
    // then C as the owner's whisper.
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        const std::string& part = parts[i];
        if (part.empty()) {
            continue;
        }
        // The fourth part is shown as a whisper from the room's owner.
        if (i == 3) {
            const uint32_t owner = m_connection->RoomInfo().ownerId;
            const std::string link = m_links.UserNameLinkHtml(owner, true);
            const std::string who = link.empty() ? std::to_string(owner) : link;
            AppendPrivate(NameHtml(who + " 悄悄对 您 说：" + HtmlEscape(part) + "<br><br>", false,
                                   kWhisperColor));
            continue;
        }
        if (part.find(picMark) == std::string::npos) {
            AppendPrivate(AnnouncementHtml(HtmlEscape(part)));
            continue;
        }
        // The picture name runs from the 13th character to "Url"; the address follows "Url" and
        // one more character.
        const size_t url = part.find("Url");
        // Example: "RoomGongGao:Pic1.jpgUrl=x" gives the name "Pic1.jpg" and the link "x", which
        // is no web address, so the picture is shown without a link. Without "Url" the name runs
        // to the end and the recharge page is the link.
        const size_t nameEnd = url == std::string::npos ? part.size() : url;
        const std::string name = nameEnd > 12 ? part.substr(12, nameEnd - 12) : std::string();
        const std::string link = url != std::string::npos
                                     ? part.substr(std::min(url + 4, part.size()))
                                     : BrandingHosts.webHost + "/recharge.aspx";
        const std::string lower = QString::fromStdString(link).toLower().toStdString();
        const bool web = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
        const std::string img =
            "<img src=\"" + HtmlEscape(BrandingHosts.roomHost + "/gongGaoPic/" + name) + "\" >";
        AppendPrivate(AnnouncementHtml(
            web ? "<a href =\"" + HtmlEscape(link) + "\" target=\"_blank\">" + img + "</a>" : img));
    }
    // The prompts unit gets the whole text, parts and all.
    m_prompts->OnWelcomeTexts(m->text);
}

void TFormBigRoom::OnPrivateMicRequest(std::span<const uint8_t> msg) {
    const std::optional<TRoomRecvPrivateMic> m = ParseRoomRecvPrivateMic(msg);
    const TRoomUser* own = m_connection->GetOwnUser();
    // Only for the own mic, with an own mic state above 2.
    if (!m || m->owner != OwnId() || own == nullptr || own->entry.state.micState <= 2) {
        return;
    }
    TRoomUser* asker = m_connection->FindUser(m->asker);
    if (asker == nullptr) {
        return;
    }
    // The request is marked even for hidden askers, who get no line.
    asker->privateMicRequest = 1;
    if (HasRight(asker->entry.rights, kRightHidden)) {
        return;
    }
    const std::string id = std::to_string(m->asker);
    // The answer codes 1 and 2 come back through PaneNavigate as answer '1' and '2'.
    AddNoticeLine("<font color=red>" + m_links.UserNameLinkHtml(m->asker, true) +
                  "请求接收您的私麦  " +
                  PrivateMicSureLinkHtml(id, "允许", m_links.LinkColor(), 1) + "  " +
                  PrivateMicSureLinkHtml(id, "拒绝", m_links.LinkColor(), 2) + "</font>");
}

void TFormBigRoom::OnPrivateMicLink(std::span<const uint8_t> msg) {
    const std::optional<TRoomDropPrivateMic> m = ParseRoomDropPrivateMic(msg);
    if (!m || m->target != OwnId()) {
        return;
    }
    TRoomUser* other = m_connection->FindUser(m->other);
    if (other == nullptr) {
        return;
    }
    const uint32_t id = m->other;
    const bool quiet = HasRight(other->entry.rights, kRightHidden);
    const std::string name = m_links.UserNameLinkHtml(id, false);
    switch (m->code) {
        case kPrivateMicStarted:
            if (!quiet) {
                AddNoticeLine(name + "开始接收您的私麦。");
            }
            // The user's row shows the link through RN_USER_CHANGED.
            other->privateMicLink = 1;
            Post(WM_ROOM_NOTIFY, RN_USER_CHANGED, id);
            return;
        case kPrivateMicStopped:
            if (!quiet) {
                AddNoticeLine(name + "停止接收您的私麦。");
            }
            other->privateMicRequest = 0;
            other->privateMicLink = 0;
            Post(WM_ROOM_NOTIFY, RN_USER_CHANGED, id);
            return;
        case kPrivateMicDisconnect:
            AddNoticeLine("您已经断开与" + name + "私麦的连接。");
            // The receive window of that user closes after this handler.
            Post(WM_ROOM_RECV_CLOSE, id);
            return;
        default:
            return;
    }
}

// ---- Chat ----

TEmotionTagRule TFormBigRoom::EmotionRule() const {
    TEmotionTagRule rule;
    if (m_emotionForm != nullptr) {
        // The emoticon number ranges come from the picker's config; without a picker they stay as
        // default.
        const TEmotionConfig& c = m_emotionForm->Config();
        rule.ranges = {c.SysStartId, c.SysEndId, c.VipStartId, c.VipEndId};
    }
    rule.memberRight = OwnHasRight(kRightMemberEmoticons);
    rule.programFolder = ProgramFolder();
    return rule;
}

std::string TFormBigRoom::TimeHtml() const {
    // The time comes from the wallTime hook, so it can be set from outside.
    return "<font style=\"font-size:9pt\"> (" +
           S(m_env.wallTime().toString(QStringLiteral("hh:mm:ss"))) + ")</font><br>";
}

void TFormBigRoom::acSendMsgExecute() {
    // With no text and no pictures the quick phrase menu opens instead of a send.
    if (m_ui->reMsg->toPlainText().isEmpty() && m_ui->reMsg->Pictures().empty()) {
        PopupMenu(m_ui->ppHotSay, QCursor::pos());
        return;
    }
    SendChatText();
}

void TFormBigRoom::SendChatText() {
    const TRoomUser* own = LoggedIn() ? m_connection->GetOwnUser() : nullptr;
    TChatSendState state;
    state.loggedIn = LoggedIn();
    state.inputEmpty = m_ui->reMsg->document()->isEmpty();
    if (own != nullptr) {
        state.ownBarred = TestBit(own->entry.state.flags, kUserFlagNoSpeak);
        state.ownGroup = own->entry.group;
    }
    const int talkIndex = m_ui->cbTalk->currentIndex();
    // Index 0, the all-users entry, counts as no target.
    const uint32_t target = talkIndex > 0 ? m_ui->cbTalk->itemData(talkIndex).toUInt() : 0;
    state.hasTarget = target != 0;
    state.whisper = m_ui->cbPrivateChat->isChecked();
    // Tick clock values are unsigned 32-bit, so the difference stays right across a wrap of the
    // clock.
    state.sinceLoginMs = m_connection != nullptr ? Now() - m_connection->LoginTime() : 0;
    const TChatSendCheck check = CheckChatSend(state);
    // A whisper without a target gets a box; the other refusals get a notice line; Nothing ends
    // quietly.
    switch (check) {
        case TChatSendCheck::Nothing:
            return;
        case TChatSendCheck::WhisperToNone:
            ShowMessageBox(QStringLiteral("提示信息"), Q(ChatSendRefusalText(check, RechargeUrl)));
            m_ui->reMsg->setFocus();
            return;
        case TChatSendCheck::Send:
            break;
        default:
            AddNoticeLine(ChatSendRefusalText(check, RechargeUrl));
            return;
    }
    const uint8_t publicFlag = state.whisper ? 0 : 1;
    std::string text;
    // With PublicForm the rich text and its emoticons are encoded by its codec; without it only
    // the trimmed plain text is sent.
    if (PublicForm != nullptr) {
        TMessageCodec& codec = PublicForm->Codec();
        codec.SetRanges(EmotionRule().ranges);
        text = S(codec.EncodeFromRichEdit(*m_ui->reMsg, own != nullptr && own->entry.group == 0,
                                          OwnHasRight(kRightMemberEmoticons)));
    } else {
        text = S(m_ui->reMsg->toPlainText().trimmed());
    }
    text = FilterText(text);
    // Text the filter emptied is not sent, and the input keeps it.
    if (text.empty()) {
        return;
    }
    const std::string error =
        m_connection->SendChat(target, text, publicFlag, 0, kChatLine, m_inputFont);
    // The input is cleared once the send was tried, whether or not it failed.
    m_ui->reMsg->Clear();
    if (!error.empty()) {
        AddNoticeLine("发送失败，原因：" + error);
        m_ui->reMsg->setFocus();
        return;
    }
    std::string targetPart;
    if (talkIndex <= 0) {
        targetPart = kAllUsers;
    } else {
        // An empty link means the target has left, and no line is echoed.
        targetPart = m_links.UserDisplayLinkHtml(target);
        if (targetPart.empty()) {
            return; // the target left the room
        }
    }
    const std::string sender = OwnId() == 1 ? "系统管理员 " : m_links.UserDisplayLinkHtml(OwnId());
    const std::string header = state.whisper ? sender + "悄悄对" + targetPart + "说："
                                             : sender + "对" + targetPart + "说：";
    // The own line goes to the private pane in any case.
    AppendPrivate("<Div Class=\"ChatMsg\">" + NameHtml(header, true, 0) +
                  FontTextHtml(ReplaceEmotionCodes(text, true, EmotionRule()), m_inputFont) +
                  "&nbsp;&nbsp;" + TimeHtml() + "</Div>");
    m_ui->reMsg->setFocus();
}

void TFormBigRoom::ShowChatMessage(std::span<const uint8_t> msg) {
    if (msg.size() <= 32 || !LoggedIn()) {
        return;
    }
    // The text length sits in four bytes at offset 29 and the packet must be exactly 33 bytes plus
    // that length: a 10-byte text means 43 bytes.
    if (uint64_t(GetU32(msg.data() + 29)) + 33 != msg.size()) {
        return;
    }
    const std::optional<TRoomChat> chat = ParseRoomChat(msg);
    if (!chat) {
        return;
    }
    const TChatTextParts parts = SplitChatText(chat->kind, chat->text);
    TChatFont font;
    font.size = chat->fontSize;
    font.color = chat->colour;
    font.style = chat->style;
    if ((chat->kind == kChatLine || chat->kind == kChatSpeaker) && !parts.fontName.empty()) {
        font.name = parts.fontName;
    }
    const std::string time = TimeHtml();
    const TEmotionTagRule rule = EmotionRule();
    const uint32_t sender = chat->senderId;
    // Announcement and system lines go to the private pane as the temporary announcement.
    if (chat->kind == kChatAnnouncement || chat->kind == kChatSystem) {
        const std::string trailer = sender == 1
                                        ? NameHtml(" -- 系统管理员 发布:", false, kMicNoticeColor)
                                        : NameHtml(m_links.UserNameLinkHtml(sender, true) + " 发布",
                                                   false, kMicNoticeColor);
        AppendPrivate("<Div Class=\"ChatMsg\">" + NameHtml("〖临时公告〗:", true, 0) +
                      FontTextHtml(ReplaceEmotionCodes(parts.message, false, rule), font) + "--" +
                      trailer + "</Div>");
        return;
    }
    if (chat->kind == kChatSpeaker) {
        ShowSpeakerLine(sender, chat->publicFlag, chat->text, font, time);
        return;
    }
    const uint32_t own = OwnId();
    // Own lines were echoed when sent; masked senders are dropped.
    if (sender == own ||
        std::find(m_maskedUsers.begin(), m_maskedUsers.end(), sender) != m_maskedUsers.end()) {
        return;
    }
    const TRoomUser* from = FindUser(sender);
    if (from == nullptr) {
        return;
    }
    const bool isPublic = chat->publicFlag != 0;
    // Public and private lines can each be suppressed by their check box.
    if ((isPublic && m_ui->cbNoPublicMsg->isChecked()) ||
        (!isPublic && m_ui->cbNoPrivateMsg->isChecked())) {
        return;
    }
    const std::string senderPart = sender == 1 ? "系统管理员" : m_links.UserDisplayLinkHtml(*from);
    const std::string whisper = isPublic ? "" : "悄悄";
    std::string header;
    if (chat->target == 0) {
        header = senderPart + whisper + "对所有人说";
    } else {
        const std::string targetPart = m_links.UserDisplayLinkHtml(chat->target);
        // A target who left drops the line.
        if (targetPart.empty()) {
            return;
        }
        header = senderPart + whisper + "对" + targetPart + "说";
    }
    header += ": ";
    const std::string line = "<Div Class=\"ChatMsg\">" + NameHtml(header, false, 0) +
                             FontTextHtml(ReplaceEmotionCodes(parts.message, false, rule), font) +
                             time + "</Div>";
    const bool toMe = chat->target == own;
    // Public lines not aimed at the own user go to the public pane; whispers and lines to the own
    // user go to the private pane.
    if (isPublic && !toMe) {
        AppendPublic(line);
    } else {
        AppendPrivate(line);
    }
    if (toMe) {
        AfterLineToMe(sender);
    }
}

void TFormBigRoom::ShowSpeakerLine(uint32_t sender, uint8_t bigFlag, const std::string& text,
                                   const TChatFont& baseFont, const std::string& time) {
    const TChatTextParts parts = SplitChatText(kChatSpeaker, text);
    // The nick is cut to 40 GBK bytes, the font name to 30 and the message to 200.
    const std::string nick = CutToGbkBytes(parts.nick, 40);
    TChatFont font = baseFont;
    font.name = parts.fontName.empty() ? font.name : CutToGbkBytes(parts.fontName, 30);
    const std::string message = CutToGbkBytes(parts.message, 200);
    const std::string senderPart =
        sender == 1
            ? std::string()
            : SealUserLinkHtml2(std::to_string(sender), nick + "(" + std::to_string(sender) + ")",
                                kSpeakerNameColor, 0);
    const std::string header = SystemLineHtml(senderPart + ":", sender == 1 ? 1 : 0);
    // The flag picks the taller or the shorter speaker area.
    m_ui->pnlSpeakerArea->setFixedHeight(bigFlag != 0 ? kSpeakerPaneBig : kSpeakerPaneSmall);
    // Written through the capped writer, which caps only the public pane.
    WriteHtmlCapped(TRoomPaneId::Speaker,
                    header + "<Div Class=\"ChatMsg\">" +
                        SpeakerTextHtml(ReplaceEmotionCodes(message, false, EmotionRule()), font) +
                        time + "</Div>");
    Pane(TRoomPaneId::Speaker).ScrollToEnd();
}

void TFormBigRoom::AfterLineToMe(uint32_t sender) {
    // The auto reply goes out only when the gate lets this sender through; EnterRoom clears the
    // gate.
    if (m_autoReplyOn && !m_autoReplyText.empty() && m_autoReplyGate.Allow(sender, Now())) {
        (void)m_connection->SendChat(sender, m_autoReplyText, 0, 0, kChatLine, m_inputFont);
    }
    // An inactive window is flagged to the user.
    if (!isActiveWindow()) {
        QApplication::alert(this);
    }
}

void TFormBigRoom::bttnFontClick() {
    const TRoomUser* own = LoggedIn() ? m_connection->GetOwnUser() : nullptr;
    // Guests and group 6 get the membership notice instead of the font panel.
    if (own != nullptr && IsUnregistered(own->entry.group)) {
        AddNoticeLine("【系统提示】：非会员不能使用此功能，点击<a href=\"" +
                      HtmlEscape(RechargeUrl) +
                      "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！");
        return;
    }
    m_ui->pnlFont->setVisible(!m_ui->pnlFont->isVisible());
}

void TFormBigRoom::bttnEmotionClick(bool vip) {
    // The VIP page needs the member emoticon right.
    if (vip && !OwnHasRight(kRightMemberEmoticons)) {
        AddNoticeLine("【系统提示】：非会员不能使用此功能，点击<a href=\"" +
                      HtmlEscape(RechargeUrl) +
                      "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！");
        return;
    }
    m_emotionForm->ShowPage(vip ? TEmotionKind::Vip : TEmotionKind::System);
    m_emotionForm->PopUpAt(vip ? *m_ui->bttnEmotionVip : *m_ui->bttnEmotion);
}

void TFormBigRoom::OnEmotionSelect(const QString& file) {
    const TRoomUser* own = LoggedIn() ? m_connection->GetOwnUser() : nullptr;
    const std::string recharge = HtmlEscape(RechargeUrl);
    // Without an own user, or for guests and group 6, no emoticon is inserted.
    if (own == nullptr || IsUnregistered(own->entry.group)) {
        AddNoticeLine("【系统提示】：非会员不能使用表情，点击<a href=\"" + recharge +
                      "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！");
        return;
    }
    bool isNumber = false;
    // Files named by a number from kVipEmotionFirst up need the member right; a name that is no
    // number is inserted as -1.
    const int number = QFileInfo(file).completeBaseName().toInt(&isNumber);
    if (isNumber && number >= kVipEmotionFirst && !OwnHasRight(kRightMemberEmoticons)) {
        AddNoticeLine("【系统提示】：您不能使用VIP表情，点击<a href=\"" + recharge +
                      "\" target=\"_blank\"> 升级成高级会员 </a>后才可以使用！");
        return;
    }
    (void)m_ui->reMsg->InsertEmotion(isNumber ? number : -1, file);
    m_ui->reMsg->setFocus();
}

// ---- User lists ----

bool TFormBigRoom::MayShowUserLists() const {
    if (m_connection == nullptr) {
        return true;
    }
    const bool privacy = TestBit(std::span<const uint8_t>(&m_connection->RoomInfo().advSwitches, 1),
                                 kRoomAdvPrivacy);
    // Without a connection the lists may be shown; in a private room only with
    // kRightSeeListInPrivacy.
    return !privacy || OwnHasRight(kRightSeeListInPrivacy);
}

void TFormBigRoom::UpdateUserRow(uint32_t userId) {
    const TRoomUser* user = FindUser(userId);
    // Hidden users, users with the hidden right and lists the user may not see leave the rows as
    // they are.
    if (user == nullptr || IsHidden(user->entry) || HasRight(user->entry.rights, kRightHidden) ||
        !MayShowUserLists()) {
        return;
    }
    const TRoomUserEntry& entry = user->entry;
    const QString caption =
        Q(entry.nick) + QStringLiteral("(") + QString::number(entry.userId) + QStringLiteral(")");
    int picture = entry.face;
    // Faces 254 and 255 mean a head file of the user's own; its first two bytes pick the picture:
    // "BM" 254, "GI" 255, anything else or no file 0.
    if (entry.face == 254 || entry.face == 255) {
        picture = 0;
        QFile head(QString::fromStdString(
            ProgramPath("UH\\" + std::to_string(entry.userId) + ".oskel").string()));
        if (head.open(QIODevice::ReadOnly)) {
            const QByteArray magic = head.read(2);
            picture = magic == "BM" ? 254 : magic == "GI" ? 255 : 0;
        }
    }
    // Room owners get picture 81; others their face plus one: face 3 gives 4.
    picture = entry.state.roomRole == kRoleOwner ? 81 : picture + 1;

    TRoomUserList* users = m_ui->lvUsers;
    // The row is taken out and put back at its rank, so a changed user moves to his place.
    users->TakeUserRows(userId);
    users->InsertRanked(entry, caption, picture);
    users->FitColumn(m_userListWidth);

    // The mic order row is refreshed only when the user was already in it.
    if (m_ui->lvMicOrder->TakeUserRows(userId)) {
        m_ui->lvMicOrder->AddRow(entry, caption, picture);
    }
    m_ui->lvMng->TakeUserRows(userId);
    if (entry.state.roomRole != kRoleNone) {
        m_ui->lvMng->AddRow(entry, caption, picture);
    }
    m_ui->lvPrivateMic->TakeUserRows(userId);
    const uint8_t mic = entry.state.micState;
    if (mic == kMicPrivateOpen || mic == kMicPrivateVip || mic == kMicPrivateConfirm) {
        m_ui->lvPrivateMic->AddRow(entry, caption, picture);
    }
    SetUserTabText(3, QStringLiteral("私麦(") +
                                      QString::number(m_ui->lvPrivateMic->count()) +
                                      QStringLiteral(")"));
    FitUserColumns();
}

void TFormBigRoom::SetUserTabText(int tab, const QString& text) {
    // Every arrival updates the captions: the tab bar is laid out only when one changes.
    if (m_ui->pgcUsers->tabText(tab) != text) {
        m_ui->pgcUsers->setTabText(tab, text);
    }
}

void TFormBigRoom::UpdateTabCaptions() {
    const bool privacy = m_connection != nullptr &&
                         TestBit(std::span<const uint8_t>(&m_connection->RoomInfo().advSwitches, 1),
                                 kRoomAdvPrivacy);
    // In a private room the users tab shows no count unless the own user has kRightManageGroup2.
    // Tab 1 is never touched here.
    if (privacy && !OwnHasRight(kRightManageGroup2)) {
        SetUserTabText(0, QStringLiteral("用户"));
    } else {
        SetUserTabText(0, QStringLiteral("用户(") +
                                          QString::number(m_ui->lvUsers->count()) +
                                          QStringLiteral(")"));
    }
    SetUserTabText(3, QStringLiteral("私麦(") +
                                      QString::number(m_ui->lvPrivateMic->count()) +
                                      QStringLiteral(")"));
    SetUserTabText(2, QStringLiteral("管理(") + QString::number(m_ui->lvMng->count()) +
                                      QStringLiteral(")"));
}

void TFormBigRoom::FitUserColumns() {
    for (TRoomUserList* list : {m_ui->lvUsers, m_ui->lvMicOrder, m_ui->lvMng, m_ui->lvPrivateMic}) {
        list->FitColumn(m_userListWidth);
    }
}

void TFormBigRoom::tmrGifTimer() {
    // Stopped and started again around the work, so a slow pass cannot stack ticks.
    m_tmrGif->Stop();
    // Only visible lists advance, and only while the users list has rows.
    if (m_ui->lvUsers->count() > 0) {
        for (TRoomUserList* list :
             {m_ui->lvUsers, m_ui->lvMicOrder, m_ui->lvMng, m_ui->lvPrivateMic}) {
            if (list->isVisible()) {
                list->SetFrame(m_frameCounter);
            }
        }
    }
    // Frames cycle 0, 1, 2.
    m_frameCounter = (m_frameCounter + 1) % 3;
    m_tmrGif->Start(kGifMs);
}

void TFormBigRoom::UserListPressed(TRoomUserList& list, uint32_t userId, Qt::MouseButton button,
                                   const QPoint& globalPos) {
    const bool usersList = &list == m_ui->lvUsers;
    // Only the users list marks the menu as opened from it.
    if (usersList) {
        m_menuFromUserList = true;
    }
    m_targetUser = userId;
    // A left click sets the chat target only.
    if (button == Qt::LeftButton) {
        acSetChatTarget();
        return;
    }
    if (button != Qt::RightButton) {
        return;
    }
    if (usersList) {
        PopupMenu(m_ui->ppUserOpt, globalPos);
    } else if (userId != OwnId()) {
        PopupMenu(&list == m_ui->lvPrivateMic ? m_ui->ppPrivateUsers : m_ui->ppUserOpt, globalPos);
    }
}

void TFormBigRoom::ShowSelectedUserInfo(uint32_t userId) {
    const TRoomUser* user = FindUser(userId);
    if (user == nullptr) {
        return;
    }
    const QString coins = QString::number(user->entry.coins);
    const QString points = QString::number(user->entry.points);
    m_ui->lblID->setText(QString::number(userId));
    m_ui->lblName->setText(Q(user->entry.nick));
    m_ui->lblMoney->setText(coins);
    m_ui->lblUserTick->setText(points);
    // The host's money labels get the same values.
    m_host.SetMoneyLabels(coins, points);
}

// ---- Dialog features ----

void TFormBigRoom::WireDialogs() {
    // The link asks for the connection at each use, so it follows reconnects.
    m_dialogLink = std::make_unique<TVChatClientDialogLink>(
        [this]() -> TVChatClient* { return m_connection.get(); });
    if (!m_env.makeDialogs) {
        m_env.makeDialogs = [](TFormBigRoom& window) -> std::unique_ptr<IRoomDialogs> {
            return std::make_unique<TRoomDialogs>(&window, window.m_env.makePane);
        };
    }
    // A random index below n, handed to the cheers unit.
    if (!m_env.random) {
        m_env.random = [](size_t n) {
            return static_cast<size_t>(
                QRandomGenerator::global()->bounded(static_cast<quint64>(n)));
        };
    }
    // The dialogs exist before the four units that use them.
    m_dialogs = m_env.makeDialogs(*this);
    WireSpeaker();
    WireRoomSettings();
    WirePrompts();
    WireCheers();
}

void TFormBigRoom::WireSpeaker() {
    m_speaker = std::make_unique<TRoomSpeaker>(*m_featureHost, *m_dialogLink, *m_dialogs);
    // Sending is posted as a window message and happens after the current handler.
    m_speaker->SetOnSend([this] { Post(WM_ROOM_SEND_SPEAKER); });
    m_speaker->SetOnUserLink([this](uint32_t id) {
        // A link to a user who left does nothing.
        if (FindUser(id) == nullptr) {
            return;
        }
        SelectUserIn(m_ui->cbTalk, id);
        m_targetUser = id;
        PopupMenu(m_ui->ppUserOpt, QCursor::pos());
    });
    connect(m_ui->acSpeaker, &QAction::triggered, this, [this] { m_speaker->acSpeakerExecute(); });
    connect(m_ui->bttnSpeaker, &QToolButton::clicked, this,
            [this] { m_speaker->acSpeakerExecute(); });
    connect(m_ui->acMngMsg, &QAction::triggered, this, [this] { m_speaker->acMngMsgExecute(); });
    m_userMenu->SetWired(TMenuEntry::MngMsg);
    connect(m_ui->btnGongGao, &QToolButton::clicked, this,
            [this] { m_speaker->btnGongGaoClick(); });
}

void TFormBigRoom::WireRoomSettings() {
    m_roomSettings = std::make_unique<TRoomSettings>(
        *m_featureHost, *m_dialogLink, *m_dialogs,
        [](const QString& caption, const QString& text, QString& input) {
            TInfoRequest request;
            // Owned by the modal widget active at the time; the input text goes in and comes back
            // changed.
            request.owner = QApplication::activeModalWidget();
            request.caption = caption;
            request.text = text;
            request.iconKind = kInfoIconInformation;
            request.button1 = QStringLiteral("确定");
            request.button2 = QStringLiteral("取消");
            request.input = input;
            const int button = ShowInfoDialog(request);
            input = request.input;
            return button;
        });
    auto* updater = new TCommonUpdate(TCommonUpdateEnv(), this);
    // Downloads the district list to Temp\room.xml and reports only whether it was saved.
    m_roomSettings->SetDownloadDistricts([updater](std::function<void(bool)> done) {
        std::error_code ec;
        std::filesystem::create_directories(ProgramPath("Temp\\"), ec);
        updater->DownloadToFile(
            ProgramPath("Temp\\room.xml"), Q(AreaListUrl),
            [done = std::move(done)](bool saved, const QString&) { done(saved); });
    });
    connect(m_ui->acSetRoomInfo, &QAction::triggered, this,
            [this] { m_roomSettings->acSetRoomInfoExecute(); });
    m_userMenu->SetWired(TMenuEntry::SetRoomInfo);
}

void TFormBigRoom::WirePrompts() {
    m_prompts = std::make_unique<TRoomPrompts>(
        *m_featureHost, *m_dialogLink, *m_dialogs,
        [this](const QString& caption, const QString& text, int iconKind, QString& input) {
            TInfoRequest request;
            // Owned by the room window, with the icon kind the unit asks for.
            request.owner = this;
            request.caption = caption;
            request.text = text;
            request.iconKind = iconKind;
            request.button1 = QStringLiteral("确定");
            request.button2 = QStringLiteral("取消");
            request.input = input;
            const int button = ShowInfoDialog(request);
            input = request.input;
            return button;
        });
    connect(m_ui->acSetSalutatory, &QAction::triggered, this,
            [this] { m_prompts->acSetSalutatoryExecute(); });
    m_userMenu->SetWired(TMenuEntry::SetSalutatory);
    connect(m_ui->acSetAutoReply, &QAction::triggered, this,
            [this] { m_prompts->acSetAutoReplyExecute(); });
    connect(m_ui->btnReplyAuto, &QToolButton::clicked, this,
            [this] { m_prompts->acSetAutoReplyExecute(); });
    connect(m_ui->acChangeUserInfo, &QAction::triggered, this,
            [this] { m_prompts->acChangeUserInfoExecute(); });
    m_userMenu->SetWired(TMenuEntry::ChangeUserInfo);
    connect(m_ui->RzBmpButton3, &QToolButton::clicked, this,
            [this] { m_ui->acChangeUserInfo->trigger(); });
    connect(m_ui->N28, &QAction::triggered, this, [this] { m_prompts->N28Click(); });
    connect(m_ui->acExchangeTick, &QAction::triggered, this,
            [this] { m_prompts->acExchangeTickExecute(); });
    connect(m_ui->bttnExchangeTick, &QToolButton::clicked, this,
            [this] { m_prompts->acExchangeTickExecute(); });
    // eventFilter turns the label's mouse release into the ticket exchange.
    m_ui->lbl3->installEventFilter(this);
}

void TFormBigRoom::WireCheers() {
    m_cheers =
        std::make_unique<TRoomCheers>(*m_featureHost, *m_dialogLink, m_cheerTexts, m_env.random);
    connect(m_ui->bttnAcclaim, &QToolButton::clicked, this,
            [this] { m_cheers->bttnAcclaimClick(); });
}

void TFormBigRoom::RefreshCoins(int64_t coins) {
    m_ui->lblMoney->setText(QString::number(coins));
    if (TRoomUser* own = m_connection != nullptr ? m_connection->GetOwnUser() : nullptr) {
        // The own entry keeps the coins as well as the label.
        own->entry.coins = coins;
    }
}

// ---- Feature units ----

IRoomFeatureHost& TFormBigRoom::FeatureHost() {
    return *m_featureHost;
}

void TFormBigRoom::WireUserMenu() {
    // Fetches the current connection at each use.
    m_menuLink = std::make_unique<TVChatClientMenuLink>([this] { return m_connection.get(); });
    m_userMenu = std::make_unique<TRoomUserMenu>(*m_featureHost, *m_menuLink);
    Ui::FormBigRoom& ui = *m_ui;
    using E = TMenuEntry;
    const std::pair<TMenuEntry, QAction*> actions[] = {
        {E::AddMic, ui.acAddMic},
        {E::ViewInfo, ui.imUserName},
        {E::UpdateHead, ui.acUpdateHead},
        {E::SetChatTarget, ui.acSetChatTarget},
        {E::SetGiveTarget, ui.acSetGiveTarget},
        {E::LocateUser, ui.acLocateUser},
        {E::ViewIP, ui.acViewIP},
        {E::GiveSeal, ui.actGiveSeal},
        {E::CancelSeal, ui.actCancelSeal},
        {E::RewordGift, ui.actRewordGift},
        {E::CopyUserID, ui.acCopyUserID},
        {E::CopyUserName, ui.acCopyUserName},
        {E::ChatMask, ui.acChatMask},
        {E::AddFriend, ui.acAddFriend},
        {E::RecvPrivateMic, ui.acRecvPrivateMic},
        {E::AcceptPrivateMicReq, ui.acAcceptPrivateMicReq},
        {E::CancelMic, ui.acCancelMic},
        {E::PrepareMic, ui.acPrepearMic},
        {E::AddMicTick, ui.acAddMicTick},
        {E::SetTempMng, ui.acSetTempMng},
        {E::UnSetTempMng, ui.acUnSetTempMng},
        {E::DropUser, ui.acDropUser},
        {E::DropAndDisableEnter, ui.acDropAndDisableEnter},
        {E::DropAndDisableIP, ui.acDropAndDisableIP},
        {E::DisableSpeak, ui.acDisableSpeak},
        {E::DisableSpeakerInfo, ui.actDisableSpeakerInfo},
        {E::DisableMac, ui.actDIsableMac},
        {E::ChangeUserInfo, ui.acChangeUserInfo},
        {E::SetRoomInfo, ui.acSetRoomInfo},
        {E::GetRoomTick, ui.acGetRoomTick},
        {E::MngMsg, ui.acMngMsg},
        {E::SetSalutatory, ui.acSetSalutatory},
        {E::LockRoom, ui.acLockRoom},
        {E::UnlockRoom, ui.acUnlockRoom},
        {E::ClearDropList, ui.acClearDropList},
        {E::ClearDropIpList, ui.acClearDropIpList},
    };
    for (const auto& [entry, action] : actions) {
        m_userMenu->Bind(entry, action);
    }
    const std::array separators = {E::Separator1, E::Separator2, E::Separator3};
    size_t next = 0;
    // The first three separators of ppUserOpt are bound in order; more are left alone.
    for (QAction* item : ui.ppUserOpt->actions()) {
        if (item->isSeparator() && next < separators.size()) {
            m_userMenu->Bind(separators[next++], item);
        }
    }
    for (QMenu* menu : {ui.ppUserOpt, ui.ppmRoomMng, ui.ppMicOrder, ui.ppCustomSetting,
                        ui.ppAVSetting, ui.ppHotSay, ui.pmLeft, ui.ppPrivateUsers}) {
        // Every menu refreshes its rights just before it opens.
        connect(menu, &QMenu::aboutToShow, this, [this] {
            m_userMenu->UpdateMenuRights();
            // Copy takes the selection of the pane a menu was last opened on.
            m_ui->acCopy->setEnabled(m_browserPane.has_value());
        });
    }
    // The entries the window itself handles (targets, mask) and the menu's own.
    for (const TMenuEntry e :
         {E::SetChatTarget, E::SetGiveTarget, E::ChatMask, E::ViewInfo, E::AddFriend, E::CopyUserID,
          E::CopyUserName, E::RecvPrivateMic, E::AcceptPrivateMicReq, E::LocateUser}) {
        m_userMenu->SetWired(e);
    }
    connect(ui.imUserName, &QAction::triggered, this, [this] { m_userMenu->imUserNameClick(); });
    connect(ui.acAddFriend, &QAction::triggered, this,
            [this] { m_userMenu->acAddFriendExecute(); });
    connect(ui.acCopyUserID, &QAction::triggered, this, [this] {
        if (const auto text = m_userMenu->CopyUserIdText()) {
            QGuiApplication::clipboard()->setText(*text);
        }
    });
    connect(ui.acCopyUserName, &QAction::triggered, this, [this] {
        if (const auto text = m_userMenu->CopyUserNameText()) {
            QGuiApplication::clipboard()->setText(*text);
        }
    });
    connect(ui.acRecvPrivateMic, &QAction::triggered, this,
            [this] { m_userMenu->acRecvPrivateMicExecute(); });
    connect(ui.acAcceptPrivateMicReq, &QAction::triggered, this,
            [this] { m_userMenu->acAcceptPrivateMicReqExecute(); });
    connect(ui.acDropPrivateMicUser, &QAction::triggered, this,
            [this] { m_userMenu->acDropPrivateMicUserExecute(); });
}

void TFormBigRoom::WireManage() {
    m_manageLink = std::make_unique<TVChatClientManageLink>([this] { return m_connection.get(); });
    m_manage = std::make_unique<TRoomManageActions>(*m_featureHost, *m_manageLink);
    Ui::FormBigRoom& ui = *m_ui;
    using E = TMenuEntry;
    struct TRow {
        TMenuEntry entry;
        QAction* action;
        std::function<void()> run;
    };
    const TRow rows[] = {
        {E::DropUser, ui.acDropUser, [this] { m_manage->Kick(kKickOnly); }},
        {E::DropAndDisableEnter, ui.acDropAndDisableEnter,
         [this] { m_manage->Kick(kKickBarEntry); }},
        {E::DropAndDisableIP, ui.acDropAndDisableIP, [this] { m_manage->Kick(kKickBarIp); }},
        {E::DisableMac, ui.actDIsableMac, [this] { m_manage->Kick(kKickBarMachine); }},
        {E::DisableSpeakerInfo, ui.actDisableSpeakerInfo, [this] { m_manage->ForbidSpeaker(); }},
        {E::SetTempMng, ui.acSetTempMng, [this] { m_manage->SetTempManager(true); }},
        {E::UnSetTempMng, ui.acUnSetTempMng, [this] { m_manage->SetTempManager(false); }},
        {E::CancelMic, ui.acCancelMic, [this] { m_manage->CancelMic(); }},
        {E::PrepareMic, ui.acPrepearMic, [this] { m_manage->PrepareMic(); }},
        {E::AddMic, ui.acAddMic, [this] { m_manage->AddToMicOrder(); }},
        {E::AddMicTick, ui.acAddMicTick, [this] { m_manage->AddMicTime(); }},
        {E::DisableSpeak, ui.acDisableSpeak, [this] { m_manage->DisableSpeak(); }},
        {E::ViewIP, ui.acViewIP, [this] { m_manage->ViewIP(); }},
        {E::LockRoom, ui.acLockRoom, [this] { m_manage->LockRoom(true); }},
        {E::UnlockRoom, ui.acUnlockRoom, [this] { m_manage->LockRoom(false); }},
        {E::GetRoomTick, ui.acGetRoomTick, [this] { m_manage->GetRoomTick(); }},
        {E::ClearDropList, ui.acClearDropList, [this] { m_manage->ClearDropList(); }},
        {E::ClearDropIpList, ui.acClearDropIpList, [this] { m_manage->ClearDropIpList(); }},
    };
    // Each row's action runs its call on m_manage.
    for (const TRow& row : rows) {
        connect(row.action, &QAction::triggered, this, row.run);
        m_userMenu->SetWired(row.entry);
    }
    connect(ui.acHide, &QAction::triggered, this, [this] { m_manage->Hide(); });
    connect(ui.bttnRoomMng, &QPushButton::clicked, this,
            [this] { PopupMenu(m_ui->ppmRoomMng, QCursor::pos()); });
}

void TFormBigRoom::WireHeadPictures() {
    m_headLink = std::make_unique<TVChatClientHeadLink>([this] { return m_connection.get(); });
    m_heads = std::make_unique<TRoomHeadPictures>(*m_featureHost, *m_headLink, m_timers, m_clock);
    connect(m_ui->acUpdateHead, &QAction::triggered, this,
            [this] { m_heads->acUpdateHeadExecute(); });
    // The lists draw own heads through the head unit.
    m_pictures.ownHead = [this](uint32_t userId) { return m_heads->HeadImage(userId); };
    m_userMenu->SetWired(TMenuEntry::UpdateHead);
}

// ---- The window's own controls ----

void TFormBigRoom::WireControls() {
    Ui::FormBigRoom& ui = *m_ui;
    m_userMenu->SetWired(TMenuEntry::LocateUser);
    connect(ui.acLocateUser, &QAction::triggered, this, [this] { acLocateUserExecute(); });
    connect(ui.N50, &QAction::triggered, this, [this] { LeftMenuTarget(true); });
    connect(ui.N52, &QAction::triggered, this, [this] { LeftMenuTarget(false); });
    // Cancels the mic of the user the left menu was opened for.
    connect(ui.N53, &QAction::triggered, this, [this] {
        if (const auto user = MenuUserId(m_ui->imUserID->text())) {
            m_manage->CancelMicOf(*user);
        }
    });
    connect(ui.btnSearchFriend, &QPushButton::clicked, this, [this] { btnSearchFriendClick(); });
    connect(ui.edtUser, &QLineEdit::returnPressed, this, [this] { btnSearchFriendClick(); });
    connect(ui.bttnClose, &QPushButton::clicked, this, [this] { bttnCloseClick(); });
    connect(ui.btnMax, &QToolButton::clicked, this, [this] { btnMaxClick(); });

    // The mute buttons and actions, in step with each other and with the mixer.
    ui.acOnOffAudioOut->setCheckable(true);
    ui.acOnOffWaveIn->setCheckable(true);
    // The button and the action mirror each other, both following the speaker mute.
    connect(ui.pbMuteAudioOut, &QToolButton::clicked, this, [this](bool muted) {
        m_media->SetSpeakerMuted(muted);
        m_ui->acOnOffAudioOut->setChecked(muted);
    });
    connect(ui.acOnOffAudioOut, &QAction::triggered, this, [this](bool muted) {
        m_media->SetSpeakerMuted(muted);
        m_ui->pbMuteAudioOut->setChecked(muted);
    });
    connect(ui.pbMuteAudioIn, &QToolButton::clicked, this,
            [this](bool muted) { m_media->SetMicMuted(muted); });
    connect(ui.acOnOffWaveIn, &QAction::triggered, this,
            [this](bool muted) { m_media->SetCaptureMuted(muted); });
    connect(ui.acSetWaveOut, &QAction::triggered, this, [this] { StartVolumeControl(false); });
    connect(ui.SetWaveIn, &QAction::triggered, this, [this] { StartVolumeControl(true); });

    // The room's own buttons.
    connect(ui.btnCollect, &QPushButton::clicked, this, [this] {
        if (!LoggedIn()) {
            return;
        }
        m_host.AddCollection(m_connection->RoomInfo().roomId, m_connection->RoomInfo().name);
        ShowMessageBox(QStringLiteral("提示信息"), QStringLiteral("添加到房间收藏夹成功"));
    });
    connect(ui.RzBmpButton1, &QToolButton::clicked, this,
            [this] { (void)OpenWebPage(this, QUrl(Q(m_param.RechargeUrl))); });
    connect(ui.RzBmpButton2, &QToolButton::clicked, this, [this] {
        if (LoggedIn()) {
            // Asks the hall to invite friends to this room, with the own id.
            PostToHall(WM_INVITE_FRIENDS, RoomNumber(), static_cast<intptr_t>(OwnId()));
        }
    });
    connect(ui.RzBmpButton5, &QToolButton::clicked, this, [this] { RzBmpButton5Click(); });

    // A double click on the role label shows the hidden "Dump" item.
    ui.Label3->installEventFilter(
        new TDoubleClickFilter(ui.Label3, [this] { m_ui->Dump1->setVisible(true); }));
    connect(ui.Dump1, &QAction::triggered, this,
            [this] { m_env.openFile(Q(ProgramPath(std::to_string(OwnId()) + ".txt").string())); });
}

void TFormBigRoom::RecvUserClick(uint32_t userId) {
    // The own user, id 0 and the time without a connection do nothing.
    if (userId == 0 || userId == OwnId() || m_connection == nullptr) {
        return;
    }
    int index = m_ui->cbTalk->findData(userId);
    if (index < 0) {
        const TRoomUser* user = FindUser(userId);
        if (user == nullptr) {
            // A user no longer in the room is only made the give target; talk goes back to all
            // users and no menu opens.
            m_ui->cbTalk->setCurrentIndex(0);
            m_targetUser = userId;
            acSetGiveTarget();
            return;
        }
        m_ui->cbTalk->addItem(Q(user->entry.nick), userId);
        index = m_ui->cbTalk->count() - 1;
    }
    m_ui->cbTalk->setCurrentIndex(index);
    m_targetUser = userId;
    PopupMenu(m_ui->ppUserOpt, QCursor::pos());
}

void TFormBigRoom::SelectUserAt(int row, bool focus) {
    TRoomUserList* list = m_ui->lvUsers;
    list->setCurrentRow(row);
    if (focus) {
        m_ui->pgcUsers->setCurrentIndex(0);
        list->setFocus();
    }
    // The row before it comes to the top.
    list->scrollToItem(list->item(std::max(row - 1, 0)), QAbstractItemView::PositionAtTop);
}

void TFormBigRoom::acLocateUserExecute() {
    // Acts on the id the left menu holds; an empty list or no id does nothing.
    const std::optional<uint32_t> user = MenuUserId(m_ui->imUserID->text());
    TRoomUserList* list = m_ui->lvUsers;
    if (!user || list->count() == 0) {
        return;
    }
    list->scrollToTop();
    if (const int row = list->FindRow(*user); row >= 0) {
        SelectUserAt(row, true);
    }
}

void TFormBigRoom::LeftMenuTarget(bool chat) {
    const std::optional<uint32_t> user = MenuUserId(m_ui->imUserID->text());
    // The own id cannot be a chat target but can be a give target.
    if (!user || *user == 0 || m_connection == nullptr || (chat && *user == OwnId())) {
        return;
    }
    if (chat) {
        SelectUserIn(m_ui->cbTalk, *user);
    }
    SelectUserIn(m_ui->cbGiveTarget, *user);
}

void TFormBigRoom::btnSearchFriendClick() {
    TRoomUserList* list = m_ui->lvUsers;
    std::vector<TUserSearchRow> rows;
    rows.reserve(static_cast<size_t>(list->count()));
    for (int i = 0; i < list->count(); ++i) {
        const TRoomUserRow* row = list->Row(i);
        // Rows without a record are searched as id 0 with no nick.
        rows.push_back({row != nullptr ? row->entry.userId : 0,
                        row != nullptr ? row->entry.nick : std::string()});
    }
    const auto key =
        m_ui->cbFindUser->currentIndex() == 1 ? TUserSearchKey::Nick : TUserSearchKey::Number;
    const TUserSearchResult found = FindUserRow(rows, key, m_ui->edtUser->text());
    // Without a search term nothing happens; a found number takes the focus to the list, a found
    // nick does not.
    if (!found.searched) {
        return;
    }
    if (found.row) {
        SelectUserAt(*found.row, key == TUserSearchKey::Number);
        return;
    }
    ::ShowMessageBox({nullptr, QStringLiteral("提示"),
                      QStringLiteral("此房间没有找到您查询的用户."), TMsgButtons::Ok,
                      TMsgIcon::Information});
}

void TFormBigRoom::bttnCloseClick() {
    // Folded, the panel loses the sliders and the signal, and the two mute buttons move down
    // beside 隐藏面板: the rows left fit the shorter panel at their full height.
    m_controlFolded = !m_controlFolded;
    // Each click toggles: the panel grows or shrinks by kControlFoldPx from its current minimum
    // height.
    const int height =
        m_ui->pnlControl->minimumHeight() + (m_controlFolded ? -kControlFoldPx : kControlFoldPx);
    m_ui->pnlControl->setFixedHeight(height);
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->tbWaveOut, m_ui->tbWaveIn,
                                                      m_ui->ImgSignal, m_ui->ImageTemp}) {
        w->setVisible(!m_controlFolded);
    }
    QGridLayout& grid = *m_ui->lyControl;
    QHBoxLayout& folded = *m_ui->lyFoldedMutes;
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui->pbMuteAudioOut, m_ui->pbMuteAudioIn}) {
        // Taken out of both layouts first, so each button ends up in exactly one.
        grid.removeWidget(w);
        folded.removeWidget(w);
    }
    if (m_controlFolded) {
        folded.addWidget(m_ui->pbMuteAudioOut);
        folded.addWidget(m_ui->pbMuteAudioIn);
    } else {
        grid.addWidget(m_ui->pbMuteAudioOut, 0, 0);
        grid.addWidget(m_ui->pbMuteAudioIn, 1, 0);
    }
}

void TFormBigRoom::btnMaxClick() {
    const std::filesystem::path top = ProgramPath("SkinImages\\BlueImages\\top\\");
    // The button's pictures follow the window state.
    if (isMaximized()) {
        showNormal();
        SetButtonPictures(m_ui->btnMax, top, "max-normal.bmp", "max-click.bmp", "max-over.bmp",
                          "max-unuse.bmp", true);
        return;
    }
    showMaximized();
    SetButtonPictures(m_ui->btnMax, top, "mamax-normal.bmp", "mamax-click.bmp", "mamax-over.bmp",
                      "mamax-unuse.bmp", true);
}

void TFormBigRoom::RzBmpButton5Click() {
    if (!LoggedIn()) {
        return;
    }
    const TRoomUser* own = m_connection->GetOwnUser();
    // Guests get a notice; a missing own user is treated the same way.
    if (own == nullptr || own->entry.group == kGroupGuest) {
        AddNoticeLine("★系统提示★:游客不能使用此功能");
        return;
    }
    const uint32_t now = Now();
    // DiceAllowed decides from the last throw time; a refused throw keeps that time.
    if (!DiceAllowed(now, m_diceTime, m_firstThrow)) {
        AddNoticeLine("★系统提示★:骰子时间间隔为5秒");
        return;
    }
    m_firstThrow = false;
    (void)m_connection->ThrowDice();
    m_diceTime = now;
}

void TFormBigRoom::OnDiceResult(std::span<const uint8_t> msg) {
    if (const auto m = ParseRoomDiceResult(msg)) {
        AppendPublic(DiceLineHtml(NameOrId(m->userId, true), m->die1, m->die2));
    }
}

void TFormBigRoom::OnKeepAliveAnswer(std::span<const uint8_t> msg) {
    const auto m = ParseRoomKeepAliveAns(msg);
    if (!m || m->userId != OwnId()) {
        return;
    }
    // The cover comes from the time since the last keep-alive.
    const std::optional<int> cover = SignalCoverOffset(Now() - m_connection->LastKeepAliveTime());
    // An answer comes every second: the same signal is not drawn again.
    if (!cover || cover == m_signalCover) {
        return;
    }
    m_signalCover = cover;
    // The bars, and the cover from `cover` pixels on.
    constexpr int kWidth = 40;
    constexpr int kHeight = 14;
    QPixmap picture(kWidth, kHeight);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    for (int bar = 0; bar < 5; ++bar) {
        const int barHeight = 4 + bar * 2;
        // Five bars 5 pixels wide at x = 2, 9, 16, 23 and 30, 4 to 12 pixels high. Example: a
        // cover of 23 greys out the last two bars.
        painter.fillRect(bar * 7 + 2, kHeight - barHeight, 5, barHeight, QColor(0x2E, 0x9E, 0x3A));
    }
    painter.fillRect(*cover, 0, kWidth - *cover, kHeight, QColor(0xC8, 0xC8, 0xC8));
    painter.end();
    m_ui->ImgSignal->setPixmap(picture);
    m_ui->ImgSignal->setToolTip(QString::number(*cover));
}

void TFormBigRoom::OnVolumeNotice(std::span<const uint8_t> msg) {
    const auto m = ParseRoomVolumeNotice(msg);
    // Only while logged in and for status 0.
    if (!m || !LoggedIn() || m->status != 0) {
        return;
    }
    QSlider* slider = m_ui->tbWaveIn;
    // The recording slider is stepped by the manager's change within its range.
    slider->setValue(
        SteppedVolume(slider->value(), m->change, slider->minimum(), slider->maximum()));
    AddNoticeLine(NameOrId(m->manager, true) +
                  (m->change > 0 ? "帮您增大了录音音量。" : "帮您减小了录音音量。"));
}

void TFormBigRoom::StartVolumeControl(bool recording) {
    const TVolumeControlProgram p =
        ReadVolumeControl(TIniFile(ProgramPath("Setting\\ClientSetting.ini")), recording);
    // No program set or a failed start gives a notice naming the program.
    if (p.program.isEmpty() || !m_env.startProgram(p.program, p.arguments)) {
        AddNoticeLine("无法启动音量控制程序：" + HtmlEscape(S(p.program)));
    }
}

void TFormBigRoom::SyncMuteActions() {
    // The mute actions and the button are set from the media's state.
    const bool speakerMuted = m_media->SpeakerMuted();
    m_ui->acOnOffAudioOut->setChecked(speakerMuted);
    m_ui->pbMuteAudioOut->setChecked(speakerMuted);
    m_ui->acOnOffWaveIn->setChecked(m_media->CaptureMuted());
}

void TFormBigRoom::AutoRecvVipMics() {
    std::vector<uint32_t> users;
    // All user ids of the users list, in list order, go to the menu unit.
    for (int i = 0; i < m_ui->lvUsers->count(); ++i) {
        users.push_back(m_ui->lvUsers->RowUser(i));
    }
    m_userMenu->AutoRecvVipMics(users);
}

// ---- The program's room window ----

std::unique_ptr<IRoomWindow> MakeRoomWindow(TKestrum_MainForm& mainForm) {
    TFormBigRoomEnv env;
    // The window owns the host; the media come from the room's mic units.
    env.ownedHost = std::make_unique<TMainFormRoomHost>(mainForm);
    env.makeMedia = [](TFormBigRoom& window) { return MakeRoomMics(window); };
    return std::make_unique<TFormBigRoom>(std::move(env));
}
