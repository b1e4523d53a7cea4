/*
 * Runs the messenger's main pane: the login loop, the own user's header, the friend list, and the
 * windows opened from its menus and from server notices. The constructor first gives every unset
 * dependency a default. It builds the actions and menus before the friend list control that uses
 * them, then the connection, and then the TFriendList over both. RunLogin opens the login dialog;
 * the dialog's answer leads to OnLoginDialogDone, the client's login wait leads to
 * OnLoginWaitDone, and FinishLogin ends each pass, running the deferred AfterLogin calls unless
 * the outcome is Quit. Timers hide the login panel, send a one-time login report and refresh the
 * online count.
 */
#include "im/uGChatMain.h"

#include "common/uByteStream.h"
#include "common/uIniFile.h"
#include "common/uLogSink.h"
#include "common/uMd5.h"
#include "common/uProgramFolder.h"
#include "common/uSettingFiles.h"
#include "common/uTickClock.h"
#include "im/uAddFriendForm.h"
#include "im/uAddFriendValidateForm.h"
#include "im/uChatPublicForm.h"
#include "im/uClient.h"
#include "im/uCommonFunction.h"
#include "im/uDB.h"
#include "im/uDataCenter.h"
#include "im/uFriendList.h"
#include "im/uMessengerWindows.h"
#include "im/uRoomInvite.h"
#include "im/uRoomInviteNotify.h"
#include "im/uSysMessageForm.h"
#include "im/uZuuItemList.h"
#include "im/wnChargeTip.h"
#include "platform/uMessageBox.h"
#include "platform/uProcessMessage.h"
#include "platform/uQtExecutor.h"
#include "platform/uTimerSource.h"
#include "ui_uGChatMain.h"
#include "zephane/uEmotionMaker.h"
#include "zephane/uImageList.h"
#include "zephane/uLoginForm.h"
#include "zephane/uPublicForm.h"
#include "zephane/uSystemMsg.h"
#include "zephane/uWindowMessages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

const QString kInfoCaption = QStringLiteral("提示信息");
const QString kLoginCaption = QStringLiteral("提示");

// Converts the UTF-8 text of the data store to QString.
QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The number of a decimal text, 0 when it is none.
int32_t NumberOrZero(const std::string& text) {
    int64_t value = 0;
    // Numbers outside the int32 range also give 0. For example, "3000000000" reads as 0, while
    // "-5" reads as -5.
    if (!ParseDecimal(text, value) || value < INT32_MIN || value > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

void LoginBox(QWidget* owner, const QString& text) {
    ShowMessageBox({owner, kLoginCaption, text, TMsgButtons::Ok, TMsgIcon::Error});
}

} // namespace

QDateTime DateTimeToQt(TDateTime value) {
    // The value counts days from 30 December 1899, with the fraction as the time of day. For
    // example, 1.5 becomes 31 December 1899, 12:00.
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    // The value is rounded to whole milliseconds.
    return epoch.addMSecs(static_cast<qint64>(std::llround(value * 86400000.0)));
}

TIM_MainForm::TIM_MainForm(TIMMainFormDeps deps, QWidget* owner)
    : TMainClientForm(owner)
    , m_ui(std::make_unique<Ui::IM_MainForm>())
    , m_deps(std::move(deps))
    , m_ownTimers(m_deps.timers != nullptr ? nullptr : std::make_unique<TQtTimerSource>())
    , m_timers(m_deps.timers != nullptr ? m_deps.timers : m_ownTimers.get())
    , m_clock(m_deps.clock != nullptr ? *m_deps.clock : SystemTickClock()) {
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("IM_MainForm"));
    // Every unset callback gets a default here, so later code calls them without checking.
    if (!m_deps.quit) {
        m_deps.quit = PostEndOfEventLoop;
    }
    if (!m_deps.startNewCopy) {
        m_deps.startNewCopy = [](const QStringList& arguments) {
            QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
        };
    }
    if (!m_deps.closeOldCopy) {
        // Posts WM_IM_CLOSE_OLD to the previous copy by its process id; that copy's message server
        // turns it into a close.
        m_deps.closeOldCopy = [](qint64 processId) {
            PostProcessMessage(processId, WM_IM_CLOSE_OLD, 0, 0);
        };
    }
    if (!m_deps.showSysMessage) {
        m_deps.showSysMessage = ShowSysMessage;
    }
    if (!m_deps.popupMenu) {
        m_deps.popupMenu = [](QMenu& menu) { menu.popup(QCursor::pos()); };
    }
    if (!m_deps.log) {
        m_deps.log = [](std::string_view line) { ZLog(line); };
    }

    // 1. The program folder.
    m_programFolder = ProgramFolder();
    // 2. The shared resources, hidden, with the media layer's device object.
    m_publicForm = std::make_unique<TChatPublicForm>();
    if (m_deps.makeAVSetting) {
        m_deps.makeAVSetting(*m_publicForm);
    }
    // 3. The previous copy: argument 1 as a number.
    const QStringList arguments =
        m_deps.arguments ? *m_deps.arguments : QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty()) {
        bool ok = false;
        const qint64 id = arguments.front().toLongLong(&ok);
        // Only a positive number names a previous copy. For example, "1234" gives 1234, while
        // "abc" or "0" give 0, meaning none.
        m_previousCopy = ok && id > 0 ? id : 0;
    }
    // 4. The login panel over the whole window.
    m_ui->pnlLogin->setGeometry(rect());
    // 5. The friend list control with its colours, menus and events.
    BuildActions();
    // This runs after BuildActions, because the control takes the menus made there, and after step
    // 2, because it takes the images of the shared resources.
    BuildControl();
    // 6. The connection; this window is its main window; the windows it opens itself.
    InstallMessengerWindowFactories(m_deps.windows);
    TClient::TDeps clientDeps;
    if (!m_deps.uiExecutor) {
        // An executor of its own is made only when none was injected; the client gets it as its
        // user-interface executor.
        m_executor = std::make_unique<TQtExecutor>();
        m_deps.uiExecutor = m_executor->Executor();
    }
    clientDeps.uiExecutor = m_deps.uiExecutor;
    clientDeps.timers = m_timers;
    clientDeps.endpoint = m_deps.endpoint;
    clientDeps.now = m_deps.now;
    clientDeps.log = m_deps.log;
    clientDeps.runThreads = m_deps.runThreads;
    m_client = std::make_unique<TClient>(std::move(clientDeps));
    SetClient(m_client.get());
    // The client opens chat, user-information and history windows through these factories; a
    // missing window factory gives null.
    m_client->SetChatFormFactory([this](uint32_t peer) { return OpenChatForm(peer); });
    m_client->SetUserInfoFormFactory([this](uint32_t user) -> IClientForm* {
        return m_deps.windows.userInfoForm ? m_deps.windows.userInfoForm(*m_client, user) : nullptr;
    });
    m_client->SetChatHistoryFormFactory([this](uint32_t user) -> IClientForm* {
        return m_deps.windows.chatHistoryForm ? m_deps.windows.chatHistoryForm(*m_client, user)
                                              : nullptr;
    });
    m_client->DataCenter().SetOnDBNotice(
        [this](const TDBOpenNotice& notice) { OnDBNotice(notice); });

    TFriendList::TDeps listDeps;
    listDeps.clock = &m_clock;
    listDeps.confirmRemove = [this](const QString& nick) {
        TMessageBoxRequest request{this, QStringLiteral("警告"),
                                   QStringLiteral("确实要把") + nick +
                                       QStringLiteral("从好友列表中删除吗？"),
                                   TMsgButtons::YesNo, TMsgIcon::Warning};
        // No is the default button, so pressing Enter keeps the friend.
        request.noByDefault = true;
        return ShowMessageBox(request) == TMsgResult::Yes;
    };
    listDeps.askAddFriend = [this](uint32_t user, const QString& nick) {
        CreateAddFriendForm(this, m_client.get(), user, nick)->show();
    };
    // This needs the client and the control from BuildControl.
    m_friends = std::make_unique<TFriendList>(*m_client, *m_control, std::move(listDeps));

    // 7. CusID of the login report.
    const std::filesystem::path setup = ProgramPath(kSetupFile);
    if (std::filesystem::exists(setup)) {
        // A negative CusID counts as 0, and 0 means no login report is sent.
        m_cusId = static_cast<uint32_t>(std::max(0, ReadCusID(TIniFile(setup))));
    }

    m_timerHideLPanel = m_timers->CreateTimer([this] { TimerHideLPanelTimer(); });
    m_timerSaveLogintoDB = m_timers->CreateTimer([this] { TimerSaveLogintoDBTimer(); });
    m_timerOnLineUser = m_timers->CreateTimer([this] { TimerOnLineUserTimer(); });
    // Only the online-count timer runs from the start; the other two start during login.
    m_timerOnLineUser->Start(kOnlineCountMs);

    // A newer copy that logs in closes this one's session.
    const qint64 ownId =
        m_deps.ownProcessId < 0 ? QCoreApplication::applicationPid() : m_deps.ownProcessId;
    if (ownId > 0) {
        m_closeOldServer = new TProcessMessageServer(
            [this](uint32_t message, uint32_t, uint32_t) {
                if (message == WM_IM_CLOSE_OLD) {
                    HandleWindowMessage(WM_IM_CLOSE_OLD, 0, 0);
                }
            },
            this);
        // Without the socket, a newer copy cannot close this one; the failure is only logged.
        if (!m_closeOldServer->Listen(ownId)) {
            m_deps.log("IM_MainForm: no local socket for a newer copy");
        }
    }

    // The buttons reach their actions by object name, so those names in BuildActions must stay as
    // they are.
    connect(m_ui->bttnCancelLogin, &QPushButton::clicked, Action("acCacelLoging"),
            &QAction::trigger);
    connect(m_ui->btnSet, &QToolButton::clicked, Action("acUserSetting"), &QAction::trigger);
    connect(m_ui->btnSearch, &QToolButton::clicked, Action("acSearchFriend"), &QAction::trigger);
    connect(m_ui->btnStateSet, &QToolButton::clicked, this, &TIM_MainForm::btnStateSetClick);
}

TIM_MainForm::~TIM_MainForm() {
    // Timers go first, so no callback runs into members that are being torn down.
    m_timerHideLPanel.reset();
    m_timerSaveLogintoDB.reset();
    m_timerOnLineUser.reset();
    // Windows that hold the connection go before it.
    delete m_roomInvite.data();
    delete m_search.data();
    // The friend list holds references to the client and the control, so it goes before the
    // client; the shared resources go last.
    m_friends.reset();
    m_client.reset();
    m_publicForm.reset();
}

void TIM_MainForm::BuildActions() {
    // Each action is a direct child of this window with an object name, which is how Action()
    // finds it.
    const auto make = [this](const char* name, const QString& text) {
        auto* action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    QAction* viewInfo = make("acViewUserInfo", QStringLiteral("查看资料"));
    QAction* history = make("acViewChatHistory", QStringLiteral("聊天记录"));
    QAction* block = make("acJoinBlackGroup", QStringLiteral("加入黑名单"));
    QAction* deleteFriend = make("acDeleteFriend", QStringLiteral("从该组删除"));
    // This action is used in both the friend menu and the group menu.
    m_acItemMode = make("acItemMode", QStringLiteral("显示小头像"));
    QAction* newGroup = make("acNewGroup", QStringLiteral("创建新组"));
    m_acDelGroup = make("acDelGroup", QStringLiteral("删除组"));
    m_acChangeGroupName = make("acChangeGroupName", QStringLiteral("更改组名"));
    m_acOSOnline = make("acOSOnline", QStringLiteral("上线"));
    m_acOSLeave = make("acOSLeave", QStringLiteral("离开"));
    m_acOSHide = make("acOSHide", QStringLiteral("隐身"));
    QAction* setting = make("acUserSetting", QStringLiteral("个人设置"));
    QAction* exitItem = make("miExit", QStringLiteral("退出"));
    QAction* search = make("acSearchFriend", QStringLiteral("查找好友"));
    QAction* cancel = make("acCacelLoging", QStringLiteral("取消登陆"));

    m_ppFriends = new QMenu(this);
    m_ppFriends->setObjectName(QStringLiteral("ppFriends"));
    m_ppFriends->addActions({viewInfo, history, block});
    m_ppFriends->addSeparator();
    m_ppFriends->addAction(deleteFriend);
    m_ppFriends->addSeparator();
    m_ppFriends->addAction(m_acItemMode);

    m_ppGroup = new QMenu(this);
    m_ppGroup->setObjectName(QStringLiteral("ppGroup"));
    m_ppGroup->addActions({m_acItemMode, newGroup, m_acDelGroup, m_acChangeGroupName});
    connect(m_ppGroup, &QMenu::aboutToShow, this, &TIM_MainForm::ppGroupPopup);

    m_ppOnlineState = new QMenu(this);
    m_ppOnlineState->setObjectName(QStringLiteral("ppOnlineState"));
    m_ppOnlineState->addActions({m_acOSOnline, m_acOSLeave, m_acOSHide});
    m_ppOnlineState->addSeparator();
    m_ppOnlineState->addActions({setting, exitItem});

    const std::pair<QAction*, uint8_t> states[] = {
        {m_acOSOnline, kIMStateOnline}, {m_acOSLeave, kIMStateAway}, {m_acOSHide, kIMStateHidden}};
    for (const auto& [action, state] : states) {
        action->setCheckable(true);
        connect(action, &QAction::triggered, this,
                [this, state = state] { acSetOnlineStateExecute(state); });
    }
    connect(viewInfo, &QAction::triggered, this, &TIM_MainForm::acViewUserInfoExecute);
    connect(history, &QAction::triggered, this, &TIM_MainForm::acViewChatHistoryExecute);
    connect(block, &QAction::triggered, this, &TIM_MainForm::acJoinBlackGroupExecute);
    connect(deleteFriend, &QAction::triggered, this, &TIM_MainForm::acDeleteFriendExecute);
    connect(m_acItemMode, &QAction::triggered, this, &TIM_MainForm::acItemModeExecute);
    connect(newGroup, &QAction::triggered, this, &TIM_MainForm::acNewGroupExecute);
    connect(m_acDelGroup, &QAction::triggered, this, &TIM_MainForm::acDelGroupExecute);
    connect(m_acChangeGroupName, &QAction::triggered, this,
            &TIM_MainForm::acChangeGroupNameExecute);
    connect(setting, &QAction::triggered, this, &TIM_MainForm::acUserSettingExecute);
    connect(search, &QAction::triggered, this, &TIM_MainForm::acSearchFriendExecute);
    connect(cancel, &QAction::triggered, this, &TIM_MainForm::CancelLogin);
    connect(exitItem, &QAction::triggered, this, [this] {
        // WM_CLOSE to the hall window.
        QWidget* hall = qobject_cast<QWidget*>(m_hallWindow.data());
        QWidget* target = hall != nullptr ? hall : this;
        // The close is queued, so it runs from the event loop after the menu has finished.
        QMetaObject::invokeMethod(target, &QWidget::close, Qt::QueuedConnection);
    });
}

void TIM_MainForm::BuildControl() {
    TZuuDeps zuu;
    zuu.timers = m_timers;
    zuu.clock = &m_clock;
    // The control sets its own height; the scroll box only gives it the width.
    m_control = new TItemListGroup(nullptr, zuu);
    m_control->setObjectName(QStringLiteral("FriendList"));
    m_ui->scbFriends->setWidget(m_control);
    // The filter keeps the control as wide as the viewport; see eventFilter.
    m_ui->scbFriends->viewport()->installEventFilter(this);
    m_control->SetColors(
        FriendListColors(ReadZephaneColors(TIniFile(ProgramPath(kClientSettingFile)))));
    m_control->SetItemMenu(m_ppFriends);
    m_control->SetGroupMenu(m_ppGroup);
    m_control->SetExpandedImage(m_publicForm->imgExpanding);
    m_control->SetCollapsedImage(m_publicForm->imgUnExpanding);
    m_control->SetOnItemDblClick([this](TZuuItem& row) { OpenChatFromRow(row); });
    m_control->SetOnItemDrop(
        [this](TZuuItem& row, int groupId) { m_friends->MoveFriendToGroup(row, groupId); });
    m_control->EndUpdate(true);
}

QAction* TIM_MainForm::Action(const char* name) const {
    // Only direct children are searched, which is where BuildActions puts every action.
    return findChild<QAction*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

bool TIM_MainForm::LoginPanelVisible() const {
    // This uses isHidden, not isVisible, so the answer stays correct while the window itself is
    // hidden during login.
    return !m_ui->pnlLogin->isHidden();
}

TSavedLoginFile TIM_MainForm::SavedLogins() const {
    // The saved id and password MD5 pairs, which decide whether an offline login is allowed.
    return TSavedLoginFile(m_client->DataCenter().SysInfo().Path.imFolder / kSavedLoginFile);
}

int TIM_MainForm::OpenInviteNotices() const {
    // A QPointer clears when its notice is deleted, so only notices still alive are counted.
    return static_cast<int>(std::count_if(m_inviteNotices.begin(), m_inviteNotices.end(),
                                          [](const QPointer<QWidget>& w) { return !w.isNull(); }));
}

ILoginDialog& TIM_MainForm::LoginDialog() {
    if (m_deps.loginDialog != nullptr) {
        return *m_deps.loginDialog;
    }
    // The dialog is made on first use when none was injected, and then kept.
    if (!m_ownLoginDialog) {
        m_ownLoginDialog = std::make_unique<TfrmLogin>();
    }
    return *m_ownLoginDialog;
}

// ---- the login loop ----

void TIM_MainForm::RunLogin(TLoginDone done) {
    // A second call while a login runs is ignored, including its done callback.
    if (m_loginRunning) {
        return;
    }
    m_loginRunning = true;
    m_loginDone = std::move(done);
    // Logs out, then clears the list and closes the invite notices before a new pass.
    Cleanup();
    // A window of its own hides; embedded in the main window its login panel covers it.
    if (isWindow()) {
        hide();
    }
    ILoginDialog& dialog = LoginDialog();
    const TDataCenter& data = m_client->DataCenter();
    dialog.SetRegServer(data.SysInfo().RegServer, data.SysInfo().RegServerPort);
    if (data.UserID() != 0) {
        dialog.SetLastUserID(data.UserID());
    }
    // The dialog may answer after this window is gone; the QPointer turns that answer into
    // nothing.
    QPointer<TIM_MainForm> self(this);
    dialog.Open([self](bool ok) {
        if (self != nullptr) {
            self->OnLoginDialogDone(ok);
        }
    });
}

void TIM_MainForm::AfterLogin(std::function<void()> then) {
    if (!then) {
        return;
    }
    // With no login running, the call runs now. Otherwise it waits for FinishLogin, which drops it
    // on Quit.
    if (!m_loginRunning) {
        then();
        return;
    }
    m_afterLogin.push_back(std::move(then));
}

void TIM_MainForm::OnLoginDialogDone(bool ok) {
    if (!ok) {
        // A cancelled dialog ends the program.
        FinishLogin(TLoginOutcome::Quit);
        return;
    }
    const ILoginDialog& dialog = LoginDialog();
    TDataCenter& data = m_client->DataCenter();
    // The dialog may have changed the server entries.
    data.LoadSettings();
    data.SetUserID(dialog.UserID());
    // Only the MD5 of the password is kept.
    data.SetPasswordMD5(MD5String(dialog.Password().toStdString()));
    m_hiddenLogin = dialog.HiddenLogin();
    // User id 0 is a guest: no password, no login panel and no connection.
    if (data.UserID() == 0) {
        m_ui->lblMyID->setText(QStringLiteral("游客"));
        data.SetPasswordMD5({});
        HideLoginPanel();
        FinishLogin(TLoginOutcome::Guest);
        return;
    }
    // An offline login is allowed only when this id and password MD5 match a saved login.
    data.SetOfflineAllowed(SavedLogins().Matches(data.UserID(), data.PasswordMD5()));
    ShowLoginPanel();
    // Head images are loaded once, on the first login that reaches this point.
    if (!m_headImagesLoaded) {
        LoadHeadImages();
    }
    m_client->Login(m_hiddenLogin);
    QPointer<TIM_MainForm> self(this);
    const bool waiting = m_client->WaitLogin([self](uint8_t state) {
        if (self != nullptr) {
            self->OnLoginWaitDone(state);
        }
    });
    // When the client does not wait, the current state is handled at once, through the same path.
    if (!waiting) {
        OnLoginWaitDone(m_client->State());
    }
}

void TIM_MainForm::OnLoginWaitDone(uint8_t state) {
    TDataCenter& data = m_client->DataCenter();
    bool online = false;
    switch (state) {
        // A client still logging in when the wait ends means the login timed out.
        case kClientLoggingIn:
            LoginBox(this,
                     QStringLiteral("登陆超时，请检查网络是否正常连接，可尝试用其他线路登录!"));
            FinishLogin(TLoginOutcome::Quit);
            return;
        case kClientRefused:
            LoginBox(this, QStringLiteral("登陆失败，请检查号码和密码是否正确!"));
            FinishLogin(TLoginOutcome::Quit);
            // The new copy closes this one's window once its own login is accepted.
            m_deps.startNewCopy({QString::number(QCoreApplication::applicationPid())});
            return;
        case kClientOnline:
            online = true;
            AcceptedLogin();
            break;
        case kClientCancelled:
            // A cancelled login goes on offline only when offline logins are allowed. Any state
            // not named here also goes on offline.
            if (!data.OfflineAllowed()) {
                FinishLogin(TLoginOutcome::Quit);
                return;
            }
            break;
        default:
            break;
    }
    const uint32_t own = data.UserID();
    if (!online) {
        // Offline, the own user comes from the local store and is marked offline.
        data.OpenUser();
        auto guard = data.Guard();
        if (TUserRecord* record = data.PeekUser(own)) {
            record->state[0] = kIMStateOffline;
        }
    }
    {
        auto guard = data.Guard();
        const TUserRecord* record = data.PeekUser(own);
        // The login ring setting is read from the own record on both paths; no record means the
        // ring is not disabled.
        data.SetDisableLoginRing(record != nullptr && record->detail.DisableLoginRing());
    }
    // Users who come online within kNoFlashAfterLoginMs of this tick do not flash.
    m_listStart = m_clock.Now();
    m_friends->SetListStartTick(m_listStart);
    OnUserChanged(own, kUserChangedState);
    // The stored list mode wins. For example, stored mode 1 with tag 0 makes the toggle switch to
    // 1.
    if (data.ListMode() != m_itemModeTag) {
        acItemModeExecute();
    }
    if (!online) {
        // Only the offline path rebuilds the list here.
        RebuildFriendList();
    }
    m_listBuilt = m_clock.Now();
    // The panel hides once kLoginPanelLingerMs have passed after the last user change; see
    // TimerHideLPanelTimer.
    m_timerHideLPanel->Start(kHideLoginPanelMs);
    FinishLogin(online ? TLoginOutcome::Online : TLoginOutcome::Offline);
}

void TIM_MainForm::AcceptedLogin() {
    TDataCenter& data = m_client->DataCenter();
    // The login report is sent once, after kLoginReportMs, and only when there is a CusID.
    if (m_cusId > 0) {
        m_timerSaveLogintoDB->Start(kLoginReportMs);
    }
    HideLoginPanel();
    if (m_previousCopy != 0) {
        m_deps.closeOldCopy(m_previousCopy);
    }
    // A login that matched a saved one is not written again.
    if (!data.OfflineAllowed() && !SavedLogins().Save(data.UserID(), data.PasswordMD5())) {
        m_deps.log("IM_MainForm: the saved logins could not be written");
    }
    m_experience = m_client->ExperienceAccount();
    m_expiry = m_client->ExpiryDate();
    if (m_experience) {
        ShowChargeTip();
    }
}

void TIM_MainForm::ShowChargeTip() {
    if (m_chargeTip == nullptr) {
        m_chargeTip = new TfmChargeTip(this);
    }
    // The tip compares the injected time, or the current time, with the expiry date.
    m_chargeTip->SetExpiry(m_deps.now ? m_deps.now() : DateTimeNow(), m_expiry);
    if (m_deps.showChargeTip) {
        m_deps.showChargeTip(*m_chargeTip);
    } else {
        // The tip is modal unless a show function was injected.
        m_chargeTip->exec();
    }
}

void TIM_MainForm::FinishLogin(TLoginOutcome outcome) {
    m_loginRunning = false;
    // All login state is cleared before any callback runs, so a callback may start the next login.
    TLoginDone done = std::exchange(m_loginDone, {});
    std::vector<std::function<void()>> after = std::exchange(m_afterLogin, {});
    if (outcome == TLoginOutcome::Quit) {
        HideLoginPanel();
        // Quit drops the deferred calls and ends the event loop.
        m_deps.quit();
    } else {
        for (const auto& then : after) {
            then();
        }
    }
    if (done) {
        // The done callback gets every outcome, Quit included.
        done(outcome);
    }
}

void TIM_MainForm::CancelLogin() {
    m_client->CancelLogin();
}

void TIM_MainForm::Cleanup() {
    m_client->Logout();
    m_client->DataCenter().CloseUser();
    m_control->Clear();
    for (const QPointer<QWidget>& notice : m_inviteNotices) {
        if (notice != nullptr) {
            notice->close();
        }
    }
    m_inviteNotices.clear();
}

void TIM_MainForm::ShowLoginPanel() {
    m_ui->pnlLogin->setGeometry(rect());
    m_ui->pnlLogin->show();
    // The panel is raised over the friend list it covers.
    m_ui->pnlLogin->raise();
}

void TIM_MainForm::HideLoginPanel() {
    m_ui->pnlLogin->hide();
}

void TIM_MainForm::PostEnterRoom(uint32_t roomId) {
    // With no hall window, or with this window standing in as the hall, there is no room to enter.
    if (m_hallWindow == nullptr || m_hallWindow == this) {
        return;
    }
    PostWindowMessage(m_hallWindow, WM_HALL_ENTER_ROOM, roomId, 0);
}

void TIM_MainForm::OnDBNotice(const TDBOpenNotice& notice) {
    const QString text = Q(DBNoticeText(notice));
    // Told from the event loop: the store is opened inside a packet handler.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            ShowMessageBox({this, kInfoCaption, text, TMsgButtons::Ok, TMsgIcon::Warning});
        },
        Qt::QueuedConnection);
}

// ---- the friend list ----

void TIM_MainForm::LoadHeadImages() {
    m_publicForm->LoadHeadImages(m_programFolder);
    m_control->SetBigImages(&m_publicForm->BHeadImages);
    m_control->SetSmallImages(&m_publicForm->MHeadImages);
    m_control->SetNABitmap(m_publicForm->imgNA);
    m_control->SetExpandedImage(m_publicForm->imgExpanding);
    m_control->SetCollapsedImage(m_publicForm->imgUnExpanding);
    // The trailing empty part leaves a separator at the end, so "emotion.ini" can be appended
    // straight to the folder.
    const QString emotion = Q((m_programFolder / "Emotion" / "").string());
    // The table is made only when the folder has none yet.
    if (!QFileInfo::exists(emotion + QStringLiteral("emotion.ini"))) {
        EmotionMaker().MakeEmotionIni(emotion);
    }
    // The chat editors recognise emoticon pictures by this table, and the chat windows show the
    // codes of received lines from this folder.
    TEmotionRes& emotions = m_publicForm->EmotionRes();
    emotions.emotions = ReadEmotionIni(emotion);
    emotions.folder = emotion;
    m_headImagesLoaded = true;
}

void TIM_MainForm::RebuildFriendList() {
    m_friends->RebuildFriendList();
}

void TIM_MainForm::OnUserSettingChanged() {
    RebuildFriendList();
}

IClientForm* TIM_MainForm::OpenChatForm(uint32_t userId) {
    if (!m_deps.windows.chatForm) {
        return nullptr;
    }
    return m_deps.windows.chatForm(*m_client, userId);
}

void TIM_MainForm::OpenChatFromRow(TZuuItem& row) {
    IClientForm* form = m_client->FormMng().FindChatForm(row.Data);
    if (form == nullptr) {
        form = OpenChatForm(row.Data);
    }
    if (form != nullptr) {
        form->ShowForm(false);
    }
}

void TIM_MainForm::OnUserChanged(uint32_t userId, int kind) {
    // The login panel hides a while after the last change.
    m_listBuilt = m_clock.Now();
    // True means a friend's row handled the change; false means it concerns the own user, whose
    // header changes.
    if (m_friends->OnUserChanged(userId, kind)) {
        return;
    }
    UpdateOwnHeader(kind);
}

void TIM_MainForm::UpdateOwnHeader(int kind) {
    TDataCenter& data = m_client->DataCenter();
    const uint32_t own = data.UserID();
    {
        auto guard = data.Guard();
        const TUserRecord* record = data.FindUser(own);
        if (record == nullptr) {
            return;
        }
        // The header text is the nickname with the number in brackets, such as "nick(12345)".
        const QString text = Q(record->detail.NickName(own)) + u'(' + QString::number(own) + u')';
        m_ui->lblMyID->setText(text);
        m_ui->lblMyID->setToolTip(text);
        // Information changes reload the level, points and coins; state changes only move the menu
        // checks. The face is redrawn for both.
        if (kind == kUserChangedInfo) {
            // The level is an index into the level image list; a missing or non-numeric value
            // shows item 0.
            m_ownLevel = NumberOrZero(record->detail.Value(kDetailUserGroup));
            if (PublicForm != nullptr) {
                const TImageList& levels = PublicForm->imglstUserGroup;
                m_ui->imgUserGroup->setFixedSize(levels.Width(), levels.Height());
                DrawImageListItem(m_ui->imgUserGroup, levels, m_ownLevel);
            }
            m_ui->lblUserTick->setText(Q(record->detail.Value(kDetailUserTick)));
            m_ui->lblJingBi->setText(Q(record->detail.Value(kDetailUserMoney)));
        } else if (kind == kUserChangedState) {
            CheckOwnState(record->state[0]);
        }
        DrawOwnFace();
    }
    // The message is sent after the guard has been released.
    SendRefreshUser();
}

void TIM_MainForm::DrawOwnFace() {
    TDataCenter& data = m_client->DataCenter();
    auto guard = data.Guard();
    const TUserRecord* record = data.PeekUser(data.UserID());
    if (record == nullptr) {
        return;
    }
    QImage face(m_ui->imgMyFace->size(), QImage::Format_ARGB32);
    face.fill(Qt::transparent);
    m_publicForm->DrawHead(record->detail.FaceIndex(), face, record->state[0], kHeadStretch);
    m_ui->imgMyFace->setPixmap(QPixmap::fromImage(face));
}

void TIM_MainForm::SendRefreshUser() {
    if (m_hallWindow == nullptr || m_hallWindow == this) {
        return;
    }
    // Sent, not posted: the main window copies the header before this goes on.
    TWindowMessageEvent refresh(WM_HALL_REFRESH_USER, 0, 0);
    QCoreApplication::sendEvent(m_hallWindow, &refresh);
}

void TIM_MainForm::SpeedButton2Click() {
    m_deps.popupMenu(*m_ppOnlineState);
}

// ---- actions and menus ----

TZuuItem* TIM_MainForm::SelectedRow() const {
    return m_control->SelectedItem();
}

int TIM_MainForm::MenuGroupId() const {
    const auto* header = qobject_cast<const TItemListGroupHeader*>(m_control->MenuSource());
    // Returns -1 when the menu was not opened on a group header.
    return header != nullptr ? header->GroupId() : -1;
}

void TIM_MainForm::ppGroupPopup() {
    // Only custom groups are deleted or renamed; a row's blank area names no group.
    const bool custom = MenuGroupId() >= kFirstRenamableGroup;
    m_acDelGroup->setVisible(custom);
    m_acChangeGroupName->setVisible(custom);
}

std::optional<QString> TIM_MainForm::Input(const QString& caption, const QString& prompt,
                                           const QString& text) {
    // An injected input box replaces the Qt dialog.
    if (m_deps.inputBox) {
        return m_deps.inputBox(caption, prompt, text);
    }
    bool ok = false;
    const QString answer =
        QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, text, &ok);
    // Cancel gives no value, while an empty answer is still a value.
    if (!ok) {
        return std::nullopt;
    }
    return answer;
}

void TIM_MainForm::CheckOwnState(uint8_t state) {
    // Offline and any other state leave all three actions unchecked.
    m_acOSOnline->setChecked(state == kIMStateOnline);
    m_acOSLeave->setChecked(state == kIMStateAway);
    m_acOSHide->setChecked(state == kIMStateHidden);
}

void TIM_MainForm::acSetOnlineStateExecute(uint8_t state) {
    m_client->SetOnlineState(state);
    // The checks follow the own state, also when nothing changed (offline: none is checked).
    TDataCenter& data = m_client->DataCenter();
    auto guard = data.Guard();
    const TUserRecord* own = data.PeekUser(data.UserID());
    CheckOwnState(own != nullptr && m_client->Online() ? own->state[0] : kIMStateOffline);
}

void TIM_MainForm::SetItemMode(int tag) {
    m_itemModeTag = tag;
    // Tag 0 shows big rows, so the action offers small ones, and tag 1 the other way round.
    m_acItemMode->setText(tag == 0 ? QStringLiteral("显示小头像") : QStringLiteral("显示大头像"));
    m_friends->SetListMode(tag);
}

void TIM_MainForm::acItemModeExecute() {
    // Switches between 0 and 1.
    SetItemMode(m_itemModeTag == 0 ? 1 : 0);
}

void TIM_MainForm::acNewGroupExecute() {
    if (!m_client->Online()) {
        return;
    }
    const std::optional<QString> name =
        Input(QStringLiteral("添加新组"), QStringLiteral("请输入将要添加的组的名称："),
              QStringLiteral("未命名"));
    if (name) {
        // A name the store refuses fails without a message here.
        m_friends->NewGroup(name->toStdString());
    }
}

void TIM_MainForm::acDelGroupExecute() {
    const int id = MenuGroupId();
    if (id < 0) {
        return;
    }
    // The message box asks the user to make sure the group has no members.
    if (!m_friends->DeleteGroup(id)) {
        ShowMessageBox({this, kInfoCaption, QStringLiteral("删除组失败，请确认该组无任何组成员。"),
                        TMsgButtons::Ok, TMsgIcon::Information});
    }
}

void TIM_MainForm::acChangeGroupNameExecute() {
    const int id = MenuGroupId();
    if (id < 0) {
        return;
    }
    QString current;
    {
        TDataCenter& data = m_client->DataCenter();
        // The current name is read under the guard, and the guard is released before the modal
        // input box.
        auto guard = data.Guard();
        const TUserGroup* group = data.FindGroup(id);
        if (group == nullptr) {
            return;
        }
        current = Q(group->name);
    }
    const std::optional<QString> name =
        Input(QStringLiteral("更改组名称"), QStringLiteral("请输入组的新名称："), current);
    if (name) {
        m_friends->RenameGroup(id, name->toStdString());
    }
}

void TIM_MainForm::acDeleteFriendExecute() {
    if (TZuuItem* row = SelectedRow()) {
        m_friends->DeleteFriend(*row);
    }
}

void TIM_MainForm::acJoinBlackGroupExecute() {
    if (TZuuItem* row = SelectedRow()) {
        m_friends->MoveFriendToGroup(*row, kGroupBlocked);
    }
}

void TIM_MainForm::acViewUserInfoExecute() {
    if (TZuuItem* row = SelectedRow()) {
        m_client->ShowUserInfo(row->Data);
    }
}

void TIM_MainForm::acViewChatHistoryExecute() {
    if (TZuuItem* row = SelectedRow()) {
        m_client->ShowChatHistory(row->Data);
    }
}

std::filesystem::path TIM_MainForm::CityListFile() const {
    return m_client->DataCenter().SysInfo().Path.imFolder / "CityList.oskel";
}

void TIM_MainForm::acSearchFriendExecute() {
    if (!m_client->Online() || !m_deps.windows.searchForm) {
        return;
    }
    // Only one search window is open at a time; a second request brings it to the front.
    if (m_search != nullptr) {
        m_search->raise();
        m_search->activateWindow();
        return;
    }
    QDialog* search = m_deps.windows.searchForm(this, *m_client, CityListFile());
    if (search == nullptr) {
        return;
    }
    m_search = search;
    search->exec();
}

void TIM_MainForm::acUserSettingExecute() {
    if (!m_deps.windows.userSetting) {
        return;
    }
    {
        TDataCenter& data = m_client->DataCenter();
        auto guard = data.Guard();
        // The settings window needs the own user's record.
        if (data.PeekUser(data.UserID()) == nullptr) {
            return;
        }
    }
    m_deps.windows.userSetting(this, *m_client, CityListFile());
}

// ---- timers ----

void TIM_MainForm::TimerHideLPanelTimer() {
    // Each user change moves m_listBuilt forward, so the panel stays up while changes keep
    // arriving.
    if (m_clock.Now() - m_listBuilt > kLoginPanelLingerMs) {
        m_timerHideLPanel->Stop();
        HideLoginPanel();
    }
}

void TIM_MainForm::TimerSaveLogintoDBTimer() {
    // The timer is stopped first, so the report is sent only once.
    m_timerSaveLogintoDB->Stop();
    if (m_cusId > 0) {
        m_client->SendLoginReport(m_cusId, TCommonFun::GetMacAddress(), TNetInfo::GetLocalIP());
    }
}

void TIM_MainForm::TimerOnLineUserTimer() {
    if (!m_client->Online()) {
        return;
    }
    m_ui->lblOnLineUser->setText(QStringLiteral("在线:") +
                                 QString::number(m_client->OnlineCount()));
    if (m_hallWindow != nullptr && m_hallWindow != this) {
        // The hall window is also told about the new count on each tick.
        PostWindowMessage(m_hallWindow, WM_HALL_REFRESH_USER);
    }
}

// ---- window messages ----

bool TIM_MainForm::event(QEvent* event) {
    // Window messages arrive as TWindowMessageEvent and are always consumed here.
    if (event->type() == TWindowMessageEvent::EventType()) {
        const auto* m = static_cast<TWindowMessageEvent*>(event);
        HandleWindowMessage(m->Message(), m->WParam(), m->LParam());
        return true;
    }
    return TMainClientForm::event(event);
}

void TIM_MainForm::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_IM_CLOSE_OLD:
            close();
            return;
        case WM_IM_ROOM_INVITE:
            // wParam is the room and lParam the inviter, as OnInvite posts them.
            OnRoomInvite(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
            return;
        case WM_INVITE_FRIENDS:
            OnInviteFriends(static_cast<uint32_t>(wParam));
            return;
        case WM_OPEN_SEARCH:
            OnOpenSearch();
            return;
        case WM_ADD_FRIEND:
            // wParam is the user to add, and lParam the own user id the sender means.
            OnAddFriendFromRoom(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
            return;
        default:
            return;
    }
}

void TIM_MainForm::closeEvent(QCloseEvent* event) {
    // Closing logs out and closes the invite notices.
    Cleanup();
    TMainClientForm::closeEvent(event);
}

void TIM_MainForm::keyPressEvent(QKeyEvent* event) {
    // A pane of the main window, not a dialog of its own: Escape closes nothing here.
    if (event->matches(QKeySequence::Cancel)) {
        event->ignore();
        return;
    }
    TMainClientForm::keyPressEvent(event);
}

bool TIM_MainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->scbFriends->viewport() && event->type() == QEvent::Resize) {
        // Only the width follows the viewport; the control keeps its own height.
        m_control->resize(m_ui->scbFriends->viewport()->width(), m_control->height());
    }
    return TMainClientForm::eventFilter(watched, event);
}

void TIM_MainForm::resizeEvent(QResizeEvent* event) {
    TMainClientForm::resizeEvent(event);
    // The login panel keeps covering the whole window.
    m_ui->pnlLogin->setGeometry(rect());
}

void TIM_MainForm::OnRoomInvite(uint32_t roomId, uint32_t inviterId) {
    if (!m_client->Online()) {
        return;
    }
    TDataCenter& data = m_client->DataCenter();
    {
        auto guard = data.Guard();
        // Invites from users the store does not know are dropped.
        if (data.FindUser(inviterId) == nullptr) {
            return;
        }
    }
    auto* notice = new TfrmRoomInviteMsg(this, roomId, inviterId, Q(data.GetNickName(inviterId)),
                                         [this](uint32_t room) { PostEnterRoom(room); });
    m_inviteNotices.emplace_back(notice);
    // Notices that are already deleted are pruned each time a new one arrives.
    std::erase_if(m_inviteNotices, [](const QPointer<QWidget>& w) { return w.isNull(); });
    notice->show();
    // Asks for the user's attention on the new notice.
    QApplication::alert(notice);
}

void TIM_MainForm::OnInviteFriends(uint32_t roomId) {
    if (!m_client->Online()) {
        return;
    }
    // Only one invite window is open at a time; a second request brings it to the front.
    if (m_roomInvite != nullptr) {
        m_roomInvite->raise();
        m_roomInvite->activateWindow();
        return;
    }
    m_roomInvite = new TfrmRoomInvite(*m_client, roomId);
    m_roomInvite->show();
}

void TIM_MainForm::OnOpenSearch() {
    if (!m_client->Online()) {
        return;
    }
    acSearchFriendExecute();
}

void TIM_MainForm::OnAddFriendFromRoom(uint32_t userId, uint32_t ownId) {
    TDataCenter& data = m_client->DataCenter();
    // The request is handled only for the user logged in now; a message meant for another login is
    // ignored.
    if (!m_client->Online() || ownId != data.UserID()) {
        return;
    }
    {
        auto guard = data.Guard();
        const TUserRecord* record = data.FindUser(userId);
        // A user with validate type 2 refuses every friend request, so none is sent.
        if (record != nullptr && record->detail.ValidateType() == 2) {
            // The guard is unlocked before the modal box, so the store is not held while the box
            // waits.
            guard.unlock();
            ShowMessageBox({this, kInfoCaption, QStringLiteral("该用户拒绝任何人添加为好友"),
                            TMsgButtons::Ok, TMsgIcon::Information});
            return;
        }
    }
    m_client->AddFriend(userId, "");
}

// ---- notifications ----

void TIM_MainForm::OnChatMessage(uint32_t senderId, const std::string& message,
                                 const TChatFont& font, TDateTime time) {
    if (m_client->FormMng().FindChatForm(senderId) != nullptr) {
        return; // that window has the line from the broadcast itself
    }
    // A new chat window is opened and handed the line itself.
    IClientForm* form = OpenChatForm(senderId);
    if (form == nullptr) {
        return;
    }
    form->ShowForm(false);
    if (IProcessorForm* processor = form->Processor()) {
        processor->OnChatMessage(senderId, message, font, time);
    }
}

void TIM_MainForm::OnInvite(const TIMInvite& invite) {
    if (invite.type == 2) {
        // The room id is read with GetU32 from the start of the parameters, then posted to this
        // window so that OnRoomInvite handles it.
        const uint32_t roomId = GetU32(invite.params.data());
        PostWindowMessage(this, WM_IM_ROOM_INVITE, roomId, invite.fromId);
        return;
    }
    TDataCenter& data = m_client->DataCenter();
    bool refuse = false;
    {
        auto guard = data.Guard();
        const TUserRecord* own = data.PeekUser(data.UserID());
        // An own user who disables one-to-one chat refuses every other invite at once.
        refuse = own != nullptr && own->detail.Disable1v1();
    }
    if (refuse) {
        m_client->AnsInvite(invite.fromId, invite.type, false);
        return;
    }
    // If a chat window for the sender is already open, nothing more happens here.
    if (m_client->FormMng().FindChatForm(invite.fromId) != nullptr) {
        return;
    }
    IClientForm* form = OpenChatForm(invite.fromId);
    if (form == nullptr) {
        return;
    }
    form->ShowForm(false);
    if (IProcessorForm* processor = form->Processor()) {
        processor->OnInvite(invite);
    }
}

void TIM_MainForm::OnAddFriendRequest(const TIMAddFriend& request) {
    auto* form = new TAddFrienValidateForm(this, m_client.get(), request.userId,
                                           Q(m_client->DataCenter().GetNickName(request.userId)),
                                           Q(request.message));
    form->show();
}

void TIM_MainForm::OnAddFriendAnswer(const TIMAddFriendAns& answer) {
    QString title;
    // Result 0 is a refusal, 1 an acceptance and 2 the server's approval; other results show
    // nothing.
    switch (answer.result) {
        case 0:
            title = QStringLiteral("%1拒绝了您加为好友的请求，下面是附加消息：");
            break;
        case 1:
            title = QStringLiteral("%1接受了您加为好友的请求，下面是附加消息：");
            break;
        case 2:
            title = QStringLiteral("服务器已经通过了您添加%1为好友的请求。");
            break;
        default:
            return;
    }
    auto* form = new TSysMessageForm(this);
    // %1 is replaced by the user's number.
    form->SetMessage(title.arg(answer.userId), Q(answer.reply));
    form->ShowInFront();
}

void TIM_MainForm::OnServerNotice(const TIMServerNotice& notice) {
    m_deps.showSysMessage(Q(notice.text));
}

// ---- IMessenger ----

uint32_t TIM_MainForm::UserID() const {
    return m_client->DataCenter().UserID();
}

std::string TIM_MainForm::PasswordMD5() const {
    return m_client->DataCenter().PasswordMD5();
}

uint8_t TIM_MainForm::DisableLoginRing() const {
    return m_client->DataCenter().DisableLoginRing() ? 1 : 0;
}

TMessengerHeader TIM_MainForm::Header() const {
    // Copied from the header widgets, so it shows exactly what the pane shows.
    TMessengerHeader header;
    header.face = m_ui->imgMyFace->pixmap();
    header.level = m_ui->imgUserGroup->pixmap();
    header.points = m_ui->lblUserTick->text();
    header.coins = m_ui->lblJingBi->text();
    header.userNumber = m_ui->lblMyID->text();
    return header;
}

QDateTime TIM_MainForm::ExpiryDate() const {
    return DateTimeToQt(m_expiry);
}

int32_t TIM_MainForm::UserLevel() const {
    return m_client->UserLevel();
}

void TIM_MainForm::SetPasswordMD5(const std::string& digest) {
    m_client->DataCenter().SetPasswordMD5(digest);
}

void TIM_MainForm::OpenAVChat(uint32_t userId) {
    // Reuses an open chat window or opens a new one, then starts the audio and video chat in it
    // when that factory is set.
    IClientForm* form = m_client->FormMng().FindChatForm(userId);
    if (form == nullptr) {
        form = OpenChatForm(userId);
    }
    if (form == nullptr) {
        return;
    }
    form->ShowForm(false);
    if (m_deps.windows.startAVChat) {
        m_deps.windows.startAVChat(*form);
    }
}

void TIM_MainForm::ShowUserInfo(uint32_t userId) {
    m_client->ShowUserInfo(userId);
}

void TIM_MainForm::RunUserSetting() {
    acUserSettingExecute();
}
