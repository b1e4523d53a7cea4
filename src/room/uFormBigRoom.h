#pragma once

#include "common/uChatFont.h"
#include "common/uDataStructure.h"
#include "common/uSettingFiles.h"
#include "room/uGiftCatalogue.h"
#include "room/uMessageFilter.h"
#include "room/uRoomChatText.h"
#include "room/uRoomMedia.h"
#include "room/uRoomPane.h"
#include "room/uRoomUserLinks.h"
#include "room/uRoomUserList.h"
#include "room/uVChatClient.h"
#include "room/uVChatClientQt.h"
#include "zephane/uRoomWindowSlot.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTime>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class IRoomDialogLink;
class IRoomDialogs;
class IRoomFeatureHost;
class IRoomHeadLink;
class IRoomHost;
class IRoomManageLink;
class IRoomMenuLink;
class IServicePage;
class ITickClock;
class ITimer;
class ITimerSource;
class QAction;
class QActionGroup;
class QComboBox;
class QMenu;
class TEmotionForm;
class TQtExecutor;
class TFormBigRoom;
class QDialog;
class TConnectionGiftLink;
class TRoomExchanges;
class TRoomGiftWindows;
class TRoomGifts;
class TRoomSeals;
class TRoomCheers;
class TRoomPrompts;
class TRoomSettings;
class TRoomSpeaker;
class TRoomHeadPictures;
class TRoomManageActions;
class TRoomUserMenu;

namespace Ui {
class FormBigRoom;
}

// What the room window is built on; tests replace the network, the clocks, the panes and the
// dialogs. Empty entries get the real thing.
struct TFormBigRoomEnv {
    // The main window's side: `host`, or one the window owns.
    IRoomHost* host = nullptr;
    std::unique_ptr<IRoomHost> ownedHost;
    // The window's timers (also the connection's); default Qt timers.
    ITimerSource* timers = nullptr;
    // The tick clock the window and its connections read; default the system clock.
    ITickClock* clock = nullptr;
    // A new room connection for each entry, given the timer factory and clock above; default a
    // real one on its own UDP port.
    std::function<std::unique_ptr<TVChatClient>(TRoomTimerFactory timers, ITickClock& clock)>
        makeConnection;
    // The HTML panes; default TRoomWebPane.
    TRoomPaneFactory makePane;
    // The city page wbCity, a page of the service (not owned); default TServicePane.
    std::function<IServicePage*(QWidget* parent)> makeServicePage;
    // The mics and media; default none.
    std::function<std::unique_ptr<IRoomMedia>(TFormBigRoom& window)> makeMedia;
    // The system popup; default ShowSysMessage.
    std::function<void(const QString& text)> showSysMessage;
    // Pops a menu up at a screen position; default QMenu::popup.
    std::function<void(QMenu* menu, const QPoint& globalPos)> popupMenu;
    // The local time of day chat lines show; default now.
    std::function<QTime()> wallTime;
    // The room's dialogs; default TRoomDialogs on the window with the panes above.
    std::function<std::unique_ptr<IRoomDialogs>(TFormBigRoom& window)> makeDialogs;
    // A number in 0..n-1 (the cheer phrase); default a random one.
    std::function<size_t(size_t n)> random;
    // Runs a modal gift or seal dialog and gives its result; default QDialog::exec.
    std::function<int(QDialog& dialog)> runDialog;
    // Plays a sound file without waiting; default PlaySoundFile.
    std::function<void(const std::filesystem::path& file)> playSound;
    // Starts a program detached; false when it could not be started. Default QProcess.
    std::function<bool(const QString& program, const QStringList& arguments)> startProgram;
    // Opens a local file with the desktop's program for it. Default the desktop services.
    std::function<void(const QString& file)> openFile;
};

// Which of the window's HTML panes.
enum class TRoomPaneId : uint8_t { Public, Private, Speaker, Top, Back };

// One group colour of "Setting\style.ini".
struct TStyleColor {
    int32_t groupId = 0;
    std::string color;
};

// The room window: one for the program, reused for every room. It enters a room on a new
// TVChatClient, shows its users in four lists and its chat in HTML panes, sends chat, and
// leaves. Mics and media go through IRoomMedia, the main window through IRoomHost and window
// messages to TRoomParam.HallWnd. User-interface thread.
class TFormBigRoom : public QMainWindow, public IRoomWindow {
    Q_OBJECT

public:
    explicit TFormBigRoom(TFormBigRoomEnv env, QWidget* parent = nullptr);
    ~TFormBigRoom() override;

    // ---- IRoomWindow ----
    void SetRoomParam(const TRoomParam& param) override;
    void EnterRoom(bool roomLinkFlag) override;
    void LeaveRoom() override;
    void RequestUsers() override;
    void RequestGiftBanner() override;
    void RequestMicOrder() override;
    void Hide() override;
    void ShowInFront() override;
    std::string RoomName() const override;
    uint32_t RoomNumber() const override;
    void SetTitleText(const std::string& title) override { m_titleText = title; }
    void SetAccountExpiry(uint8_t experienceAccount, const QDateTime& expiry) override;
    void SetDisableLoginRing(uint8_t disable) override { m_param.DisableLoginRing = disable; }
    std::string ParamPasswordMD5() const override { return m_param.PasswordMD5; }

    void RequestAnnouncement();

    // ---- State (tests and the media layer look at it) ----
    [[nodiscard]] Ui::FormBigRoom& UiForm() { return *m_ui; }
    [[nodiscard]] TVChatClient* Connection() { return m_connection.get(); }
    [[nodiscard]] IRoomPane& Pane(TRoomPaneId id);
    [[nodiscard]] const TRoomParam& Param() const { return m_param; }
    [[nodiscard]] uint32_t TargetUser() const { return m_targetUser; }
    [[nodiscard]] bool MenuFromUserList() const { return m_menuFromUserList; }
    [[nodiscard]] const std::string& KickText() const { return m_kickText; }
    [[nodiscard]] uint8_t NetChoice() const { return m_netChoice; }
    [[nodiscard]] int RetryPasses() const { return m_retryPass; }
    [[nodiscard]] std::string BannerText();
    [[nodiscard]] const TGiftTable& Gifts() const { return m_gifts; }
    [[nodiscard]] const TSealTable& Seals() const { return m_seals; }
    [[nodiscard]] const std::vector<std::string>& HotSay() const { return m_hotSay; }
    [[nodiscard]] uint32_t RoomLinkColor() const { return m_links.LinkColor(); }
    [[nodiscard]] const TRoomUserLinks& Links() const { return m_links; }
    // The dialog features and what they reach the window through.
    [[nodiscard]] IRoomDialogs& Dialogs() { return *m_dialogs; }
    [[nodiscard]] TRoomSpeaker& Speaker() { return *m_speaker; }
    [[nodiscard]] TRoomSettings& RoomSettings() { return *m_roomSettings; }
    [[nodiscard]] TRoomPrompts& Prompts() { return *m_prompts; }
    [[nodiscard]] TRoomCheers& Cheers() { return *m_cheers; }
    [[nodiscard]] bool AutoReplyOn() const { return m_autoReplyOn; }
    [[nodiscard]] const std::string& AutoReplyText() const { return m_autoReplyText; }
    // The feature units and what they reach the window through.
    [[nodiscard]] IRoomFeatureHost& FeatureHost();
    [[nodiscard]] TRoomUserMenu& UserMenu() { return *m_userMenu; }
    [[nodiscard]] TRoomManageActions& Manage() { return *m_manage; }
    [[nodiscard]] TRoomHeadPictures& HeadPictures() { return *m_heads; }
    // The auto reply (set by its dialog).
    void SetAutoReply(bool on, const std::string& text);
    void ToggleMask(uint32_t user);
    // Gifts, seals and exchanges, and their windows.
    [[nodiscard]] TRoomGifts& RoomGifts() { return *m_roomGifts; }
    [[nodiscard]] TRoomSeals& RoomSeals() { return *m_roomSeals; }
    [[nodiscard]] TRoomExchanges& RoomExchanges() { return *m_roomExchanges; }
    [[nodiscard]] TRoomGiftWindows& GiftWindows() { return *m_giftWindows; }

    // ---- Handlers ----

    // A window message, as it arrives through the event loop.
    void HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // The connection's OnPacket.
    void OnRoomPacket(const uint8_t* data, size_t length);
    // WM_ROOM_SEND_CHAT.
    void SendChatText();
    // A navigation in a pane; true when the window took it.
    bool PaneNavigate(TRoomPaneId pane, const QString& address);
    // A right-button release over a pane.
    void PaneRightClick(TRoomPaneId pane, const QPoint& globalPos);
    // 0 all, 1 public, 2 private, 3 loudspeaker.
    void ClearPane(int which);
    void OnEmotionSelect(const QString& file);
    void acSetChatTarget();
    void acSetGiveTarget();
    void acSendMsgExecute();
    // The mic actions of ppMicOrder, by the action.
    void acMicOrderExecute(QAction* action);
    // Ticks the mic action of the kind (AND 0x7F).
    void CheckMicAction(uint8_t kind);
    // pmLeft for a user of a mic window: imUserID shows him, the menu is not from the lists.
    void ShowLeftMenu(uint32_t userId, const QPoint& globalPos);
    // A press on a row of one of the four lists.
    void UserListPressed(TRoomUserList& list, uint32_t userId, Qt::MouseButton button,
                         const QPoint& globalPos);

    // ---- Pane writers and notices ----
    void WritePanePage(TRoomPaneId pane);
    void WriteHtml(TRoomPaneId pane, const std::string& html, bool append);
    void WriteHtmlCapped(TRoomPaneId pane, const std::string& html);
    void AppendPrivate(const std::string& html);
    void AppendPublic(const std::string& html);
    void AddNoticeLine(const std::string& text);
    void AddPublicNoticeLine(const std::string& text);
    void ShowLoginNotice(const std::string& text, uint32_t userId, bool coloured, bool olive);
    void ShowMessageBox(const QString& caption, const QString& text);
    void ShowUrlInfo(const QString& caption, const QString& text, const QString& linkCaption,
                     const QString& linkAddress);

    // ---- User lists ----
    void UpdateUserRow(uint32_t userId);
    void UpdateTabCaptions();
    [[nodiscard]] bool MayShowUserLists() const;
    void tmrGifTimer();
    void FitUserColumns();
    void ShowSelectedUserInfo(uint32_t userId);
    [[nodiscard]] std::string FilterText(const std::string& text) const;
    // The mute buttons and actions follow the mixer's mutes.
    void SyncMuteActions();
    // WM_ROOM_RECV_USER_CLICK: a receive panel's user name was clicked.
    void RecvUserClick(uint32_t userId);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Creation and show.
    void SetUpControls();
    void CreatePanes();
    void LoadSkinButtons();
    void LoadHotSay();
    void OnHotSayClick(int index);
    void LoadFontSetting();
    void ApplyInputFont();
    void SaveFontSetting();
    void FormShow();
    void LoadGroupColors();
    void LoadWindowPlacement();
    void ApplyBrandingColours();

    // Entering and leaving.
    void TimerLoginTick();
    void RetryTimerTick();
    void OnRoomEntered();
    void ResetPanes();
    void WMRoomLeave(uint8_t reason);
    void OnRoomNotify(uint8_t code, int64_t value);
    // The own user's mic state byte without its high bit.
    [[nodiscard]] uint8_t OwnMicState() const;
    void ShowSettingsChangeNotice(uint32_t changer);
    void WritePage(TRoomPaneId pane);

    // Handlers of the room messages.
    void OnLoginAnswer(std::span<const uint8_t> msg);
    void OnUsersIn(std::span<const uint8_t> msg);
    void ShowArrival(const TRoomUser& user, const std::string& suffix, bool single);
    void OnUserOut(std::span<const uint8_t> msg);
    void OnUserState(std::span<const uint8_t> msg);
    void ShowPrivateMicNotice(uint32_t userId, uint8_t newState);
    void OnEnterNotice(std::span<const uint8_t> msg);
    void OnManageNotice(std::span<const uint8_t> msg);
    void OnWelcomeTexts(std::span<const uint8_t> msg);
    void OnGiftNotice(std::span<const uint8_t> msg);
    void OnGiftReceived(std::span<const uint8_t> msg);
    void OnRightsUpdate(std::span<const uint8_t> msg);
    void OnGiftBanner(std::span<const uint8_t> msg);
    void OnPrivateMicRequest(std::span<const uint8_t> msg);
    void OnPrivateMicLink(std::span<const uint8_t> msg);
    void OnPopularity(std::span<const uint8_t> msg);
    void ShowChatMessage(std::span<const uint8_t> msg);
    void ShowSpeakerLine(uint32_t sender, uint8_t bigFlag, const std::string& text,
                         const TChatFont& font, const std::string& time);

    // Chat.
    [[nodiscard]] std::string TimeHtml() const;
    [[nodiscard]] TEmotionTagRule EmotionRule() const;
    void AfterLineToMe(uint32_t sender);
    [[nodiscard]] std::string NameOrId(uint32_t id, bool withId) const;
    [[nodiscard]] std::string GroupColour(uint8_t group, const std::string& fallback) const;
    // cbTalk or cbGiveTarget shows the user, added under his display name when missing.
    void SelectUserIn(QComboBox* box, uint32_t userId);
    void RemoveUserFromCombos(uint32_t userId);
    void SetUserTabText(int tab, const QString& text);
    void bttnFontClick();
    void bttnEmotionClick(bool vip);
    void FontControlsChanged();
    void PopupMenu(QMenu* menu, const QPoint& globalPos);
    void Post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    void PostToHall(uint32_t message, uintptr_t wParam, intptr_t lParam);
    [[nodiscard]] bool LoggedIn() const;
    [[nodiscard]] uint32_t OwnId() const;
    [[nodiscard]] const TRoomUser* FindUser(uint32_t id) const;
    [[nodiscard]] bool OwnHasRight(int right) const;
    [[nodiscard]] uint32_t Now() const;
    // Runs the work on the event loop, outside the handler that asks for it (modal boxes).
    void Later(std::function<void()> work);

    std::unique_ptr<Ui::FormBigRoom> m_ui;
    TFormBigRoomEnv m_env;
    IRoomHost& m_host;
    std::unique_ptr<ITimerSource> m_ownTimers;
    ITimerSource& m_timers;
    ITickClock& m_clock;
    std::unique_ptr<IRoomMedia> m_media;
    std::unique_ptr<TQtExecutor> m_executor;
    TRoomNotifyPoster m_notifyPoster;

    // Panes (owned by their placeholders).
    std::array<IRoomPane*, 5> m_panes{};
    IServicePage* m_wbCity = nullptr;
    TEmotionForm* m_emotionForm = nullptr; // owned as a child window
    QActionGroup* m_micActions = nullptr;
    std::optional<TRoomPaneId> m_browserPane;

    // Timers.
    std::unique_ptr<ITimer> m_timerLogin;
    std::unique_ptr<ITimer> m_retryTimer;
    std::unique_ptr<ITimer> m_timerLoginHintSelf;
    std::unique_ptr<ITimer> m_tmrGif;
    std::unique_ptr<ITimer> m_tmrOpenMic;

    // The room.
    std::unique_ptr<TVChatClient> m_connection;
    TRoomParam m_param;
    TLoginParam m_loginParam;
    struct TListFlags {
        bool micOrder = false;
        bool giftBanner = false;
        bool announcement = false;
        bool users = false;
    } m_listFlags;
    int m_retryPass = 0;
    int m_loginTicks = 0;
    bool m_leaving = false;
    bool m_inLeave = false;
    bool m_settingsChanged = false;
    std::string m_kickText;
    std::string m_welcomeText;
    std::string m_ownLoginNotice;
    std::mutex m_bannerLock;
    std::string m_bannerText;

    // Users and chat.
    TRoomUserLinks m_links;
    TRoomUserPictures m_pictures;
    uint32_t m_targetUser = 0;
    bool m_menuFromUserList = false;
    std::vector<uint32_t> m_maskedUsers;
    THashList<TStyleColor> m_groupColours{256};
    std::vector<std::string> m_filterPatterns;
    TMessageFilter m_filter; // the patterns compiled
    std::vector<std::string> m_cheerTexts;
    std::vector<std::string> m_hotSay;
    bool m_autoReplyOn = false;
    std::string m_autoReplyText;
    TAutoReplyGate m_autoReplyGate;
    TChatFont m_inputFont;
    TZephaneColors m_colours;
    uint8_t m_netChoice = 0;
    int m_frameCounter = 0;
    int m_userListWidth = 0;
    size_t m_publicLength = 0; // characters written into the public pane's body
    bool m_fontLoading = false;

    // Settings of the program and the main window.
    TGiftTable m_gifts;
    TSealTable m_seals;
    std::string m_titleText;
    uint8_t m_experienceAccount = 0;
    QDateTime m_expiry;
    uint32_t m_diceTime = 0;
    std::optional<int> m_signalCover;
    bool m_firstThrow = true;

    // ---- Dialog features: each is created and wired by its Wire...() function ----
    void WireDialogs();
    void WireSpeaker();
    void WireRoomSettings();
    void WirePrompts();
    void WireCheers();
    void RefreshCoins(int64_t coins);
    std::unique_ptr<IRoomDialogLink> m_dialogLink;
    std::unique_ptr<IRoomDialogs> m_dialogs;
    std::unique_ptr<TRoomSpeaker> m_speaker;
    std::unique_ptr<TRoomSettings> m_roomSettings;
    std::unique_ptr<TRoomPrompts> m_prompts;
    std::unique_ptr<TRoomCheers> m_cheers;
    // ---- Feature units: each is created and wired by its Wire...() function ----
    class TFeatureHost;
    void WireUserMenu();
    void WireManage();
    void WireHeadPictures();
    void WireControls();
    // The window's own controls.
    void acLocateUserExecute();
    void SelectUserAt(int row, bool focus);
    void LeftMenuTarget(bool chat);
    void btnSearchFriendClick();
    void bttnCloseClick();
    void btnMaxClick();
    void RzBmpButton5Click();
    void StartVolumeControl(bool recording);
    void AutoRecvVipMics();
    void OnKeepAliveAnswer(std::span<const uint8_t> msg);
    void OnVolumeNotice(std::span<const uint8_t> msg);
    void OnDiceResult(std::span<const uint8_t> msg);
    bool m_controlFolded = false;
    std::unique_ptr<TFeatureHost> m_featureHost;
    std::unique_ptr<IRoomMenuLink> m_menuLink;
    std::unique_ptr<TRoomUserMenu> m_userMenu;
    std::unique_ptr<IRoomManageLink> m_manageLink;
    std::unique_ptr<TRoomManageActions> m_manage;
    std::unique_ptr<IRoomHeadLink> m_headLink;
    std::unique_ptr<TRoomHeadPictures> m_heads;

    // ---- Gifts, seals and exchanges (wired in uRoomGiftWindows.cpp) ----
    friend class TRoomGiftWindows;
    void WireGifts();
    // The banner text the 40001 handler keeps, taken (it is emptied).
    [[nodiscard]] std::string TakeBannerText();
    // Declared after the feature host they reach the window through; their batch thread stops
    // before the connection, the executor and the host go.
    std::unique_ptr<TConnectionGiftLink> m_giftLink;
    std::unique_ptr<TRoomGiftWindows> m_giftWindows;
    std::unique_ptr<TRoomGifts> m_roomGifts;
    std::unique_ptr<TRoomSeals> m_roomSeals;
    std::unique_ptr<TRoomExchanges> m_roomExchanges;
};

// The room window for the program: on the main window, with the real network, panes and dialogs.
std::unique_ptr<IRoomWindow> MakeRoomWindow(TKestrum_MainForm& mainForm);
