/*
 * Drives the big-room window end to end through fakes. A fake UDP link carries server messages
 * built by TFakeRoomServer, a fake timer source moves time on demand, and recording panes keep the
 * HTML that each chat pane receives. The fixture builds the window with an environment whose
 * callbacks collect system messages, popup menu names and a fixed wall time, and it routes
 * URL-info requests into a string list. Most tests log in with Enter, add users with Arrive, send
 * more messages with Deliver, and then inspect pane lines, sent datagrams, list rows, hall
 * messages and the host log. Make rebuilds the window so that each case in a looped test starts
 * from a fresh window.
 */
#include "common/uByteStream.h"
#include "common/uGbk.h"
#include "common/uPackBuffer.h"
#include "common/uTickClock.h"
#include "common/uZipStream.h"
#include "platform/uMessageBox.h"
#include "platform/uRichTextEdit.h"
#include "room/uFormBigRoom.h"
#include "room/uRoomMessages.h"
#include "room/uRoomRefusals.h"
#include "room/uShowUrlInfo.h"
#include "room/uVChatClientFakes.h"
#include "support/qt/uFakeServicePage.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/qt/uRecordedBoxes.h"
#include "support/qt/uRoomWindowFakes.h"
#include "support/uFakeRoomServer.h"
#include "support/uFakeUdp.h"
#include "support/uManualExecutor.h"
#include "support/uTempHome.h"
#include "zephane/uBranding.h"
#include "zephane/uPublicForm.h"
#include "zephane/uWindowMessages.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using TAccount = TFakeRoomServer::TAccount;
using TRoom = TFakeRoomServer::TRoom;

// 10.0.0.5:6000 is the room server, 10.0.0.6:5000 the hall server.
constexpr uint32_t kServerIp = 0x0500000A;
constexpr uint16_t kServerPort = 6000;
constexpr uint32_t kHallIp = 0x0600000A;
constexpr uint16_t kHallPort = 5000;
// The room number shows up in the room caption as "(1000)" and in the host's "AddHistory 1000"
// entry.
constexpr uint32_t kRoomId = 1000;
// The logged-in user. Links to this user carry id 5000, and lines aimed at this id land in the
// private pane.
constexpr uint32_t kOwnId = 5000;
constexpr uint32_t kTicket = 0x71C40001;
// Appears as the link address in the login-failure URL info and in the upgrade links of the send
// refusals.
const char* const kRecharge = "http://pay.example/recharge.aspx";

// Rights as bits of the 32-bit set (right n is bit 8 (n / 8) + 7 - n % 8).
constexpr uint32_t kRight2 = 0x20;
// Worked through the rule above: right 6 is bit 8*0+7-6 = 1, which is 0x02. Right 2 gives bit 5,
// which is 0x20.
constexpr uint32_t kRight6 = 0x02;
// Right 19 is bit 8*2+7-3 = 20, which is 0x100000. Right 21 is bit 16+7-5 = 18, which is 0x040000.
constexpr uint32_t kRight19 = 0x100000;
constexpr uint32_t kRight21 = 0x040000;
// Right 25 is bit 8*3+7-1 = 30, which is 0x40000000.
constexpr uint32_t kRight25 = 0x40000000;
// Flag byte 0: bit 3 barred from speaking (0x10), bit 4 hidden (0x08).
constexpr uint8_t kBarred = 0x10;
constexpr uint8_t kHidden = 0x08;

// Builds a fake server account. Group 7 is the default, and an empty nick becomes "u" plus the id,
// so User(8) is "u8", the name the expected links use. Every account gets the label that arrival
// lines print after the link.
TAccount User(uint32_t id, uint8_t group = 7, uint32_t rights = 0, std::string nick = "") {
    TAccount a;
    a.userId = id;
    a.group = group;
    a.rights = rights;
    a.nick = nick.empty() ? "u" + std::to_string(id) : nick;
    a.label = "标签";
    return a;
}

// A substring test. Many expectations check only a distinctive part of a long HTML line.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets a fresh temporary home, fresh fakes and a window built by Make. Cases inside one
// test call Make again to start over.
class RoomWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Puts two emoticon ranges in place before Make builds the window: system ids 0 to 89 and
        // VIP ids 200 to 409. EmoticonChoiceNeedsMembership uses 5.gif from the first range and
        // 200.gif from the second.
        home.Write("Emotion/EmConfig.Ini",
                   "[SysEmotion]\r\nCount=1\r\nStartId=0\r\nEndId=89\r\n[VipEmotion]\r\nCount=2\r\n"
                   "StartId=200\r\nEndId=409\r\n");
        // Brand 1 and the recharge address are process-wide settings, and they are set before any
        // window exists.
        BrandIndex = 1;
        LoadBrandingConfig(1);
        RechargeUrl = kRecharge;
        // The fixture owns the public form, and the global PublicForm points at it. TearDown
        // clears the global before it frees the form.
        publicForm = std::make_unique<TPublicForm>();
        PublicForm = publicForm.get();
        // Each URL-info request is turned into one string, "caption: text | linkCaption
        // linkAddress". The hook returns 1 as its result, and tests compare whole strings against
        // this list.
        SetUrlInfoHook([this](const TUrlInfoRequest& r) {
            urlInfos.push_back(r.caption.toStdString() + ": " + r.text.toStdString() + " | " +
                               r.linkCaption.toStdString() + " " + r.linkAddress.toStdString());
            return 1;
        });
        host.hallIp = kHallIp;
        host.hallPort = kHallPort;
        // Going back to the hall calls LeaveRoom. That is why the silence time-out in
        // SilenceLeavesWithTheTimeOutReason both logs BackToHall and drops the connection.
        host.onBackToHall = [this] { window->LeaveRoom(); };
        Make();
    }

    void TearDown() override {
        // The window is destroyed first, while the URL hook and PublicForm it may use still exist.
        // The hook and the global are then cleared before the form they point at is freed.
        window.reset();
        SetUrlInfoHook(nullptr);
        PublicForm = nullptr;
        publicForm.reset();
    }

    void Make() {
        // The old window goes before the new one is built, so two windows never share the fakes in
        // parts.
        window.reset();
        // The fixed-seed random source is handed over before Env() is taken.
        parts.random = &random;
        TFormBigRoomEnv env = parts.Env();
        env.showSysMessage = [this](const QString& text) {
            sysMessages.push_back(text.toStdString());
        };
        env.popupMenu = [this](QMenu* menu, const QPoint&) {
            popups.push_back(menu->objectName().toStdString());
        };
        // The fixed wall time is why chat lines end in "(12:34:56)".
        env.wallTime = [] { return QTime(12, 34, 56); };
        window = std::make_unique<TFormBigRoom>(std::move(env));
    }

    TRecordingPane& PaneOf(TRoomPaneId id) {
        // The cast holds because the fake parts create recording panes for every pane id.
        return static_cast<TRecordingPane&>(window->Pane(id));
    }
    TRecordingPane& Public() { return PaneOf(TRoomPaneId::Public); }
    TRecordingPane& Private() { return PaneOf(TRoomPaneId::Private); }
    template <class T> T* Get(const char* name) {
        // Looks a child up by object name. A missing child records a failure that names it, and
        // the call then returns null.
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    static void Pump() {
        // Four rounds of posted events, so that events posted while earlier ones are handled are
        // also delivered, such as the hall result sent after leaving.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }

    TRoomParam Param() const {
        TRoomParam p;
        p.UserID = kOwnId;
        p.PasswordMD5 = "0123456789ABCDEF0123456789ABCDEF";
        p.RoomID = kRoomId;
        p.ServerIP = kServerIp;
        p.ServerPort = kServerPort;
        p.EntrySource = 1;
        p.RechargeUrl = kRecharge;
        p.Ticket = 0xAABBCCDD;
        // HallWnd points at the fixture's sink, so hall.Count sees the WM_HALL_ROOM_RESULT
        // messages the window posts. The const_cast is needed only because Param is const.
        p.HallWnd = const_cast<TMessageSink*>(&hall);
        return p;
    }

    void Deliver(const std::vector<uint8_t>& message) {
        // The datagram appears to come from the room server's address and port.
        udp.Inject(kServerIp, kServerPort, message);
        // Once a connection exists, its call queue is drained until DoCall reports nothing left.
        // Pump then delivers any Qt events those calls posted.
        if (TVChatClient* c = window->Connection()) {
            while (c->Queue().DoCall()) {
            }
        }
        Pump();
    }

    void StartEntry() {
        // Sends only the login request, as the first test checks. The window stays disabled until
        // an answer or the time-out arrives.
        window->SetRoomParam(Param());
        window->EnterRoom(false);
    }

    // Enters the room as `own` and lets the login tick report it.
    void Enter(const TAccount& own = User(kOwnId), const TRoom& room = TRoom()) {
        // After the login answer is delivered, 100 ms more lets the login tick report it. The sent
        // datagrams are then drained, so tests see only what they trigger themselves.
        StartEntry();
        Deliver(TFakeRoomServer::LoginAnswer(own.userId, 0x4B000001, 0, kTicket, room, own,
                                             TFakeRoomServer::Slots(), TFakeRoomServer::Live()));
        timers.Advance(100);
        Pump();
        ASSERT_TRUE(window->Connection() != nullptr && window->Connection()->LoggedIn());
        udp.TakeSent();
    }

    // Every arrival goes through one UsersIn message, so a list of several users arrives as a
    // single batch.
    void Arrive(const std::vector<TAccount>& users) { Deliver(TFakeRoomServer::UsersIn(users)); }

    std::vector<uint32_t> SentIds() {
        // Drains every datagram sent so far and keeps only the command id of each, in order of
        // sending.
        std::vector<uint32_t> ids;
        for (const auto& d : udp.TakeSent()) {
            ids.push_back(Unframe(d.ip, d.port, d.data).Id());
        }
        return ids;
    }

    std::vector<TSentMessage> SentMessages(uint32_t id) {
        // Also drains the whole send queue, so datagrams with other ids are thrown away and a
        // second call starts from empty.
        std::vector<TSentMessage> out;
        for (const auto& d : udp.TakeSent()) {
            TSentMessage m = Unframe(d.ip, d.port, d.data);
            if (m.Id() == id) {
                out.push_back(std::move(m));
            }
        }
        return out;
    }

    std::vector<std::string> RowIds(TRoomUserList* list) {
        // Row users are kept as strings so that a failed comparison prints readable ids.
        std::vector<std::string> ids;
        for (int i = 0; i < list->count(); ++i) {
            ids.push_back(std::to_string(list->RowUser(i)));
        }
        return ids;
    }

    std::string UserLink(uint32_t id, const std::string& name, uint32_t seal = 0) const {
        std::string s;
        if (seal != 0) {
            s = "&nbsp;<img src=\"" + home.Path().string() + "/\\seal\\" + std::to_string(seal) +
                "_2.png\" />&nbsp";
        }
        return s + "<a id=\"" + std::to_string(id) + "\" href=\"http://param/" +
               std::to_string(id) + "/\"><Font Color=\"#1444AC\">" + name + "</Font></a>";
    }

    // Declared first so it is destroyed last, after everything that may still read files from it.
    TTempHome home;
    TFakeRoomWindowParts parts;
    TFakeRoomHost& host = parts.host;
    TFakeTimerSource& timers = parts.timers;
    TFakeUdp& udp = parts.udp;
    TFakeServicePage& city = parts.city;
    std::vector<std::string>& mediaCalls = parts.mediaCalls;
    // A fixed seed, so whatever the window draws from it is the same on every run.
    TFixedRandom random{0x11223344};
    TMessageSink hall;
    std::unique_ptr<TPublicForm> publicForm;
    std::vector<std::string> popups;
    std::vector<std::string> sysMessages;
    std::vector<std::string> boxes;
    // Declared after boxes, which it records into, so boxes is built first.
    TRecordedBoxes recordedBoxes{boxes};
    std::vector<std::string> urlInfos;
    // Declared last, so the window is destroyed before the fakes it uses even if TearDown did not
    // reset it.
    std::unique_ptr<TFormBigRoom> window;
};

// ---- Entering ----

TEST_F(RoomWindowTest, LoginAnswerBeforeAndAfterFifteenSeconds) {
    // The cases sit on each side of 15 seconds. An answer at 14.9 s enters the room. With no
    // answer by 15.1 s, the entry fails with a server-time-out URL info and hall result 1.
    struct TCase {
        uint32_t answerAtMs;
        bool entered;
    };
    for (const TCase& c : {TCase{14900, true}, TCase{15100, false}}) {
        SCOPED_TRACE(c.answerAtMs);
        Make();
        hall.received.clear();
        urlInfos.clear();
        udp.TakeSent();
        StartEntry();
        EXPECT_FALSE(window->isEnabled());
        EXPECT_EQ(SentIds(), (std::vector<uint32_t>{ROOM_CMD_LOGIN}));
        // Only time moves here. In the failing case no answer is ever delivered, so the time-out
        // decides the result.
        timers.Advance(c.answerAtMs);
        Pump();
        if (c.entered) {
            Deliver(TFakeRoomServer::LoginAnswer(kOwnId, 1, 0, kTicket, TRoom(), User(kOwnId),
                                                 TFakeRoomServer::Slots(),
                                                 TFakeRoomServer::Live()));
        }
        // The 100 ms after the answer lets the login tick report success. In the failing case the
        // window ends up enabled either way.
        timers.Advance(100);
        Pump();
        EXPECT_TRUE(window->isEnabled());
        // The hall gets result 0 for a successful entry and result 1 for a failed one, exactly
        // once in each case.
        EXPECT_EQ(hall.Count(WM_HALL_ROOM_RESULT, kRoomId, 0), c.entered ? 1u : 0u);
        EXPECT_EQ(hall.Count(WM_HALL_ROOM_RESULT, kRoomId, 1), c.entered ? 0u : 1u);
        EXPECT_EQ(window->Connection() != nullptr, c.entered);
        if (!c.entered) {
            EXPECT_EQ(urlInfos,
                      (std::vector<std::string>{
                          "登陆失败: 服务器应答超时。 | 办理VIP会员可享受多种服务与特权 " +
                          std::string(kRecharge)}));
        } else {
            EXPECT_TRUE(urlInfos.empty());
        }
    }
}

// A login answer carrying refusal 1 drops the connection and reports failure to the hall. The URL
// info text comes from LoginRefusalText(1), with the upgrade link.
TEST_F(RoomWindowTest, RefusedLoginShowsTheRefusalAndForgetsTheUser) {
    StartEntry();
    Deliver(TFakeRoomServer::LoginAnswer(kOwnId, 0, 1, 0, TRoom(), TAccount(),
                                         TFakeRoomServer::Slots(), TFakeRoomServer::Live()));
    timers.Advance(100);
    Pump();
    EXPECT_EQ(window->Connection(), nullptr);
    EXPECT_EQ(hall.Count(WM_HALL_ROOM_RESULT, kRoomId, 1), 1u);
    ASSERT_EQ(urlInfos.size(), 1u);
    EXPECT_EQ(urlInfos[0], "登陆失败: " + std::string(LoginRefusalText(1)) +
                               " | 办理VIP会员可享受多种服务与特权 " + kRecharge);
}

// Only the user list arrives, so the mic order, gift banner and announcement are still missing.
// Each missing list is asked for once in each of the first three 5-second passes and not after
// that. The outer loop enters twice on the same window, which shows the count of three starts
// again with every entry.
TEST_F(RoomWindowTest, MissingListsAreAskedThreeTimesPerEntry) {
    const auto count = [](const std::vector<uint32_t>& ids, uint32_t id) {
        return std::count(ids.begin(), ids.end(), id);
    };
    for (int entry = 0; entry < 2; ++entry) {
        SCOPED_TRACE(entry);
        Enter();
        // The user list came; the other three did not.
        Arrive({User(kOwnId)});
        udp.TakeSent();
        // Brings time to 4.8 s, so each of the following 5-second steps crosses one retry tick.
        timers.Advance(4800);
        std::vector<uint32_t> ids;
        for (int pass = 0; pass < 5; ++pass) {
            timers.Advance(5000);
            const std::vector<uint32_t> sent = SentIds();
            ids.insert(ids.end(), sent.begin(), sent.end());
            EXPECT_EQ(count(sent, ROOM_CMD_GET_MIC_ORDER), pass < 3 ? 1 : 0) << pass;
        }
        EXPECT_EQ(count(ids, ROOM_CMD_GET_MIC_ORDER), 3);
        EXPECT_EQ(count(ids, ROOM_CMD_GET_GIFT_BANNER), 3);
        EXPECT_EQ(count(ids, ROOM_CMD_GET_ANNOUNCEMENT), 3);
        // The user list did arrive, so it is never asked for again.
        EXPECT_EQ(count(ids, ROOM_CMD_GET_USERS), 0);
        EXPECT_EQ(window->RetryPasses(), 3);
    }
}

// The login answer fills the window title, the "(id)name" room caption and the user labels. It
// also opens the media panels in the order shown and writes the public pane's style page before
// any line.
TEST_F(RoomWindowTest, LoginAnswerFillsCaptionsAndSetUpWritesThePages) {
    TAccount own = User(kOwnId, 7, 0, "我");
    TRoom room;
    room.name = "测试房间";
    Enter(own, room);
    EXPECT_EQ(window->windowTitle().toStdString(), "测试房间");
    EXPECT_EQ(Get<QLabel>("lblRoomName")->text().toStdString(), "(1000)测试房间");
    EXPECT_EQ(Get<QLabel>("lblUserID")->text().toStdString(), "5000");
    EXPECT_EQ(Get<QLabel>("lblUserName")->text().toStdString(), "我");
    EXPECT_TRUE(Get<QWidget>("bttnMicMng")->isEnabled());
    // The panels are muted and released before they are opened for the room.
    EXPECT_EQ(mediaCalls, (std::vector<std::string>{"CreateDevices", "SetPanelsMute 1",
                                                    "ReleasePanels", "OpenRoomPanels"}));
    const std::vector<std::string>& log = Public().log;
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "open");
    EXPECT_EQ(log[1],
              "write <style>.Gift{color:#7982C1;font-family:宋体;font-size:10pt;}\n\r"
              ".ChatMsg{width:100%;clear:both;height:auto;padding-bottom:5px;word-break:break-all}"
              "\n\ra{color:#0000FF}</style><body style=\"border: 0pt;background-repeat:no-repeat;"
              "background-position:left top;background-attachment:fixed;overflow: auto;\"></body>");
    // The third write carries the colour #DDE7FC, written after the style page.
    EXPECT_TRUE(Contains(log[2], "#DDE7FC"));
    EXPECT_FALSE(Get<QCheckBox>("cbPrivateChat")->isChecked());
    // One service page is opened per entry.
    EXPECT_EQ(city.Opened().size(), 1u);
}

// Markup in room names and nicks from the server must not be rendered. Each label is set to plain
// text and shows the raw string.
TEST_F(RoomWindowTest, NamesFromTheServerShowAsPlainTextInTheLabels) {
    const std::string nick = "<img src='x'><b>我</b>";
    TRoom room;
    room.name = "<a href='http://x'>房间</a>";
    Enter(User(kOwnId, 7, 0, nick), room);
    Arrive({User(kOwnId, 7, 0, nick)});
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"lblRoomName", "(1000)" + room.name},
        {"lblUserName", nick},
        {"lblName", nick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QLabel* label = Get<QLabel>(c.label);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text().toStdString(), c.text);
    }
}

// ---- Users arriving and leaving ----

TEST_F(RoomWindowTest, ArrivalLines) {
    home.Write("Images/Level_8.gif", "GIF89a");
    home.Write("Setting/style.ini",
               "[Info]\r\nCount=1\r\n[style1]\r\ngroupid=7\r\ncolor=#123456\r\n");
    // A group-7 style file gives group 7 the colour #123456, and a level-8 picture exists. In the
    // expected lines, LINKn stands for the link of user n.
    struct TCase {
        const char* name;
        std::vector<TAccount> users;
        std::vector<std::string> parts; // in the public pane's lines, in order
    };
    TAccount star = User(11, 7);
    star.weekStar = 3;
    TAccount hidden = User(12, 7);
    hidden.flags[0] = kHidden;
    TAccount odd = User(13, 9, 0, "<b>x</b>");
    odd.label = "<i>";
    // One plain user gets one line. A week star of group 7 gets a red starred line and then the
    // usual one. Three plain users in one batch get none. Three users with right 19 each get a
    // line. Hidden users, groups 1 and 2, and a user with right 25 but no picture get none. Nicks
    // and labels are escaped.
    const std::vector<TCase> cases = {
        {"one plain user",
         {User(10, 9)},
         {"<font class=\"Gift\"><font color=000000 style=\"font-size:10pt\"><b>【系统消息】</b>:" +
          std::string() + "LINK10 标签 进入房间</Font></br></br></font>"}},
        {"a week star of group 7: two lines",
         {star},
         {"<font name=\"宋体\" color=\"red\" style=\"font-size:10pt\"><font color=#123456 "
          "style=\"font-size:10pt\"><b>【系统消息】</b>:LINK11 标签 "
          "★进入房间</Font></br></br></font>",
          "<font class=\"Gift\"><font color=#123456 style=\"font-size:10pt\"><b>【系统消息】</b>:"
          "LINK11 标签 进入房间</Font></br></br></font>"}},
        {"three plain users: none", {User(20, 9), User(21, 9), User(22, 9)}, {}},
        {"three conspicuous users",
         {User(30, 9, kRight19), User(31, 9, kRight19), User(32, 7, kRight19)},
         {"LINK30 标签 ★正在房间里Happy</Font>", "LINK31 标签 ★正在房间里Happy</Font>",
          "Level_8.gif\">★LINK32 标签 ★进入房间</Font>"}},
        {"a city lord without his picture", {User(40, 9, kRight25)}, {}},
        {"hidden, system group, patrol group", {hidden, User(14, 1), User(15, 2)}, {}},
        {"nick and label escaped", {odd}, {"&lt;b&gt;x&lt;/b&gt;</Font></a> &lt;i&gt; 进入房间"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        window->show(); // the group colours are read when the window shows
        Enter();
        Arrive(c.users);
        std::vector<std::string> lines = Public().lines;
        // The line count must match exactly, so a case with no parts also proves that nothing at
        // all was written.
        ASSERT_EQ(lines.size(), c.parts.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string expected = c.parts[i];
            for (const TAccount& u : c.users) {
                const std::string mark = "LINK" + std::to_string(u.userId);
                // Only the first mark of each user is replaced. No expected part contains a mark
                // twice.
                if (const size_t at = expected.find(mark); at != std::string::npos) {
                    expected.replace(at, mark.size(), UserLink(u.userId, u.nick));
                }
            }
            EXPECT_TRUE(Contains(lines[i], expected)) << lines[i] << "\n  wanted: " << expected;
        }
    }
}

TEST_F(RoomWindowTest, OwnArrivalIsHeldFiveSecondsAndRowsAreOrdered) {
    Enter(User(kOwnId, 9));
    TAccount first = User(7, 9);
    // A rank of -1 puts this user first, ahead of users listed before him in the batch.
    first.rank = -1;
    Arrive({first, User(kOwnId, 9), User(6, 9)});
    // A second arrival of the own user adds no row, so the tab still counts three users.
    Arrive({User(kOwnId, 9)});
    EXPECT_EQ(RowIds(Get<TRoomUserList>("lvUsers")), (std::vector<std::string>{"7", "6", "5000"}));
    EXPECT_EQ(Get<QTabWidget>("pgcUsers")->tabText(0).toStdString(), "用户(3)");
    EXPECT_TRUE(Public().lines.empty());
    // The own arrival line is held for 5000 ms: nothing at 4999 ms, one line at 5000 ms.
    timers.Advance(4999);
    EXPECT_TRUE(Public().lines.empty());
    timers.Advance(1);
    ASSERT_EQ(Public().lines.size(), 1u);
    EXPECT_TRUE(Contains(Public().lines[0], "进入房间"));
    EXPECT_EQ(Get<QLabel>("lblID")->text().toStdString(), "5000");
    // The host's last call at that moment reports money 0 0.
    EXPECT_EQ(host.log.back(), "Money 0 0");
}

// The lists are filled while the window is hidden and laid out only when it is shown. After that,
// every list's column width must equal the users list's contents width.
TEST_F(RoomWindowTest, UserListColumnsTakeTheWidthOfTheListAsShown) {
    // Entered while the window is still hidden, as the hall does it.
    Enter();
    Arrive({User(7, 9, 0, "VIP老用户阿明")});
    window->show();
    Pump();
    for (const char* name : {"lvUsers", "lvMicOrder", "lvMng", "lvPrivateMic"}) {
        SCOPED_TRACE(name);
        auto* list = Get<TRoomUserList>(name);
        EXPECT_EQ(list->ColumnWidth(), Get<TRoomUserList>("lvUsers")->contentsRect().width());
    }
    // Wide enough for the nick from 70 and the number from 170.
    auto* users = Get<TRoomUserList>("lvUsers");
    EXPECT_EQ(users->ColumnWidth(), users->viewport()->width());
    // The column must hold the number, drawn from x = 170, at its full width.
    EXPECT_GE(users->ColumnWidth(), 170 + users->fontMetrics().horizontalAdvance("5000"));
}

// For a stored top of 0, 40 and near the bottom of the work area, showing the window again must
// keep it on the area. A frame larger than the screen is first cut down to the area's size.
TEST_F(RoomWindowTest, TheWindowStaysOnTheWorkAreaWhateverItsStoredTop) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const int top : {0, 40, area.height() - 100}) {
        SCOPED_TRACE(top);
        // A fresh settings file is written before each show, so every case reads its own top.
        home.Write("Setting/ClientSetting.ini", "[Windows]\r\ntop=" + std::to_string(top) + "\r\n");
        window->hide();
        window->show();
        Pump();
        // On a screen smaller than the window can shrink to: its top left stays on the area.
        const QRect frame = window->frameGeometry();
        const QSize fits = frame.size().boundedTo(area.size());
        EXPECT_TRUE(area.contains(QRect(frame.topLeft(), fits)))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
}

// Six gift tabs, named after their gift groups in this order.
TEST_F(RoomWindowTest, GiftPagesAreNamedByTheirGroups) {
    auto* pages = Get<QTabWidget>("pgcGift");
    const char* const captions[] = {"爱情", "友情", "趣味", "货币", "豪华", "幸运"};
    ASSERT_EQ(pages->count(), 6);
    for (int page = 0; page < 6; ++page) {
        EXPECT_EQ(pages->tabText(page).toStdString(), captions[page]);
    }
}

// Long captions like those of a busy room are set first. Under each skin's style sheet, the tab
// bars of the user lists and of the gifts must need no more width than their tab widgets have.
TEST_F(RoomWindowTest, TheTabsOfTheListsAndGiftsFitTheRightColumnInEverySkin) {
    // The captions of a busy room.
    auto* lists = Get<QTabWidget>("pgcUsers");
    const char* const captions[] = {"用户(128)", "麦序(12)", "管理(12)", "私麦(3)"};
    for (int tab = 0; tab < 4; ++tab) {
        lists->setTabText(tab, QString::fromUtf8(captions[tab]));
    }
    window->show();
    for (const char* skin : {"FenseImages", "BlueImages", "BlueImagesc"}) {
        SCOPED_TRACE(skin);
        QFile file(QStringLiteral(Z_PROGRAM_DIR "/SkinImages/%1/skin.skn").arg(skin));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The style sheet is applied to the whole application, so it is reset at the end to keep
        // later tests unaffected.
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
        Pump();
        for (const char* name : {"pgcUsers", "pgcGift"}) {
            SCOPED_TRACE(name);
            auto* tabs = Get<QTabWidget>(name);
            EXPECT_LE(tabs->tabBar()->sizeHint().width(), tabs->width());
        }
    }
    qApp->setStyleSheet(QString());
}

TEST_F(RoomWindowTest, PrivacyModeHidesTheListsWithoutRightSix) {
    TRoom room;
    // The room switch used here makes the lists private. Without right 6 the users list stays
    // empty, and with it both users are listed.
    room.advSwitches = 0x40;
    for (const uint32_t rights : {0u, kRight6}) {
        SCOPED_TRACE(rights);
        Make();
        Enter(User(kOwnId, 7, rights), room);
        Arrive({User(8, 9), User(kOwnId, 7, rights)});
        EXPECT_EQ(Get<TRoomUserList>("lvUsers")->count(), rights != 0 ? 2 : 0);
        // Without right 10 the count is not shown either way.
        EXPECT_EQ(Get<QTabWidget>("pgcUsers")->tabText(0).toStdString(), "用户");
    }
}

// The departure of user 8 writes one line. User 9, who has right 2, leaves without one. Both rows
// and both connection records go, and the media side closes only user 8's stream.
TEST_F(RoomWindowTest, DepartureLineRowsAndPanel) {
    Enter();
    TAccount quiet = User(9, 9, kRight2);
    Arrive({User(8, 9), quiet, User(kOwnId)});
    // User 8 is put in the talk box and chosen, so his departure must also remove that entry and
    // move the choice back to index 0.
    Get<QComboBox>("cbTalk")->addItem("u8", 8u);
    Get<QComboBox>("cbTalk")->setCurrentIndex(1);
    Deliver(TFakeRoomServer::UserOut(8));
    Deliver(TFakeRoomServer::UserOut(9));
    ASSERT_EQ(Public().lines.size(), 1u);
    EXPECT_EQ(Public().lines[0],
              "<font class=\"Gift\"><font color=#000000 style=\"font-size:10pt\">"
              "【系统消息】:" +
                  UserLink(8, "u8") + "离开房间</Font></br></br></font>");
    EXPECT_EQ(RowIds(Get<TRoomUserList>("lvUsers")), (std::vector<std::string>{"5000"}));
    EXPECT_EQ(Get<QComboBox>("cbTalk")->count(), 1);
    EXPECT_EQ(Get<QComboBox>("cbTalk")->currentIndex(), 0);
    EXPECT_EQ(window->Connection()->FindUser(8), nullptr);
    EXPECT_EQ(window->Connection()->FindUser(9), nullptr);
    EXPECT_EQ(mediaCalls.back(), "RecvClose 8");
}

// ---- Management notices ----

TEST_F(RoomWindowTest, ManageNotices) {
    struct TCase {
        const char* name;
        uint8_t sub;
        uint32_t actor;
        uint32_t target;
        int micRows;
        TRoomPaneId pane;
        std::string text; // with A for the actor's link and T for the target's
    };
    // User 777 is never in the room, so a notice naming him prints the bare number instead of a
    // link.
    const uint32_t gone = 777;
    // Sub codes 0 to 7 are kick, temporary manager, back to member, cancelled mic turn, get ready,
    // mic order, mic time and loudspeaker ban. The wording of sub 5 depends on the mic order: with
    // 3 rows it is an invitation, with 4 it is an addition. A notice aimed at the own user goes to
    // the private pane and names him 您.
    const std::vector<TCase> cases = {
        {"kick of another", 0, 8, 9, 0, TRoomPaneId::Public, "T已经被A请出房间"},
        {"kick by a user who left", 0, gone, 9, 0, TRoomPaneId::Public, "T已经被777请出房间"},
        {"temporary manager", 1, 8, 9, 0, TRoomPaneId::Public, "A已经将T提升为临时管理员"},
        {"back to member", 2, 8, 9, 0, TRoomPaneId::Public, "A已经将T恢复为普通用户"},
        {"mic turn cancelled", 3, 8, 9, 0, TRoomPaneId::Public, "A取消了T的麦序"},
        {"get ready", 4, 8, 9, 0, TRoomPaneId::Public, "A已经设定T准备接麦"},
        {"invited with three in the order", 5, 8, 9, 3, TRoomPaneId::Public, "A邀请T上公麦"},
        {"added with four in the order", 5, 8, 9, 4, TRoomPaneId::Public, "A将T添加到麦序中"},
        {"mic time", 6, 8, 9, 0, TRoomPaneId::Public, "A为T增加麦时180秒"},
        {"loudspeaker forbidden", 7, 8, 9, 0, TRoomPaneId::Public, "T已经被A禁止发送小喇叭"},
        {"loudspeaker forbidden to me", 7, gone, kOwnId, 0, TRoomPaneId::Private,
         "您已经被777禁止发送小喇叭"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        Enter();
        Arrive({User(8), User(9), User(kOwnId)});
        for (int i = 0; i < c.micRows; ++i) {
            // Dummy rows only set the mic order's row count for sub 5.
            Get<TRoomUserList>("lvMicOrder")->AddRow(TRoomUserEntry(), "x", 0);
        }
        // The last value is 180000 ms. Sub 6 prints it as 180秒 and hands it to the media side
        // unchanged.
        Deliver(TFakeRoomServer::ManageNotice(c.sub, c.actor, c.target, 180000));
        std::string expected = c.text;
        // Only the first A and the first T are replaced. The Chinese texts contain no other Latin
        // A or T.
        if (const size_t a = expected.find('A'); a != std::string::npos) {
            expected.replace(a, 1, UserLink(8, "u8"));
        }
        if (const size_t t = expected.find('T'); t != std::string::npos) {
            expected.replace(t, 1, UserLink(9, "u9"));
        }
        TRecordingPane& pane = PaneOf(c.pane);
        ASSERT_FALSE(pane.lines.empty());
        EXPECT_TRUE(Contains(pane.lines.back(), expected)) << pane.lines.back();
        if (c.sub == 6) {
            EXPECT_EQ(mediaCalls.back(), "AddMicTime 9 180000");
        }
    }
}

// A kick aimed at the own user stores the text "nick(id)", shows it once as a system message,
// records one history entry, drops the connection, reports failure to the hall and empties the
// list.
TEST_F(RoomWindowTest, KickOfTheOwnUserLeavesWithOnlyTheKickText) {
    Enter();
    Arrive({User(8, 7, 0, "管理"), User(kOwnId)});
    Deliver(TFakeRoomServer::ManageNotice(0, 8, kOwnId, 0));
    EXPECT_EQ(window->KickText(), "您已经被管理(8)请出房间");
    EXPECT_EQ(sysMessages, (std::vector<std::string>{"您已经被管理(8)请出房间"}));
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "AddHistory 1000 测试房间"), 1);
    EXPECT_EQ(window->Connection(), nullptr);
    EXPECT_EQ(hall.Count(WM_HALL_ROOM_RESULT, kRoomId, 1), 1u);
    EXPECT_EQ(Get<TRoomUserList>("lvUsers")->count(), 0);
}

// The drained send queue means the server never answers, so the room is left for a handshake
// time-out. Nothing happens at 300 s, and the room is left at 305 s, going back to the hall once.
TEST_F(RoomWindowTest, SilenceLeavesWithTheTimeOutReason) {
    Enter();
    timers.Advance(300000);
    Pump();
    EXPECT_TRUE(sysMessages.empty());
    EXPECT_NE(window->Connection(), nullptr);
    timers.Advance(5000);
    Pump();
    EXPECT_EQ(sysMessages, (std::vector<std::string>{"您已经退出房间\r\n原因：握手超时。"}));
    EXPECT_EQ(window->Connection(), nullptr);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "BackToHall"), 1);
}

// ---- Sending ----

TEST_F(RoomWindowTest, QuickPhrasesComeFromTheZippedFileBeforeTheMenusOwnItems) {
    // The quick phrases are stored as GBK text and then zipped into HotSay.oskel. Make runs after
    // the file is written so that the new window reads it. The phrases come before a separator and
    // the menu's own settings item.
    const std::string text = Utf8ToGbk("你好\r\nhi & bye\r\n");
    const std::optional<std::vector<uint8_t>> zipped =
        ZipStream(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(zipped);
    home.Write("Setting/HotSay.oskel", std::string(zipped->begin(), zipped->end()));
    Make();
    std::vector<std::string> captions;
    for (const QAction* item : Get<QMenu>("ppHotSay")->actions()) {
        captions.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    }
    // The menu caption doubles the & so that Qt shows it as a literal character. HotSay keeps the
    // raw phrase.
    EXPECT_EQ(captions, (std::vector<std::string>{"你好", "hi && bye", "-", "快捷发言设置"}));
    EXPECT_EQ(window->HotSay(), (std::vector<std::string>{"你好", "hi & bye"}));
}

TEST_F(RoomWindowTest, SendRefusals) {
    struct TCase {
        const char* name;
        TAccount own;
        uint32_t enteredMsAgo;
        bool whisperTo8;
        bool whisperToAll;
        std::string notice; // empty: sent
        std::string box;
    };
    TAccount barred = User(kOwnId, 7);
    barred.flags[0] = kBarred;
    const std::string url = kRecharge;
    // Barred users and guests who whisper get a private-pane notice. Group 6 must wait 120 s: at
    // 119 s it gets the notice, at 120 s the line goes out. Whispering with "everybody" chosen
    // shows a message box. An empty notice and an empty box mean the chat is sent.
    const std::vector<TCase> cases = {
        {"barred", barred, 200000, false, false, "您已被禁止发言", ""},
        {"guest whisper", User(kOwnId, 0), 200000, true, false,
         "【系统提示】：您还不能使用悄悄话，点击<a href=\"" + url +
             "\" target=\"_blank\"> 升级成VIP </a>后才可以使用！",
         ""},
        {"registered at 119 s", User(kOwnId, 6), 119000, false, false,
         "【系统提示】：您不是VIP用户，限制2分钟后发言，需要<a href=\"" + url +
             "\" target=\"_blank\">升级到VIP</a>才能无限制发言哦",
         ""},
        {"registered at 120 s", User(kOwnId, 6), 120000, false, false, "", ""},
        {"whisper to everybody", User(kOwnId, 7), 1000, false, true, "",
         "提示信息: 您当前选择的交谈对象为所有人，不能对使用悄悄话"},
        {"member whisper", User(kOwnId, 7), 1000, true, false, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        boxes.clear();
        Enter(c.own);
        Arrive({User(8), c.own});
        // Time passes after entry, which decides the two-minute wait for group 6.
        timers.Advance(c.enteredMsAgo);
        udp.TakeSent();
        if (c.whisperTo8) {
            // Whisper cases choose user 8 in the talk box. Index 0 stays the "everybody" choice.
            Get<QComboBox>("cbTalk")->addItem("u8", 8u);
            Get<QComboBox>("cbTalk")->setCurrentIndex(1);
        }
        Get<QCheckBox>("cbPrivateChat")->setChecked(c.whisperTo8 || c.whisperToAll);
        Get<TRichTextEdit>("reMsg")->setPlainText("hello");
        const size_t before = Private().lines.size();
        window->SendChatText();
        const std::vector<TSentMessage> sent = SentMessages(ROOM_CMD_CHAT);
        const bool expectSent = c.notice.empty() && c.box.empty();
        EXPECT_EQ(sent.size(), expectSent ? 1u : 0u);
        if (!c.notice.empty()) {
            ASSERT_EQ(Private().lines.size(), before + 1);
            EXPECT_EQ(Private().lines.back(),
                      "<font class=\"Gift\">" + c.notice + "</br></br></font>");
        }
        EXPECT_EQ(boxes,
                  c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        if (expectSent) {
            const std::optional<TRoomChat> chat = ParseRoomChat(sent[0].payload);
            ASSERT_TRUE(chat);
            EXPECT_EQ(chat->target, c.whisperTo8 ? 8u : 0u);
            // A whisper is sent to 8 with the public flag 0. Any other chat goes to 0 with the
            // flag 1.
            EXPECT_EQ(chat->publicFlag, c.whisperTo8 ? 0 : 1);
            // Sent text starts with the font name and a bar, as in "宋体|hello".
            EXPECT_EQ(chat->text, "宋体|hello");
            // The input box is emptied only when a chat is actually sent.
            EXPECT_TRUE(Get<TRichTextEdit>("reMsg")->document()->isEmpty());
        }
    }
}

TEST_F(RoomWindowTest, SentLineIsFilteredAndEchoed) {
    // The filter list holds "bad", and the filtered word becomes "*" in the sent text.
    home.Write("Setting/FilterMessage.txt", "bad\r\n");
    Make();
    Enter(User(kOwnId, 7, 0, "我"));
    Arrive({User(kOwnId, 7, 0, "我")});
    udp.TakeSent();
    Get<TRichTextEdit>("reMsg")->setPlainText("bad <b> [5]");
    window->SendChatText();
    const std::vector<TSentMessage> sent = SentMessages(ROOM_CMD_CHAT);
    ASSERT_EQ(sent.size(), 1u);
    // The sent text keeps "<b>" and "[5]" as typed.
    EXPECT_EQ(ParseRoomChat(sent[0].payload)->text, "宋体|* <b> [5]");
    ASSERT_FALSE(Private().lines.empty());
    const std::string emotion =
        "<img src='file://" + (home.Path() / "Emotion/5.gif").string() + "'>";
    // The echo drops the "<b>" tag and draws [5] as Emotion/5.gif from the home folder. That
    // leaves two spaces after the "*".
    EXPECT_EQ(Private().lines.back(),
              "<Div Class=\"ChatMsg\"><b><font face=\"宋体\" color=\"#000000\"  "
              "style=\"font-size:10pt\">" +
                  UserLink(kOwnId, "我(5000)") +
                  "对所有人说：</font></b><font face=\"宋体\" style=\"font-size:10pt\" "
                  "color=\"#000000\">*  " +
                  emotion +
                  "</font>&nbsp;&nbsp;<font style=\"font-size:9pt\"> (12:34:56)</font><br></Div>");
    // A blank line is not empty, but nothing goes out for it.
    Get<TRichTextEdit>("reMsg")->setPlainText("   ");
    window->SendChatText();
    EXPECT_TRUE(SentMessages(ROOM_CMD_CHAT).empty());
}

// ---- Receiving ----

TEST_F(RoomWindowTest, ReceivedLinesGoToTheirPane) {
    // Public chat between others or to everybody goes to the public pane, and public chat to the
    // own user goes to the private one. Masked senders, blocked kinds, the own echo and senders or
    // targets not in the room produce nothing. Blocking private lines leaves public ones alone.
    struct TCase {
        const char* name;
        uint32_t sender;
        uint32_t target;
        uint8_t publicFlag;
        bool mask8;
        bool noPublic;
        bool noPrivate;
        int pane; // 0 none, 1 public, 2 private
    };
    const std::vector<TCase> cases = {
        {"public between others", 8, 9, 1, false, false, false, 1},
        {"public to everybody", 8, 0, 1, false, false, false, 1},
        {"public to me", 8, kOwnId, 1, false, false, false, 2},
        {"whisper to me", 8, kOwnId, 0, false, false, false, 2},
        {"masked sender", 8, 0, 1, true, false, false, 0},
        {"public lines blocked", 8, 0, 1, false, true, false, 0},
        {"private lines blocked", 8, kOwnId, 0, false, false, true, 0},
        {"blocking private lines keeps public ones", 8, 0, 1, false, false, true, 1},
        {"own line", kOwnId, 0, 1, false, false, false, 0},
        {"sender not in the room", 777, 0, 1, false, false, false, 0},
        {"target not in the room", 8, 777, 1, false, false, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        Enter();
        Arrive({User(8), User(9), User(kOwnId)});
        if (c.mask8) {
            // ToggleMask on a user who is not masked masks him, because each case starts from a
            // fresh window.
            window->ToggleMask(8);
        }
        Get<QAction>("cbNoPublicMsg")->setChecked(c.noPublic);
        Get<QAction>("cbNoPrivateMsg")->setChecked(c.noPrivate);
        const size_t publicBefore = Public().lines.size();
        const size_t privateBefore = Private().lines.size();
        Deliver(TFakeRoomServer::Chat(0, c.sender, c.target, c.publicFlag, "黑体|hi"));
        EXPECT_EQ(Public().lines.size() - publicBefore, c.pane == 1 ? 1u : 0u);
        EXPECT_EQ(Private().lines.size() - privateBefore, c.pane == 2 ? 1u : 0u);
    }
}

// The received line uses the font named in the message. It strips the <i> tags, escapes & as &amp;
// and draws [5] as an emoticon image.
TEST_F(RoomWindowTest, ReceivedLineHtml) {
    Enter();
    Arrive({User(8, 7, 0, "甲"), User(kOwnId, 7, 0, "我")});
    Deliver(TFakeRoomServer::Chat(0, 8, kOwnId, 0, "黑体|<i>x</i>[5]&"));
    ASSERT_FALSE(Private().lines.empty());
    EXPECT_EQ(Private().lines.back(),
              "<Div Class=\"ChatMsg\"><font face=\"宋体\" color=\"#000000\"  "
              "style=\"font-size:10pt\">" +
                  UserLink(8, "甲(8)") + "悄悄对" + UserLink(kOwnId, "我(5000)") +
                  "说: </font><font face=\"黑体\" style=\"font-size:10pt\" color=\"#000000\">x" +
                  "<img src='file://" + (home.Path() / "Emotion/5.gif").string() +
                  "'>&amp;</font><font style=\"font-size:9pt\"> (12:34:56)</font><br></Div>");
    // A line longer or shorter than its text length field is dropped.
    std::vector<uint8_t> longer = TFakeRoomServer::Chat(0, 8, 0, 1, "a|b");
    // One byte beyond the length the message declares is enough for the line to be dropped.
    longer.push_back(0);
    const size_t before = Public().lines.size();
    Deliver(longer);
    EXPECT_EQ(Public().lines.size(), before);
}

TEST_F(RoomWindowTest, AnnouncementAndLoudspeakerLines) {
    Enter();
    Arrive({User(8, 7, 0, "甲"), User(kOwnId)});
    // Chat of kind 1 from user 1 is a temporary announcement, which goes to the private pane
    // signed by the system administrator.
    Deliver(TFakeRoomServer::Chat(1, 1, 0, 1, "大家好"));
    ASSERT_FALSE(Private().lines.empty());
    EXPECT_TRUE(Contains(Private().lines.back(), "〖临时公告〗:"));
    EXPECT_TRUE(Contains(Private().lines.back(), " -- 系统管理员 发布:"));
    // Kind 3 is the loudspeaker. Its text "name*font|text" goes to the speaker pane with the
    // broadcast icon and the sender shown as "甲(8)".
    Deliver(TFakeRoomServer::Chat(3, 8, 1, 1, "甲*黑体|喇叭"));
    TRecordingPane& speaker = PaneOf(TRoomPaneId::Speaker);
    ASSERT_EQ(speaker.lines.size(), 1u);
    EXPECT_TRUE(Contains(speaker.lines[0], "guangbo.gif"));
    EXPECT_TRUE(Contains(speaker.lines[0], "甲(8)"));
    EXPECT_TRUE(Contains(speaker.lines[0], ">喇叭</font>"));
    // After the first loudspeaker line the speaker area is 127 pixels high.
    EXPECT_EQ(Get<QWidget>("pnlSpeakerArea")->height(), 127);
}

TEST_F(RoomWindowTest, AutoReplyAnswersOnceAMinutePerSender) {
    Enter();
    Arrive({User(8), User(kOwnId)});
    window->SetAutoReply(true, "我不在");
    udp.TakeSent();
    // Two whispers from user 8 in a row get a single reply, sent privately to 8 in the default
    // font.
    Deliver(TFakeRoomServer::Chat(0, 8, kOwnId, 0, "宋体|在吗"));
    Deliver(TFakeRoomServer::Chat(0, 8, kOwnId, 0, "宋体|在吗"));
    std::vector<TSentMessage> sent = SentMessages(ROOM_CMD_CHAT);
    ASSERT_EQ(sent.size(), 1u);
    const std::optional<TRoomChat> reply = ParseRoomChat(sent[0].payload);
    EXPECT_EQ(reply->target, 8u);
    EXPECT_EQ(reply->publicFlag, 0);
    EXPECT_EQ(reply->text, "宋体|我不在");
    // After 60 s the same sender gets a reply again. The earlier reply was drained, so the count
    // of 1 is the new reply.
    timers.Advance(60000);
    Deliver(TFakeRoomServer::Chat(0, 8, kOwnId, 0, "宋体|在吗"));
    EXPECT_EQ(SentMessages(ROOM_CMD_CHAT).size(), 1u);
}

// ---- Links and clicks ----

TEST_F(RoomWindowTest, LinkForms) {
    Enter();
    Arrive({User(8, 7, 0, "甲"), User(kOwnId)});
    struct TCase {
        const char* address;
        bool taken;
        std::string scriptPart; // in the private pane, empty: none
        uint32_t videoAnswerTo;
        uint32_t talkUser; // cbTalk's user afterwards
    };
    // Ordinary web addresses, the recharge page included, are not taken. Of the param links,
    // mrcancel, mryes and mrno write a line, and yes or no also send a video chat answer to user
    // 8. A non-number is not taken, "8|yes" and the own id are taken with no effect, and a bare 8
    // chooses user 8.
    const std::vector<TCase> cases = {
        {"http://www.example.com/", false, "", 0, 0},
        {"http://pay.example/recharge.aspx", false, "", 0, 0},
        {"http://param/mrcancel1v18/", true, "mrcancel1v18", 0, 0},
        {"http://param/mryes8/", true, "mryes8", 8, 0},
        {"http://param/mrno8/", true, "mrno8", 8, 0},
        {"http://param/abc/", false, "", 0, 0},
        {"http://param/8|yes/", true, "", 0, 0},
        {"http://param/5000/", true, "", 0, 0},
        {"http://param/8/", true, "", 0, 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.address);
        // The talk box goes back to "everybody" before each case, so only the bare user link can
        // change it.
        Get<QComboBox>("cbTalk")->setCurrentIndex(0);
        udp.TakeSent();
        const size_t before = Private().lines.size();
        EXPECT_EQ(window->PaneNavigate(TRoomPaneId::Public, c.address), c.taken);
        const std::vector<TSentMessage> answers = SentMessages(ROOM_CMD_VIDEO_CHAT_ANSWER);
        EXPECT_EQ(answers.size(), c.videoAnswerTo != 0 ? 1u : 0u);
        std::string written;
        for (size_t i = before; i < Private().lines.size(); ++i) {
            written += Private().lines[i];
        }
        EXPECT_EQ(written.empty(), c.scriptPart.empty());
        EXPECT_TRUE(Contains(written, c.scriptPart)) << written;
        EXPECT_EQ(Get<QComboBox>("cbTalk")->currentData().toUInt(), c.talkUser);
    }
    // After the cases, the last user link clicked, user 8, is left in the user menu's id item and
    // as the gift target.
    EXPECT_EQ(Get<QAction>("imUserID")->text().toStdString(), "8");
    EXPECT_EQ(Get<QComboBox>("cbGiveTarget")->currentData().toUInt(), 8u);
}

TEST_F(RoomWindowTest, RightClickOnAUserLinkOpensTheUserMenu) {
    Enter();
    Arrive({User(123456), User(kOwnId)});
    // The hovered link stands for the anchor under the mouse. A link to another user opens the
    // user menu for him, sets him in the talk box and marks the menu as not coming from a list.
    Public().hovered = "http://param/123456/";
    window->PaneRightClick(TRoomPaneId::Public, QPoint(5, 5));
    EXPECT_EQ(popups, (std::vector<std::string>{"ppUserOpt"}));
    EXPECT_EQ(window->TargetUser(), 123456u);
    EXPECT_FALSE(window->MenuFromUserList());
    EXPECT_EQ(Get<QAction>("imUserID")->text().toStdString(), "123456");
    EXPECT_EQ(Get<QComboBox>("cbTalk")->currentData().toUInt(), 123456u);

    popups.clear();
    Private().hovered = "http://param/5000/";
    // A link to the own user or to a non-number opens nothing.
    window->PaneRightClick(TRoomPaneId::Private, QPoint(5, 5));
    Private().hovered = "http://param/xyz/";
    window->PaneRightClick(TRoomPaneId::Private, QPoint(5, 5));
    EXPECT_TRUE(popups.empty());
    Private().hovered.clear();
    // With no link hovered, the pane's browser menu opens.
    window->PaneRightClick(TRoomPaneId::Private, QPoint(5, 5));
    EXPECT_EQ(popups, (std::vector<std::string>{"ppBrowser"}));
}

TEST_F(RoomWindowTest, AHintWithANickShowsItAsPlainText) {
    Enter();
    Arrive({User(8, 6, 0, "<b>x</b>"), User(kOwnId)});
    TRoomUserList* list = Get<TRoomUserList>("lvUsers");
    // The list is resized so that the row lies at a known place for the hint positions.
    list->resize(260, 200);
    const int row = list->FindRow(8);
    ASSERT_GE(row, 0);
    const QPoint at(100, list->visualItemRect(list->item(row)).center().y());
    list->UpdateHint(at);
    // Hint holds the raw "nick(id)". Only the tooltip built from it escapes the markup.
    EXPECT_EQ(list->Hint().toStdString(), "<b>x</b>(8)");
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &help);
    const std::string shown = QToolTip::text().toStdString();
    EXPECT_TRUE(Contains(shown, "&lt;b&gt;x&lt;/b&gt;(8)")) << shown;
    EXPECT_FALSE(Contains(shown, "<b>")) << shown;
    QToolTip::hideText();
}

TEST_F(RoomWindowTest, UserListPressesAndHints) {
    Enter();
    TAccount owner = User(8, 6);
    owner.role = 1;
    Arrive({owner, User(kOwnId)});
    TRoomUserList* list = Get<TRoomUserList>("lvUsers");
    list->resize(260, 200);
    const int row = list->FindRow(8);
    ASSERT_GE(row, 0);
    const QRect rect = list->visualItemRect(list->item(row));
    // On the owner's row the hint depends on x. At 10 and 42 it is the group name, and at 50 it is
    // the role 室主.
    list->UpdateHint(QPoint(10, rect.center().y()));
    EXPECT_EQ(list->Hint().toStdString(), "普通注册用户");
    list->UpdateHint(QPoint(42, rect.center().y()));
    EXPECT_EQ(list->Hint().toStdString(), "普通注册用户");
    list->UpdateHint(QPoint(50, rect.center().y()));
    EXPECT_EQ(list->Hint().toStdString(), "室主");

    window->UserListPressed(*list, 8, Qt::RightButton, QPoint());
    EXPECT_TRUE(window->MenuFromUserList());
    EXPECT_EQ(window->TargetUser(), 8u);
    // A right press on the own id in the managers list adds no popup. A right press on user 8
    // there opens the user menu again.
    window->UserListPressed(*Get<TRoomUserList>("lvMng"), kOwnId, Qt::RightButton, QPoint());
    window->UserListPressed(*Get<TRoomUserList>("lvMng"), 8, Qt::RightButton, QPoint());
    EXPECT_EQ(popups, (std::vector<std::string>{"ppUserOpt", "ppUserOpt"}));
    // Role 1 puts user 8 in the managers list, which counts one.
    EXPECT_EQ(RowIds(Get<TRoomUserList>("lvMng")), (std::vector<std::string>{"8"}));
    EXPECT_EQ(Get<QTabWidget>("pgcUsers")->tabText(2).toStdString(), "管理(1)");
}

// The user on whose row a list shows its selection, 0 for none.
uint32_t Highlighted(const TRoomUserList& list) {
    const QList<QListWidgetItem*> selected = list.selectedItems();
    // Reads the user from the single selected row. Zero or several selected rows give 0.
    return selected.size() == 1 ? static_cast<const TRoomUserRow*>(selected[0])->entry.userId : 0;
}

TEST_F(RoomWindowTest, TheUserChosenInTheListStaysChosenThroughRowUpdatesUntilHeLeaves) {
    using TServer = TFakeRoomServer;
    struct TCase {
        const char* what;
        std::vector<std::vector<uint8_t>> messages;
        uint32_t highlighted;
    };
    // Promotions, seals, mic changes, arrivals above him, and changes to or the departure of the
    // next user all rebuild rows, and user 8 stays highlighted through every one. Once he leaves,
    // the highlight is gone, and coming back does not bring it back.
    const std::vector<TCase> cases = {
        {"made a temporary manager",
         {TServer::ManageNotice(1, kOwnId, 8, 0), TServer::UserState(8, 0, 4, std::nullopt, {})},
         8},
        {"given a seal", {TServer::SealChange(8, 101)}, 8},
        {"on a mic", {TServer::UserState(8, 1, 0, std::nullopt, {})}, 8},
        {"an arrival above him", {TServer::UsersIn({User(7)})}, 8},
        {"the next user's state", {TServer::UserState(9, 1, 0, std::nullopt, {})}, 8},
        {"the next user leaves", {TServer::UserOut(9)}, 8},
        {"he leaves", {TServer::UserOut(8)}, 0},
        {"he leaves and comes back", {TServer::UserOut(8), TServer::UsersIn({User(8)})}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        Enter();
        Arrive({User(kOwnId), User(8, 7, 0, "小红"), User(9, 7, 0, "小美")});
        TRoomUserList* list = Get<TRoomUserList>("lvUsers");
        // User 8 sorts above both the own user and user 9, so he is on row 0 before any change.
        ASSERT_EQ(list->FindRow(8), 0);
        list->setCurrentRow(0);
        window->UserListPressed(*list, 8, Qt::RightButton, QPoint());
        for (const std::vector<uint8_t>& message : c.messages) {
            Deliver(message);
        }
        EXPECT_EQ(Highlighted(*list), c.highlighted);
        // The menu's target stays 8 even after he leaves.
        EXPECT_EQ(window->TargetUser(), 8u) << "the menu's user stays";
    }
}

TEST_F(RoomWindowTest, RowUpdatesPutEachUserInHisListsWithHisPicture) {
    // The picture files differ only in their first bytes: bitmap, GIF and PNG signatures.
    home.Write("UH/20.oskel", "BMxx");
    home.Write("UH/21.oskel", "GIF89a");
    home.Write("UH/22.oskel", "\x89PNG");
    TAccount owner = User(10);
    owner.role = 1;
    owner.face = 7;
    TAccount bitmap = User(20);
    bitmap.face = 254;
    TAccount gif = User(21);
    gif.face = 255;
    TAccount other = User(22);
    other.face = 254;
    TAccount missing = User(23);
    missing.face = 255;
    TAccount plain = User(24);
    plain.face = 5;
    TAccount vipMic = User(30);
    vipMic.micState = kMicPrivateVip;
    vipMic.role = 2;
    TAccount hidden = User(40);
    hidden.flags[0] = kHidden;
    Enter();
    Arrive({User(kOwnId), owner, bitmap, gif, other, missing, plain, vipMic, hidden,
            User(41, 9, kRight2)});
    struct TRow {
        uint32_t id;
        int picture; // -1: no row
        bool managers;
        bool privateMic;
    };
    // Face 254 with a bitmap file gives index 255, and face 255 with a GIF gives 256. A PNG file
    // or a missing file gives 1, and plain face 5 gives 6. The owner's role 1 gives 81. A private
    // VIP mic with role 2 appears in the managers and private-mic lists. A hidden user and a user
    // with right 2 get no row.
    const TRow rows[] = {
        {10, 81, true, false}, {20, 255, false, false}, {21, 256, false, false},
        {22, 1, false, false}, {23, 1, false, false},   {24, 6, false, false},
        {30, 1, true, true},   {40, -1, false, false},  {41, -1, false, false},
    };
    auto* users = Get<TRoomUserList>("lvUsers");
    auto* managers = Get<TRoomUserList>("lvMng");
    auto* privateMic = Get<TRoomUserList>("lvPrivateMic");
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.id);
        const int row = users->FindRow(r.id);
        ASSERT_EQ(row >= 0, r.picture >= 0);
        if (row >= 0) {
            EXPECT_EQ(users->Row(row)->pictureIndex, r.picture);
        }
        EXPECT_EQ(managers->FindRow(r.id) >= 0, r.managers);
        EXPECT_EQ(privateMic->FindRow(r.id) >= 0, r.privateMic);
    }
    EXPECT_EQ(managers->Row(managers->FindRow(10))->pictureIndex, 81);
    auto* tabs = Get<QTabWidget>("pgcUsers");
    EXPECT_EQ(tabs->tabText(3).toStdString(), "私麦(1)");

    // Private mics open and close; a user who hides keeps his rows as they were.
    Deliver(TFakeRoomServer::UserState(24, kMicPrivateOpen, 0, std::nullopt, {}));
    Deliver(TFakeRoomServer::UserState(30, kMicNone, 2, std::nullopt, {}));
    EXPECT_EQ(RowIds(privateMic), (std::vector<std::string>{"24"}));
    std::array<uint8_t, 10> hiding{};
    hiding[0] = kHidden;
    // This update hides user 24. His rows keep their earlier mic state and picture 6, and role 1
    // does not move him into the managers list.
    Deliver(TFakeRoomServer::UserState(24, kMicPrivateConfirm, 1, std::nullopt, hiding));
    EXPECT_EQ(RowIds(privateMic), (std::vector<std::string>{"24"}));
    EXPECT_EQ(privateMic->Row(0)->entry.state.micState, kMicPrivateOpen);
    EXPECT_EQ(users->Row(users->FindRow(24))->pictureIndex, 6);
    EXPECT_EQ(managers->FindRow(24), -1);
    EXPECT_EQ(tabs->tabText(3).toStdString(), "私麦(1)");
    // Hidden no more: his rows follow his state again.
    Deliver(TFakeRoomServer::UserState(24, kMicPrivateConfirm, 1, std::nullopt, {}));
    EXPECT_EQ(privateMic->Row(0)->entry.state.micState, kMicPrivateConfirm);
    EXPECT_EQ(users->Row(users->FindRow(24))->pictureIndex, 81);
    EXPECT_GE(managers->FindRow(24), 0);
}

TEST_F(RoomWindowTest, MicNoticesTellTheRoomWhoGoesOnAndOffAMic) {
    // User 8's link as it appears in mic lines, with the id after the nick.
    const std::string name = UserLink(8, "u8(8)");
    const auto micLine = [&](const std::string& what) {
        return "<div><font face=\"宋体\" color=\"#B16365\"  style=\"font-size:10pt\">" + name +
               what + "</font></div>";
    };
    // The receive link points at user 8's PrivateMic address.
    const std::string receive = "<a id=\"8\" href=\"http://param/8/PrivateMic\"><Font "
                                "Color=\"#1444AC\">点击接收</Font></a>";
    const auto notice = [&](const std::string& what) {
        return "<font class=\"Gift\"><font color = red>" + name + what + "   " + receive +
               "</font></br></br></font>";
    };
    struct TCase {
        uint32_t user;
        uint8_t before;
        uint8_t after;
        std::string publicLine;
        std::string privateLine;
    };
    // Leaving a public, VIP or confirm mic, or going on a public mic, writes a public line.
    // Opening a VIP or confirm private mic writes a private notice with a receive link. Changes to
    // or from the open private mic, an unchanged state and any change of the own user write
    // nothing.
    const std::vector<TCase> cases = {
        {8, kMicPrivateVip, kMicNone, micLine("已下私麦"), ""},
        {8, kMicPrivateConfirm, kMicNone, micLine("已下私麦"), ""},
        {8, kMicPublic, kMicNone, micLine("已下公麦"), ""},
        {8, kMicNone, kMicPublic, micLine("已上公麦"), ""},
        {8, kMicNone, kMicPrivateVip, "", notice("开启私麦，仅VIP可接收")},
        {8, kMicNone, kMicPrivateConfirm, "", notice("开启私麦，需要对方确认可接收")},
        {8, kMicPrivateOpen, kMicNone, "", ""},
        {8, kMicNone, kMicPrivateOpen, "", ""},
        {8, kMicPrivateVip, kMicPrivateVip, "", ""},
        {kOwnId, kMicNone, kMicPublic, "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.user) + ": " + std::to_string(c.before) + " to " +
                     std::to_string(c.after));
        Make();
        Enter();
        TAccount user = User(8);
        TAccount own = User(kOwnId);
        (c.user == 8 ? user : own).micState = c.before;
        Arrive({own, user});
        // Both panes are emptied after the arrival, so only the state change can add a line.
        Public().lines.clear();
        Private().lines.clear();
        Deliver(TFakeRoomServer::UserState(c.user, c.after, 0, std::nullopt, {}));
        const auto expected = [](const std::string& line) {
            return line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line};
        };
        EXPECT_EQ(Public().lines, expected(c.publicLine));
        EXPECT_EQ(Private().lines, expected(c.privateLine));
    }
}

// ---- Pane writers ----

TEST_F(RoomWindowTest, PublicPaneStartsAfreshWithTheLineThatPassedTheCap) {
    // Three 10000-character lines stay below the cap. The short fourth line passes it, and the
    // pane is cleared and starts again with that line alone, leaving a "clear" in its log. With
    // auto-clear off, four more long lines all stay, for 5 in all.
    Enter();
    const std::string line(10000, 'x');
    for (int i = 0; i < 3; ++i) {
        window->AppendPublic(line);
    }
    EXPECT_EQ(Public().lines.size(), 3u);
    window->AppendPublic("<p>last</p>");
    ASSERT_EQ(Public().lines.size(), 1u);
    EXPECT_EQ(Public().lines[0], "<p>last</p>");
    const std::vector<std::string>& log = Public().log;
    const auto clear = std::find(log.rbegin(), log.rend(), "clear");
    ASSERT_NE(clear, log.rend());

    Get<QAction>("cbAutoClear")->setChecked(false);
    for (int i = 0; i < 4; ++i) {
        window->AppendPublic(line);
    }
    EXPECT_EQ(Public().lines.size(), 5u);
}

TEST_F(RoomWindowTest, FailedWriteRewritesThatPanesPage) {
    Enter();
    const size_t publicLog = Public().log.size();
    // The private pane fails its next write. The notice's failed append makes that pane reopen and
    // rewrite its style page, and the public pane is not touched.
    Private().failWrites = 1;
    window->AddNoticeLine("通知");
    const std::vector<std::string>& log = Private().log;
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[log.size() - 4], "failed append");
    EXPECT_EQ(log[log.size() - 3], "open");
    EXPECT_EQ(log[log.size() - 2].substr(0, 13), "write <style>");
    EXPECT_EQ(Public().log.size(), publicLog);
}

// ---- Other room messages ----

TEST_F(RoomWindowTest, WelcomeTextsAndNotices) {
    // The announcement text gives two red announcement lines and then a whisper-styled line from
    // the room owner, user 8, with its markup escaped. A room info notice from user 8 then reports
    // changed settings.
    TRoom room;
    room.ownerId = 8;
    Enter(User(kOwnId), room);
    Arrive({User(8, 7, 0, "室主"), User(kOwnId)});
    Deliver(TFakeRoomServer::Announcement("欢迎一--欢迎三-<b>悄悄话</b>"));
    const std::vector<std::string>& lines = Private().lines;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(Contains(lines[0], "【房间公告】:</font><font face=\"宋体\" color=red  "
                                   "style=\"font-size:10pt\">欢迎一</font>"));
    EXPECT_TRUE(Contains(lines[1], ">欢迎三</font>"));
    EXPECT_EQ(lines[2], "<font face=\"宋体\" color=\"#BF588D\"  style=\"font-size:10pt\">" +
                            UserLink(8, "室主(8)") +
                            " 悄悄对 您 说：&lt;b&gt;悄悄话&lt;/b&gt;<br><br></font>");
    Deliver(TFakeRoomServer::RoomInfoNotice(8, room));
    EXPECT_EQ(Private().lines.back(),
              "<font class=\"Gift\">" + UserLink(8, "室主") + "改变了房间设置</br></br></font>");
}

TEST_F(RoomWindowTest, MessagesBeforeTheLoginReachNoHandler) {
    // Only the login request has gone out, so user and chat messages delivered now change neither
    // the list nor the public pane.
    StartEntry();
    Deliver(TFakeRoomServer::UsersIn({User(8)}));
    Deliver(TFakeRoomServer::Chat(0, 8, 0, 1, "a|b"));
    EXPECT_EQ(Get<TRoomUserList>("lvUsers")->count(), 0);
    EXPECT_TRUE(Public().lines.empty());
}

TEST_F(RoomWindowTest, LeavingFreesTheConnectionAndReports) {
    Enter();
    Arrive({User(8), User(kOwnId)});
    udp.TakeSent();
    // Leaving sends exactly one logout and records one history entry right away.
    window->LeaveRoom();
    EXPECT_EQ(window->Connection(), nullptr);
    EXPECT_EQ(SentIds(), (std::vector<uint32_t>{ROOM_CMD_LOGOUT}));
    EXPECT_EQ(host.log.back(), "AddHistory 1000 测试房间");
    // The hall result is posted, so it is counted only after Pump.
    Pump();
    EXPECT_EQ(hall.Count(WM_HALL_ROOM_RESULT, kRoomId, 1), 1u);
    EXPECT_EQ(Get<TRoomUserList>("lvUsers")->count(), 0);
    // After leaving, the list is empty, the media panels are released and the free-mic action is
    // checked again.
    EXPECT_EQ(mediaCalls.back(), "ReleasePanels");
    EXPECT_TRUE(Get<QAction>("acFreeMic")->isChecked());
}

TEST_F(RoomWindowTest, EmoticonChoiceNeedsMembership) {
    struct TCase {
        uint8_t group;
        uint32_t rights;
        const char* file;
        bool inserted;
    };
    // Group 6 cannot insert the system emoticon 5.gif, and group 7 can. The VIP emoticon 200.gif
    // also needs right 21.
    for (const TCase& c : {TCase{6, 0, "5.gif", false}, TCase{7, 0, "5.gif", true},
                           TCase{7, 0, "200.gif", false}, TCase{7, kRight21, "200.gif", true}}) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.group));
        Make();
        Enter(User(kOwnId, c.group, c.rights));
        home.Write(std::string("Emotion/") + c.file, "");
        window->OnEmotionSelect(
            QString::fromStdString((home.Path() / "Emotion" / c.file).string()));
        // A refused choice writes a line to the private pane, so an inserted emoticon leaves the
        // pane empty.
        EXPECT_EQ(Private().lines.empty(), c.inserted);
    }
}

} // namespace
