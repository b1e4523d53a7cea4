#pragma once

#include "common/uExecutor.h"
#include "im/uBaseClientForm.h"
#include "im/uDateTime.h"
#include "im/uSavedLogin.h"
#include "zephane/uMessengerLink.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class ILoginDialog;
class ITickClock;
class ITimer;
class ITimerSource;
class IUdpEndpoint;
class QAction;
class QDialog;
class QMenu;
class TChatPublicForm;
class TClient;
class TFriendList;
class TItemListGroup;
class TProcessMessageServer;
class TQtExecutor;
class TZuuItem;
class TfmChargeTip;
class TfrmRoomInvite;
struct TDBOpenNotice;

namespace Ui {
class IM_MainForm;
}

// clang-format off
constexpr uint32_t kHideLoginPanelMs  = 200;
constexpr uint32_t kLoginReportMs     = 60000;
constexpr uint32_t kOnlineCountMs     = 50000;
// The login panel goes this long after the last change of the list.
constexpr uint32_t kLoginPanelLingerMs = 1000;
// Groups below this id are built in: they are neither deleted nor renamed.
constexpr int kFirstRenamableGroup = 20;
// clang-format on

// How a login round ended.
enum class TLoginOutcome {
    Guest,   // user 0: not logged in
    Online,  // the server accepted the login
    Offline, // the own user opened from the local database, nothing sent
    Quit,    // the program ends (cancelled dialog, time-out, refusal, cancel without a saved login)
};

// The messenger's other windows, made by their own units. The main window fills every empty
// entry with the real window (InstallMessengerWindowFactories); an entry that is still empty then
// opens nothing.
struct TIMWindowFactories {
    // A one-to-one chat window (mode 0, no owner) with the peer, registered with the client.
    std::function<IClientForm*(TClient& client, uint32_t peerId)> chatForm;
    // The chat window's video call action (acAVChat).
    std::function<void(IClientForm& chatForm)> startAVChat;
    // The user information window and the chat history window of a user.
    std::function<IClientForm*(TClient& client, uint32_t userId)> userInfoForm;
    std::function<IClientForm*(TClient& client, uint32_t userId)> chatHistoryForm;
    // A new search window owned by `owner`; it frees itself when it closes.
    std::function<QDialog*(QWidget* owner, TClient& client,
                           const std::filesystem::path& cityListFile)>
        searchForm;
    // The program's one settings window, owned by `owner`, filled from the own detail lines and
    // shown modally.
    std::function<void(QWidget* owner, TClient& client, const std::filesystem::path& cityListFile)>
        userSetting;
};

// What the messenger main window is built on; tests replace each. Empty entries get the real
// thing.
struct TIMMainFormDeps {
    // The connection's hand-over to this thread; empty: a Qt executor.
    TExecutor uiExecutor;
    ITimerSource* timers = nullptr; // this window's timers and the connection's; null: Qt timers
    // The window's and the friend list's ticks (the connection keeps the system clock); null:
    // the system clock.
    ITickClock* clock = nullptr;
    std::function<TDateTime()> now;                 // null: local time
    IUdpEndpoint* endpoint = nullptr;               // null: the connection's own
    std::function<void(std::string_view line)> log; // null: the debug log
    // False: the connection runs no threads of its own (tests deliver by hand).
    bool runThreads = true;
    // Shown for every login round; null: one TfrmLogin, made on first use.
    ILoginDialog* loginDialog = nullptr;
    // The program's arguments after its name; null: the running program's.
    std::optional<QStringList> arguments;
    // Asks the program to end (the quit message); null: the application's quit, queued.
    std::function<void()> quit;
    // Starts a new copy of the program with these arguments; null: a detached process.
    std::function<void(const QStringList& arguments)> startNewCopy;
    // WM_IM_CLOSE_OLD to the copy with this process id; null: over its local socket.
    std::function<void(qint64 processId)> closeOldCopy;
    // Listens for WM_IM_CLOSE_OLD from a newer copy under this process id; 0: none.
    qint64 ownProcessId = -1; // -1: the running program's
    // Shows the account reminder modally; null: its own modal loop.
    std::function<void(TfmChargeTip& tip)> showChargeTip;
    // An input box: the text, or nothing when cancelled; null: a Qt input dialog.
    std::function<std::optional<QString>(const QString& caption, const QString& prompt,
                                         const QString& text)>
        inputBox;
    // The system popup for server notices; null: ShowSysMessage.
    std::function<void(const QString& text)> showSysMessage;
    // Pops a menu up at the mouse cursor; null: where the cursor is.
    std::function<void(QMenu& menu)> popupMenu;
    // Fills the media device slot of the shared resources right after they are made (the media
    // layer's part; the engine is loaded before); null: the slot stays empty.
    std::function<void(TChatPublicForm& resources)> makeAVSetting;
    TIMWindowFactories windows;
};

// The messenger's main window: the friend list with its groups, the own header (hidden, the main
// window copies it), the online-state menu and the buttons for settings and search, and the
// login loop. It owns the program's one connection and the shared messenger resources, and it
// is the messenger as the main window sees it (IMessenger). Made without a login; the program
// runs RunLogin at once. User-interface thread.
class TIM_MainForm : public TMainClientForm, public IMessenger {
    Q_OBJECT

public:
    using TLoginDone = std::function<void(TLoginOutcome outcome)>;

    explicit TIM_MainForm(TIMMainFormDeps deps = {}, QWidget* owner = nullptr);
    ~TIM_MainForm() override;

    [[nodiscard]] TClient& Client() const { return *m_client; }
    [[nodiscard]] TItemListGroup& FriendControl() const { return *m_control; }
    [[nodiscard]] TFriendList& Friends() const { return *m_friends; }
    [[nodiscard]] uint32_t CusID() const { return m_cusId; }
    [[nodiscard]] qint64 PreviousCopy() const { return m_previousCopy; }
    [[nodiscard]] bool LoginRunning() const { return m_loginRunning; }
    [[nodiscard]] bool LoginPanelVisible() const;
    [[nodiscard]] uint32_t ListStartTick() const { return m_listStart; }
    [[nodiscard]] uint32_t ListBuiltTick() const { return m_listBuilt; }
    [[nodiscard]] TSavedLoginFile SavedLogins() const;
    // The room-invitation notices still open.
    [[nodiscard]] int OpenInviteNotices() const;

    // ---- the login loop ----
    // Runs a login round (the dialog, the login and its wait); `done` learns how it ended. A
    // second call while a round runs is ignored.
    void RunLogin(TLoginDone done);
    // Runs `then` once no login round is running (at once when none is); never when a round
    // ends with the program quitting.
    void AfterLogin(std::function<void()> then);
    // Logs out, closes the user, empties the list, closes the room-invitation notices.
    void Cleanup();
    // The cancel button of the login panel (acCacelLoging).
    void CancelLogin();
    // WM_HALL_ENTER_ROOM to the hall window, unless that is this window.
    void PostEnterRoom(uint32_t roomId);

    // ---- the friend list ----
    void LoadHeadImages();
    void RebuildFriendList();
    void OpenChatFromRow(TZuuItem& row);
    // The online-state menu at the mouse cursor (the main window's button calls it too).
    void SpeedButton2Click();
    void btnStateSetClick() { SpeedButton2Click(); }

    // ---- actions and menus ----
    QMenu* ppFriends() const { return m_ppFriends; }
    QMenu* ppGroup() const { return m_ppGroup; }
    QMenu* ppOnlineState() const { return m_ppOnlineState; }
    QAction* Action(const char* name) const;
    // Shows or hides the group actions for the header the group menu is opened on.
    void ppGroupPopup();

    // ---- timers ----
    void TimerHideLPanelTimer();
    void TimerSaveLogintoDBTimer();
    void TimerOnLineUserTimer();

    // ---- window messages ----
    void HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // ---- notifications ----
    void OnChatMessage(uint32_t senderId, const std::string& message, const TChatFont& font,
                       TDateTime time) override;
    void OnUserChanged(uint32_t userId, int kind) override;
    void OnUserSettingChanged() override;
    void OnInvite(const TIMInvite& invite) override;
    void OnAddFriendRequest(const TIMAddFriend& request) override;
    void OnAddFriendAnswer(const TIMAddFriendAns& answer) override;
    void OnServerNotice(const TIMServerNotice& notice) override;

    // ---- IMessenger ----
    uint32_t UserID() const override;
    std::string PasswordMD5() const override;
    uint8_t DisableLoginRing() const override;
    QWidget* Window() override { return this; }
    QObject* MessageTarget() override { return this; }
    void SetHallWindow(QObject* hall) override { m_hallWindow = hall; }
    void RunLogin() override { RunLogin(TLoginDone()); }
    TMessengerHeader Header() const override;
    uint8_t ExperienceAccount() const override { return m_experience ? 1 : 0; }
    QDateTime ExpiryDate() const override;
    int32_t UserLevel() const override;
    int32_t UserGroup() const override { return m_ownLevel; }
    void SetPasswordMD5(const std::string& digest) override;
    void OpenAVChat(uint32_t userId) override;
    void ShowUserInfo(uint32_t userId) override;
    void RunUserSetting() override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildActions();
    void BuildControl();
    void OnLoginDialogDone(bool ok);
    void OnLoginWaitDone(uint8_t state);
    void AcceptedLogin();
    void FinishLogin(TLoginOutcome outcome);
    void ShowLoginPanel();
    void HideLoginPanel();
    void ShowChargeTip();
    void UpdateOwnHeader(int kind);
    void CheckOwnState(uint8_t state);
    void DrawOwnFace();
    void SendRefreshUser();
    void OnDBNotice(const TDBOpenNotice& notice);
    IClientForm* OpenChatForm(uint32_t userId);
    TZuuItem* SelectedRow() const;
    // The group header the group menu was opened on, or -1.
    int MenuGroupId() const;
    std::optional<QString> Input(const QString& caption, const QString& prompt,
                                 const QString& text);
    void SetItemMode(int tag);
    std::filesystem::path CityListFile() const;
    ILoginDialog& LoginDialog();

    // Actions of the menus and buttons.
    void acSetOnlineStateExecute(uint8_t state);
    void acItemModeExecute();
    void acNewGroupExecute();
    void acDelGroupExecute();
    void acChangeGroupNameExecute();
    void acDeleteFriendExecute();
    void acJoinBlackGroupExecute();
    void acViewUserInfoExecute();
    void acViewChatHistoryExecute();
    void acSearchFriendExecute();
    void acUserSettingExecute();

    // Room invitations and the requests the main window passes on.
    void OnRoomInvite(uint32_t roomId, uint32_t inviterId);
    void OnInviteFriends(uint32_t roomId);
    void OnOpenSearch();
    void OnAddFriendFromRoom(uint32_t userId, uint32_t ownId);

    std::unique_ptr<Ui::IM_MainForm> m_ui;
    TIMMainFormDeps m_deps;
    std::unique_ptr<ITimerSource> m_ownTimers;
    ITimerSource* m_timers;
    ITickClock& m_clock;
    std::unique_ptr<TQtExecutor> m_executor;
    std::unique_ptr<TChatPublicForm> m_publicForm;
    std::unique_ptr<TClient> m_client;
    TItemListGroup* m_control = nullptr; // child of scbFriends
    std::unique_ptr<TFriendList> m_friends;
    std::unique_ptr<ILoginDialog> m_ownLoginDialog;
    TProcessMessageServer* m_closeOldServer = nullptr;
    std::unique_ptr<ITimer> m_timerHideLPanel;
    std::unique_ptr<ITimer> m_timerSaveLogintoDB;
    std::unique_ptr<ITimer> m_timerOnLineUser;

    QMenu* m_ppFriends = nullptr;
    QMenu* m_ppGroup = nullptr;
    QMenu* m_ppOnlineState = nullptr;
    QAction* m_acItemMode = nullptr;
    QAction* m_acOSOnline = nullptr;
    QAction* m_acOSLeave = nullptr;
    QAction* m_acOSHide = nullptr;
    QAction* m_acDelGroup = nullptr;
    QAction* m_acChangeGroupName = nullptr;
    int m_itemModeTag = 0;

    QPointer<QObject> m_hallWindow;
    QPointer<TfrmRoomInvite> m_roomInvite;
    QPointer<QDialog> m_search;
    QPointer<TfmChargeTip> m_chargeTip;
    std::vector<QPointer<QWidget>> m_inviteNotices;

    std::filesystem::path m_programFolder;
    qint64 m_previousCopy = 0;
    uint32_t m_cusId = 0;
    bool m_headImagesLoaded = false;
    bool m_loginRunning = false;
    bool m_hiddenLogin = false;
    TLoginDone m_loginDone;
    std::vector<std::function<void()>> m_afterLogin;
    uint32_t m_listStart = 0;
    uint32_t m_listBuilt = 0;
    bool m_experience = false;
    TDateTime m_expiry = 0;
    int32_t m_ownLevel = 0;
};

// The date-time of the messenger as a local date and time.
QDateTime DateTimeToQt(TDateTime value);
