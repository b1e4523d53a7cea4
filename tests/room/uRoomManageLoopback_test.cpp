/*
 * Drives owner-side management end to end through real room windows. SetUp writes the emotion
 * config, loads branding, installs the global public form and fills the fake server with the room,
 * a permission row, two accounts and the member's head picture. Enter builds a TClient whose
 * window is wired to fakes through TFormBigRoomEnv, logs it in, moves its login tick and asks for
 * users and the mic order. Answers arrive on socket threads, so after each menu action the test
 * pumps the Qt event loop with PumpUntil until the result shows in a pane, a list, a message box
 * or a system message.
 */
#include "common/uFileOpt.h"
#include "common/uProgramFolder.h"
#include "platform/uMessageBox.h"
#include "room/uFormBigRoom.h"
#include "room/uRoomBits.h"
#include "room/uRoomManageActions.h"
#include "room/uRoomUserList.h"
#include "room/uRoomUserMenu.h"
#include "support/qt/uMessageSink.h"
#include "support/qt/uRecordedBoxes.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uFakeRoomServer.h"
#include "support/uTempHome.h"
#include "zephane/uBranding.h"
#include "zephane/uPublicForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Two room windows on their real connections (UDP endpoint, message layer, queue and threads)
// in one room of the fake room server on 127.0.0.1: the owner manages the other user through
// the user menu and the management menu. Panes, media and the main window are recording fakes;
// the windows' own timers are moved by hand.

namespace {

using namespace std::chrono_literals;
using TAccount = TFakeRoomServer::TAccount;

// The owner id also becomes the room's ownerId in SetUp; the member id is the user the owner acts
// on.
constexpr uint32_t kOwner = 5000;
constexpr uint32_t kMember = 6000;
constexpr uint32_t kRoomId = 1000;
// The same digest is stored for each account and sent as every client's PasswordMD5, so both
// logins match.
const char* const kDigest = "00112233445566778899AABBCCDDEEFF";

// Folds SetRight over the listed numbers, starting from 0; an empty list gives 0.
uint32_t Rights(std::initializer_list<int> numbers) {
    uint32_t rights = 0;
    for (const int n : numbers) {
        rights = SetRight(rights, n, true);
    }
    return rights;
}

// One client: a room window and the fakes around it.
struct TClient {
    TFakeRoomHost host;
    TFakeTimerSource timers;
    // Declared after timers so the clock is built on a timer source that already exists.
    TSourceClock clock{timers};
    TFakeServicePage city;
    std::vector<std::string> mediaCalls;
    std::vector<std::string> sysMessages;
    std::vector<std::string> popups;
    TMessageSink hall;
    // Declared last, so it is destroyed first among the members, before the fakes its lambdas
    // point into; TearDown also resets it explicitly.
    std::unique_ptr<TFormBigRoom> window;

    // The cast holds because makePane in Enter creates only TRecordingPane objects.
    TRecordingPane& Pane(TRoomPaneId id) { return static_cast<TRecordingPane&>(window->Pane(id)); }
    // Finds a child of the window by object name; a miss is reported with that name and yields
    // nullptr.
    template <class T> T* Get(const char* name) {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QAction* Act(const char* name) { return Get<QAction>(name); }
    TRoomUserList* List(const char* name) { return Get<TRoomUserList>(name); }
};

class ManageLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The config has to be in the temporary home before any window is made.
        home.Write("Emotion/EmConfig.Ini",
                   "[SysEmotion]\r\nCount=1\r\nStartId=0\r\nEndId=89\r\n[VipEmotion]\r\nCount=2\r\n"
                   "StartId=200\r\nEndId=409\r\n");
        BrandIndex = 1;
        LoadBrandingConfig(1);
        // The fixture owns the form and the global PublicForm only points at it; TearDown clears
        // the pointer before freeing the form.
        publicForm = std::make_unique<TPublicForm>();
        PublicForm = publicForm.get();
        // A zero port stops the test before any client tries to connect.
        ASSERT_NE(server.Port(), 0);
        TFakeRoomServer::TRoom room;
        room.roomId = kRoomId;
        room.ownerId = kOwner;
        server.SetRoom(room);
        // The owner (level 3) may do every action to a user of group 7.
        uint32_t actions = 0;
        // Rights 1 to 9 are folded into one value and written as a signed decimal into both action
        // columns of the row.
        for (int n = 1; n <= 9; ++n) {
            actions = SetRight(actions, n, true);
        }
        const std::string all = std::to_string(static_cast<int32_t>(actions));
        server.SetPermissionTable("3|7|" + all + "|" + all + "\r\n");
        server.SetPopularity(321);
        server.SetLocation("回环");
        TAccount owner;
        owner.userId = kOwner;
        owner.digest = kDigest;
        owner.group = 7;
        owner.role = 1;
        owner.nick = "房主";
        owner.rights = Rights({5, 7, 9, 10, 11, 22, 27});
        server.AddAccount(owner);
        TAccount member;
        member.userId = kMember;
        member.digest = kDigest;
        member.group = 7;
        member.nick = "成员";
        member.face = 254;
        server.AddAccount(member);
        // The member's own head picture, three pieces long.
        picture.assign(2000, 0x5A);
        picture[0] = 'B';
        picture[1] = 'M';
        server.SetHeadPicture(kMember, picture, 254);
    }

    void TearDown() override {
        // Windows go first, while the server, the fakes and the public form they use still exist.
        for (auto& c : clients) {
            c->window.reset();
        }
        PublicForm = nullptr;
        publicForm.reset();
    }

    TClient& Enter(uint32_t userId) {
        // Each client sits behind its own unique_ptr, so the pointer c captured by the lambdas
        // below stays valid when clients grows.
        auto client = std::make_unique<TClient>();
        TClient* c = client.get();
        clients.push_back(std::move(client));
        c->host.hallIp = TFakeRoomServer::Loopback();
        c->host.hallPort = server.Port();
        TFormBigRoomEnv env;
        env.host = &c->host;
        env.timers = &c->timers;
        env.clock = &c->clock;
        env.makePane = [](QWidget* parent) -> IRoomPane* { return new TRecordingPane(parent); };
        env.makeServicePage = [c](QWidget*) -> IServicePage* { return &c->city; };
        env.makeMedia = [c](TFormBigRoom&) {
            return std::make_unique<TRecordingMedia>(c->mediaCalls);
        };
        env.showSysMessage = [c](const QString& text) {
            c->sysMessages.push_back(text.toStdString());
        };
        // A popup shows the menu: its aboutToShow runs.
        env.popupMenu = [c](QMenu* menu, const QPoint&) {
            // Emitting aboutToShow runs the window's handlers for the menu, whose visible and
            // enabled states the tests read right after.
            c->popups.push_back(menu->objectName().toStdString());
            emit menu->aboutToShow();
        };
        c->window = std::make_unique<TFormBigRoom>(std::move(env));
        // Back-to-hall requests from the window end in LeaveRoom on that same window.
        c->host.onBackToHall = [c] { c->window->LeaveRoom(); };
        TRoomParam p;
        p.UserID = userId;
        p.PasswordMD5 = kDigest;
        p.RoomID = kRoomId;
        p.ServerIP = TFakeRoomServer::Loopback();
        p.ServerPort = server.Port();
        p.Ticket = 0x5EED0001;
        p.RechargeUrl = "http://pay.example/r";
        p.HallWnd = &c->hall;
        c->window->SetRoomParam(p);
        c->window->EnterRoom(false);
        // Login runs on the connection's threads, so the check is pumped until a connection exists
        // and reports LoggedIn.
        EXPECT_TRUE(PumpUntil([c] {
            return c->window->Connection() != nullptr && c->window->Connection()->LoggedIn();
        }));
        // The fake timers move only when advanced by hand; without this step the login tick never
        // runs.
        c->timers.Advance(100); // the login tick sees it
        // What the main window asks after an entry.
        c->window->RequestUsers();
        c->window->RequestMicOrder();
        // Both the entering user and the owner must be known before Enter returns; for the owner
        // these are the same user.
        EXPECT_TRUE(PumpUntil([c, userId] {
            return c->window->Connection()->FindUser(userId) != nullptr &&
                   c->window->Connection()->FindUser(kOwner) != nullptr;
        }));
        return *c;
    }

    // Runs what the sockets' threads hand over until `done`; bounded so a broken build fails
    // instead of hanging.
    template <class F> bool PumpUntil(F done) {
        // Twenty seconds from the first call bounds the whole wait.
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            // processEvents runs queued work and sendPostedEvents delivers what the socket threads
            // posted, so handed-over messages reach the window before done() is checked.
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            // A short sleep keeps the loop from spinning at full speed while the threads work.
            std::this_thread::sleep_for(1ms);
        }
    }

    static bool Has(const TRecordingPane& pane, const std::string& part) {
        return pane.Text().find(part) != std::string::npos;
    }

    // The owner opens the user menu on the member in the user list.
    void OpenMenuOnMember(TClient& owner) {
        // A right-button press on the member's row in lvUsers opens the user menu through
        // popupMenu, which records the menu's name.
        owner.window->UserListPressed(*owner.List("lvUsers"), kMember, Qt::RightButton, QPoint());
        ASSERT_FALSE(owner.popups.empty());
        EXPECT_EQ(owner.popups.back(), "ppUserOpt");
    }

    TTempHome home;
    std::unique_ptr<TPublicForm> publicForm;
    TFakeRoomServer server;
    std::vector<uint8_t> picture;
    std::vector<std::string> boxes;
    // Built after boxes so it records each message box text into a vector that already exists.
    TRecordedBoxes recordedBoxes{boxes};
    std::vector<std::unique_ptr<TClient>> clients;
};

TEST_F(ManageLoopbackTest, OwnerManagesAndKicksTheOtherUser) {
    TClient& owner = Enter(kOwner);
    // The member's picture was listed at the owner's login, asked once and cached.
    const std::filesystem::path cached = ProgramPath("UH\\6000.oskel");
    // The picture comes from the owner's login alone, so the file exists before the member even
    // enters.
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(cached); }));
    TClient& member = Enter(kMember);
    ASSERT_TRUE(PumpUntil([&] { return owner.List("lvUsers")->FindRow(kMember) >= 0; }));
    // The cache holds exactly the 2000 bytes the server was given.
    EXPECT_EQ(ReadFileBytes(cached), std::string(picture.begin(), picture.end()));
    EXPECT_EQ(server.Received(13003).size(), 1u) << "the member finds the picture cached";
    EXPECT_EQ(server.Received(13001).size(), 3u) << "each piece acknowledged";
    EXPECT_EQ(owner.List("lvUsers")->Row(owner.List("lvUsers")->FindRow(kMember))->pictureIndex,
              255)
        << "the cached BMP is the row's picture";

    // Every targeted action must be visible and enabled for the owner on a group-7 member who has
    // no mic or manager state yet.
    OpenMenuOnMember(owner);
    for (QAction* a : {owner.Act("acDropUser"), owner.Act("acDropAndDisableEnter"),
                       owner.Act("acDropAndDisableIP"), owner.Act("acSetTempMng"),
                       owner.Act("acAddMic"), owner.Act("acViewIP"), owner.Act("acDisableSpeak")}) {
        SCOPED_TRACE(a->objectName().toStdString());
        EXPECT_TRUE(a->isVisible() && a->isEnabled());
    }
    EXPECT_FALSE(owner.Act("acUnSetTempMng")->isEnabled()) << "he is no temporary manager yet";
    EXPECT_FALSE(owner.Act("acCancelMic")->isEnabled()) << "he is not in the mic order";
    EXPECT_FALSE(owner.Act("acLocateUser")->isVisible()) << "opened from the user list";
    TRecordingPane& notices = owner.Pane(TRoomPaneId::Private);
    TRecordingPane& publicPane = owner.Pane(TRoomPaneId::Public);

    // The room: lock, popularity.
    emit owner.Get<QMenu>("ppmRoomMng")->aboutToShow();
    // The room menu is not opened through popupMenu, so its aboutToShow is emitted directly before
    // its entries are checked.
    ASSERT_TRUE(owner.Act("acLockRoom")->isVisible() && owner.Act("acGetRoomTick")->isVisible());
    owner.Act("acLockRoom")->trigger();
    // The notice follows the server's answer, and server.Locked() confirms the request reached the
    // server.
    EXPECT_TRUE(PumpUntil([&] { return Has(notices, "当前房间状态为：锁定"); }));
    EXPECT_TRUE(server.Locked());
    owner.Act("acGetRoomTick")->trigger();
    EXPECT_TRUE(PumpUntil([&] { return Has(notices, "房间编号：1000 人气指数：321"); }));

    // His address and place.
    owner.Act("acViewIP")->trigger();
    // The address is masked to 127.0.0.* and the place is the one set with SetLocation.
    EXPECT_TRUE(PumpUntil([&] { return Has(notices, "IP地址: 127.0.0.*  位置:回环"); }));

    // A temporary manager.
    owner.Act("acSetTempMng")->trigger();
    // Success shows in the manager list lvMng, and the public pane carries the promotion line.
    EXPECT_TRUE(PumpUntil([&] { return owner.List("lvMng")->FindRow(kMember) >= 0; }));
    EXPECT_TRUE(Has(publicPane, "提升为临时管理员"));

    // The mic entries, each after the mic order it needs came back.
    TRoomManageActions& manage = owner.window->Manage();
    // AddMicTime and PrepareMic are called on the actions object directly, not through menu
    // entries. inOrder is true when the member's presence in the connection's mic order equals in,
    // so one helper waits for both joining and leaving.
    const auto inOrder = [&](bool in) {
        const auto& order = owner.window->Connection()->MicOrder();
        return std::any_of(order.begin(), order.end(),
                           [](const TRoomMicOrderEntry& e) { return e.userId == kMember; }) == in;
    };
    owner.Act("acAddMic")->trigger();
    EXPECT_TRUE(PumpUntil([&] { return inOrder(true); }));
    manage.AddMicTime();
    // The added time is announced on the public pane, not in the notices pane, so the wait watches
    // that pane.
    EXPECT_TRUE(PumpUntil([&] { return Has(publicPane, "增加麦时180秒"); }));
    manage.PrepareMic();
    EXPECT_TRUE(PumpUntil([&] { return Has(publicPane, "准备接麦"); }));
    // Reopening the menu recomputes its entries; acCancelMic becomes enabled only now that the
    // member is in the order.
    OpenMenuOnMember(owner);
    ASSERT_TRUE(owner.Act("acCancelMic")->isEnabled());
    owner.Act("acCancelMic")->trigger();
    EXPECT_TRUE(PumpUntil([&] { return inOrder(false); }));
    EXPECT_TRUE(Has(publicPane, "取消了"));

    // The member hides himself.
    member.Act("acHide")->trigger();
    // The member's own window hides him, and the confirmation arrives as a message box recorded in
    // boxes.
    EXPECT_TRUE(PumpUntil([&] {
        return std::find(boxes.begin(), boxes.end(), "提示信息: 您已经设置为隐身状态！") !=
               boxes.end();
    }));

    // The kick: a question, then he leaves the room with the notice.
    boxes.clear();
    // boxes was cleared just before, so the kick's question is the only box checked next.
    OpenMenuOnMember(owner);
    owner.Act("acDropUser")->trigger();
    // The question is recorded inside trigger itself, before any pumping.
    EXPECT_EQ(boxes, (std::vector<std::string>{"提示: 确定要将此人请出房间吗？"}));
    EXPECT_TRUE(PumpUntil([&] { return !member.sysMessages.empty(); }));
    // The member's window reports the kick naming the owner and his id.
    EXPECT_EQ(member.sysMessages, (std::vector<std::string>{"您已经被房主(5000)请出房间"}));
    // After the kick the member's window holds no connection.
    EXPECT_EQ(member.window->Connection(), nullptr);
    // The owner's list loses the member once the server reports him gone.
    EXPECT_TRUE(PumpUntil([&] { return owner.List("lvUsers")->FindRow(kMember) < 0; }));
}

} // namespace
