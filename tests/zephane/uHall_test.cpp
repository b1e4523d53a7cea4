/*
 * Tests THall, the client's room-entry flow and its handling of hall-server messages, against
 * fakes for the host, room window, prompts, account, clock and UDP. EnterRoom sends a reliable
 * request to the hall server (WaitAddress), and the address answer triggers a ticket request to
 * the named room server (WaitTicket). The ticket posts WM_HALL_ROOM_READY (Ready); handling that
 * message runs the price and password prompts and logs the room window in (LoggingIn) until
 * WM_HALL_ROOM_RESULT reports success or failure. Posted window messages wait in the fake host
 * until Pump hands them back, so tests choose when each step runs. A second fixture repeats the
 * entry over real loopback sockets against fake servers.
 */
#include "common/uByteStream.h"
#include "common/uPackUdp.h"
#include "common/uUDP.h"
#include "support/uFakeClock.h"
#include "support/uFakeHallServer.h"
#include "support/uFakeUdp.h"
#include "support/uHex.h"
#include "support/uManualExecutor.h"
#include "support/uReliableFragment.h"
#include "zephane/uHall.h"
#include "zephane/uWindowMessages.h"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHallIp = 0x0100000A; // 10.0.0.1
constexpr uint16_t kHallPort = 3000;
constexpr uint32_t kRoomIp = 0x0200000A; // 10.0.0.2
constexpr uint16_t kRoomPort = 9000;
constexpr uint32_t kOtherIp = 0x0300000A; // 10.0.0.3

// One window message as posted through IHallHost, kept so Pump can deliver it later.
struct TPosted {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class TFakeHost;

// Records what the hall asks of the room window. Like the real one, LeaveRoom reports a failed
// result for the room of its parameters.
class TFakeRoomWindow final : public IHallRoomWindow {
public:
    explicit TFakeRoomWindow(TFakeHost& host)
        : m_host(host) {}
    void SetRoomParam(const TRoomParam& p) override {
        param = p;
        calls.push_back("SetRoomParam");
    }
    // Keeps the flag so a test can check that SetRoomLinkFlag reached the room window.
    void EnterRoom(bool flag) override {
        linkFlag = flag;
        calls.push_back("EnterRoom");
    }
    void LeaveRoom() override;
    void RequestUsers() override { calls.push_back("RequestUsers"); }
    void RequestGiftBanner() override { calls.push_back("RequestGiftBanner"); }
    void RequestMicOrder() override { calls.push_back("RequestMicOrder"); }
    void Hide() override { calls.push_back("Hide"); }
    void ShowInFront() override { calls.push_back("ShowInFront"); }
    // Fixed name and number; the hall builds the room label from them, as in 12345 - 欢乐大厅(12345).
    std::string RoomName() const override { return "欢乐大厅"; }
    uint32_t RoomNumber() const override { return 12345; }

    std::vector<std::string> calls;
    TRoomParam param;
    bool linkFlag = false;

private:
    TFakeHost& m_host;
};

class TFakeHost final : public IHallHost {
public:
    // Queues instead of dispatching, so nothing posted runs until the test pumps.
    void PostHallMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        posted.push_back({message, wParam, lParam});
    }
    QObject* HallWindow() override { return &window; }
    void ShowHint(const std::string& text) override {
        hint = text;
        hintVisible = true;
        events.push_back("ShowHint " + text);
    }
    void SetHintText(const std::string& text) override {
        hint = text;
        events.push_back("SetHintText " + text);
    }
    void HideHint() override {
        hintVisible = false;
        events.push_back("HideHint");
    }
    void ShowOnlineCount(uint16_t count) override { onlineCounts.push_back(count); }
    // The hall's restored title is this text with (大厅) appended.
    std::string TitleText() const override { return "Lumora"; }
    void SetTitle(const std::string& title) override { titles.push_back(title); }
    void ShowFromTray() override { events.push_back("ShowFromTray"); }
    bool Terminating() const override { return terminating; }
    // Counts calls and creates the room window once, returning the same one afterwards so recorded
    // calls persist across entries.
    IHallRoomWindow& PrepareRoomWindow() override {
        ++prepared;
        events.push_back("PrepareRoomWindow");
        if (!room) {
            room = std::make_unique<TFakeRoomWindow>(*this);
        }
        return *room;
    }
    IHallRoomWindow* RoomWindow() override { return room.get(); }
    void RelabelRoom(uint32_t roomId, const std::string& label) override {
        relabels.push_back(std::to_string(roomId) + label);
    }

    QObject window;
    std::deque<TPosted> posted;
    std::vector<std::string> events;
    std::string hint;
    bool hintVisible = false;
    std::vector<uint16_t> onlineCounts;
    std::vector<std::string> titles;
    std::vector<std::string> relabels;
    bool terminating = false;
    int prepared = 0;
    std::unique_ptr<TFakeRoomWindow> room;
};

// Posts lParam 1, the failed result, for the room in the last SetRoomParam. The hall sees it
// through Pump like a real result, after anything already queued.
void TFakeRoomWindow::LeaveRoom() {
    calls.push_back("LeaveRoom");
    m_host.PostHallMessage(WM_HALL_ROOM_RESULT, param.RoomID, 1);
}

class TFakePrompts final : public IHallPrompts {
public:
    bool AskYesNo(const std::string& text) override {
        asked.push_back("YesNo " + text);
        RunDuring();
        return yes;
    }
    bool AskPrice(const std::string& text) override {
        asked.push_back("Price " + text);
        RunDuring();
        return priceYes;
    }
    std::optional<std::string> AskRoomPassword() override {
        asked.push_back("Password");
        RunDuring();
        return password;
    }
    void ShowMessage(const std::string& text) override { asked.push_back("Message " + text); }

    // Runs once while the next prompt is open, as events of a modal loop would.
    std::function<void()> during;
    bool yes = true;
    bool priceYes = true;
    std::optional<std::string> password = "房间密码";
    std::vector<std::string> asked;

private:
    void RunDuring() {
        // std::exchange clears `during` before calling it, so it runs once and a prompt opened
        // from inside it does not run it again.
        if (auto f = std::exchange(during, nullptr)) {
            f();
        }
    }
};

class TFakeAccount final : public IHallAccount {
public:
    uint32_t UserID() const override { return 10086; }
    std::string PasswordMD5() const override { return "0123456789ABCDEF0123456789ABCDEF"; }
    uint8_t DisableLoginRing() const override { return 1; }
};

struct TSent {
    uint32_t ip;
    uint16_t port;
    Bytes message;
};

class HallTest : public ::testing::Test {
protected:
    // SetActive must succeed; every test here relies on the pack layer being active.
    HallTest() {
        EXPECT_TRUE(pack.SetActive(true));
        hall.SetHallServer(kHallIp, kHallPort);
    }

    // The client's reliable messages, unwrapped from their one fragment each.
    std::vector<TSent> Sent() {
        std::vector<TSent> out;
        for (auto& d : udp.TakeSent()) {
            // Each datagram needs the 16-byte fragment head, whose first 32 bits are the reliable
            // tag 0xFFFFFA00; the message follows it.
            EXPECT_GE(d.data.size(), 16u);
            EXPECT_EQ(GetU32(d.data.data()), 0xFFFFFA00u) << "not sent as a reliable message";
            out.push_back({d.ip, d.port, Bytes(d.data.begin() + 16, d.data.end())});
        }
        return out;
    }

    void Inject(uint32_t ip, uint16_t port, const Bytes& message) { udp.Inject(ip, port, message); }

    // Hands the posted window messages back, as the main window's event loop would.
    void Pump() {
        while (!host.posted.empty()) {
            // Pops before handling, since handling can post further messages that join the end of
            // the queue.
            TPosted p = host.posted.front();
            host.posted.pop_front();
            // Every posted message must be one the hall recognises, so an unknown id fails the
            // test.
            EXPECT_TRUE(hall.HandleWindowMessage(p.message, p.wParam, p.lParam));
        }
    }

    // Price 0 and flag 0 mean no price or password prompt.
    static TFakeHallServer::TRoom Room(int32_t price = 0, uint8_t passwordFlag = 0) {
        return {kRoomIp, kRoomPort, price, passwordFlag};
    }

    // An entry up to the posted room-ready message.
    void ReachTicket(uint32_t roomId, const TFakeHallServer::TRoom& room,
                     uint32_t ticket = 0xA1B2C3D4) {
        // Leaves the WM_HALL_ROOM_READY unpumped in host.posted and discards the requests sent so
        // far.
        hall.EnterRoom(roomId);
        Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(roomId, room));
        Inject(room.serverIp, room.serverPort, TFakeHallServer::TicketAnswer(ticket, "ok"));
        udp.TakeSent();
    }

    // An entry through to the room window's successful login.
    void Enter(uint32_t roomId) {
        ReachTicket(roomId, Room());
        Pump();
        // Reports success directly instead of through a posted result. It then clears recorded
        // events and calls, so a test sees only what follows.
        hall.OnRoomResult(roomId, true);
        udp.TakeSent();
        host.events.clear();
        host.room->calls.clear();
    }

    TFakeClock clock{1000}; // the first packet id is 1001
    TFakeUdp udp;
    TPackUdp pack{udp, nullptr, clock, false}; // the hall installs its rule
    TFakeHost host;
    TFakePrompts prompts;
    TFakeAccount account;
    // Collects each relay the hall hands to its relay callback.
    std::vector<THallRelay> transers;
    // Declared after everything it refers to, so those are built before it and destroyed after it.
    THall hall{pack,
               host,
               prompts,
               account,
               {"http://area.example/area.aspx", "http://pay.example/pay.aspx"},
               [this](uint32_t ip, uint16_t port) {
                   transers.push_back({ip, port});
               }};
};

} // namespace

TEST_F(HallTest, EnterRoomAsksTheHallServerReliably) {
    hall.EnterRoom(12345);
    // Raw datagram here, fragment head included, unlike Sent().
    auto sent = udp.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, kHallIp);
    EXPECT_EQ(sent[0].port, kHallPort);
    // Fragment head: tag, packet id 1001, message 1, length 8, offset 0, fragment 8.
    EXPECT_EQ(ToHex(sent[0].data), ToHex(Hex("00 fa ff ff e9 03 00 00 01 00 08 00 00 00 08 00"
                                             "d9 07 00 00 39 30 00 00")));
    // The hint appears, the room window is prepared, and then the hint text changes, all within
    // EnterRoom.
    EXPECT_EQ(host.events,
              (std::vector<std::string>{"ShowHint 正在创建房间.....", "PrepareRoomWindow",
                                        "SetHintText 正在连接服务器....."}));
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::WaitAddress);
}

TEST_F(HallTest, RefreshAndRelayRequestsGoToTheHallServer) {
    hall.SendHallRefresh();
    hall.SendGetRelays();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ip, kHallIp);
    EXPECT_EQ(sent[0].port, kHallPort);
    // Both requests are the id alone.
    EXPECT_EQ(ToHex(sent[0].message), "da 07 00 00");
    EXPECT_EQ(ToHex(sent[1].message), "ba 0b 00 00");
}

TEST_F(HallTest, AddressAnswerAsksTheRoomServerForATicket) {
    hall.EnterRoom(12345);
    udp.TakeSent();
    Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(12345, Room(-500, 1)));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, kRoomIp);
    EXPECT_EQ(sent[0].port, kRoomPort);
    EXPECT_EQ(ToHex(sent[0].message), ToHex(Hex("d3 07 00 00 39 30 00 00")));
    // The address answer's price and flag are kept in Target for the later prompts.
    EXPECT_EQ(hall.Target().price, -500);
    EXPECT_EQ(hall.Target().passwordFlag, 1);
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::WaitTicket);
}

TEST_F(HallTest, AddressAnswersThatAreIgnored) {
    const Bytes good = TFakeHallServer::RoomAddress(12345, Room());
    Bytes shorter(good.begin(), good.end() - 1);
    Bytes longer = good;
    longer.push_back(0);
    struct TCase {
        const char* name;
        uint32_t ip;
        uint16_t port;
        Bytes message;
    };
    const TCase cases[] = {
        {"18 bytes", kHallIp, kHallPort, shorter},
        {"20 bytes", kHallIp, kHallPort, longer},
        {"from another address", kOtherIp, kHallPort, good},
        {"from another port", kHallIp, kHallPort + 1, good},
    };
    hall.EnterRoom(12345);
    udp.TakeSent();
    // Each case runs against the same entry, so every ignored answer must leave it waiting for the
    // address.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inject(c.ip, c.port, c.message);
        EXPECT_TRUE(udp.TakeSent().empty());
        EXPECT_EQ(hall.Target().roomId, 0u);
        EXPECT_EQ(hall.EntryState(), THall::TEntryState::WaitAddress);
    }
}

TEST_F(HallTest, UnaskedAddressInTheHallPutsTheUserIntoThatRoom) {
    // No entry under way: the hall server sends the user to room 678 of its own accord.
    Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(678, Room()));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, kRoomIp);
    EXPECT_EQ(sent[0].port, kRoomPort);
    // 678 is 0x2A6, hence a6 02 00 00 in the ticket request.
    EXPECT_EQ(ToHex(sent[0].message), ToHex(Hex("d3 07 00 00 a6 02 00 00")));
    EXPECT_EQ(hall.Target().roomId, 678u);
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::WaitTicket);
    Inject(kRoomIp, kRoomPort, TFakeHallServer::TicketAnswer(0x55, "ok"));
    // The ticket posts exactly one room-ready message, and success then makes 678 the current
    // room.
    ASSERT_EQ(host.posted.size(), 1u);
    EXPECT_EQ(host.posted.front().message, WM_HALL_ROOM_READY);
    Pump();
    hall.OnRoomResult(678, true);
    EXPECT_EQ(hall.RoomID(), 678u);
}

TEST_F(HallTest, UnaskedAddressFromAnotherSenderIsDropped) {
    Inject(kOtherIp, kHallPort, TFakeHallServer::RoomAddress(678, Room()));
    Inject(kHallIp, kHallPort + 1, TFakeHallServer::RoomAddress(678, Room()));
    EXPECT_TRUE(udp.TakeSent().empty());
    EXPECT_EQ(hall.Target().roomId, 0u);
    // Only the hall server's exact address and port may start an entry this way.
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::Idle);
}

TEST_F(HallTest, AddressAnswerIsIgnoredInsideTheRoom) {
    Enter(12345);
    // Entering the room already entered does nothing: no request, no hint left hanging.
    hall.EnterRoom(12345);
    EXPECT_TRUE(udp.TakeSent().empty());
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(prompts.asked.empty());
    // Inside a room, even an address from the hall server starts nothing.
    Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(12345, Room()));
    EXPECT_TRUE(udp.TakeSent().empty());
    EXPECT_EQ(hall.RoomID(), 12345u);
}

TEST_F(HallTest, ClosedRoomTellsTheUser) {
    hall.EnterRoom(12345);
    // An address answer with every room field zero marks the room closed; the hint is hidden at
    // once, before any pump.
    Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(12345, {0, 0, 0, 0}));
    ASSERT_EQ(host.posted.size(), 1u);
    EXPECT_EQ(host.posted.front().message, WM_HALL_ROOM_CLOSED);
    EXPECT_FALSE(host.hintVisible);
    Pump();
    // Pumping the closed message hides the room window prepared at the entry's start and tells the
    // user.
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"Hide"}));
    EXPECT_EQ(prompts.asked, (std::vector<std::string>{"Message 该房间没有开启。"}));
    // No ticket is asked for, and a late ticket does not continue the entry.
    Inject(kRoomIp, kRoomPort, TFakeHallServer::TicketAnswer(5, ""));
    EXPECT_TRUE(host.posted.empty());
}

TEST_F(HallTest, TicketFromTheRoomServerPostsRoomReady) {
    hall.EnterRoom(12345);
    Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(12345, Room()));
    Inject(kRoomIp, kRoomPort, TFakeHallServer::TicketAnswer(0xA1B2C3D4, "ok"));
    EXPECT_EQ(hall.Ticket(), 0xA1B2C3D4u);
    EXPECT_EQ(host.hint, "准备登录房间......");
    ASSERT_EQ(host.posted.size(), 1u);
    EXPECT_EQ(host.posted.front().message, WM_HALL_ROOM_READY);
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::Ready);
}

TEST_F(HallTest, TicketsThatAreIgnored) {
    const Bytes good = TFakeHallServer::TicketAnswer(0x77, "ok");
    Bytes shorter(good.begin(), good.end() - 1);
    Bytes longer = good;
    longer.push_back(0);
    struct TCase {
        const char* name;
        uint32_t ip;
        uint16_t port;
        Bytes message;
        bool addressFirst;
    };
    const TCase cases[] = {
        {"from the hall server", kHallIp, kHallPort, good, true},
        {"from another address", kOtherIp, kRoomPort, good, true},
        {"from another port", kRoomIp, kRoomPort + 1, good, true},
        {"one byte short", kRoomIp, kRoomPort, shorter, true},
        {"one byte long", kRoomIp, kRoomPort, longer, true},
        {"huge text length", kRoomIp, kRoomPort, Hex("d4 07 00 00 fc ff ff ff 77 00 00 00"), true},
        {"before the address answer", kRoomIp, kRoomPort, good, false},
    };
    // The fixture is not reset between cases; each case restarts the entry with EnterRoom.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hall.EnterRoom(12345);
        if (c.addressFirst) {
            Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(12345, Room()));
        }
        Inject(c.ip, c.port, c.message);
        EXPECT_TRUE(host.posted.empty());
        // 0x77 is compared with whatever ticket earlier cases left, so no case may adopt it.
        EXPECT_NE(hall.Ticket(), 0x77u);
    }
}

TEST_F(HallTest, OnlyOneTicketPerEntry) {
    ReachTicket(12345, Room(), 1);
    Inject(kRoomIp, kRoomPort, TFakeHallServer::TicketAnswer(2, "ok"));
    // A second ticket in the same entry changes neither the ticket nor the posted messages.
    EXPECT_EQ(hall.Ticket(), 1u);
    EXPECT_EQ(host.posted.size(), 1u);
    Pump();
    EXPECT_EQ(host.room->param.Ticket, 1u);
    // A repeated room-ready message does not enter twice.
    hall.OnRoomReady();
    EXPECT_EQ(std::count(host.room->calls.begin(), host.room->calls.end(), "EnterRoom"), 1);
}

TEST_F(HallTest, RoomReadyFillsTheRoomParam) {
    // Set before the entry; it reaches IHallRoomWindow::EnterRoom.
    hall.SetRoomLinkFlag(true);
    ReachTicket(12345, Room(), 0xA1B2C3D4);
    Pump();
    ASSERT_TRUE(host.room);
    const TRoomParam& p = host.room->param;
    EXPECT_EQ(p.UserID, 10086u);
    EXPECT_EQ(p.Text1, "");
    EXPECT_EQ(p.Text2, "");
    EXPECT_EQ(p.Reserved, 0);
    EXPECT_EQ(p.PasswordMD5, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(p.RoomPassword, "");
    EXPECT_EQ(p.RoomID, 12345u);
    EXPECT_EQ(p.ServerIP, kRoomIp);
    EXPECT_EQ(p.ServerPort, kRoomPort);
    EXPECT_EQ(p.EntrySource, 1);
    EXPECT_EQ(p.AreaUrl, "http://area.example/area.aspx");
    EXPECT_EQ(p.Text3, "");
    EXPECT_EQ(p.RechargeUrl, "http://pay.example/pay.aspx");
    EXPECT_EQ(p.Ticket, 0xA1B2C3D4u);
    EXPECT_EQ(p.HallWnd.data(), &host.window);
    EXPECT_EQ(p.DisableLoginRing, 1);
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"SetRoomParam", "EnterRoom"}));
    EXPECT_TRUE(host.room->linkFlag);
    EXPECT_EQ(host.hint, "正在进入房间，获取房间信息.....");
    EXPECT_TRUE(host.hintVisible);
    // Price 0 and flag 0 ask nothing.
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::LoggingIn);
}

TEST_F(HallTest, PricePromptForNegativePricesOnly) {
    struct TCase {
        int32_t price;
        const char* asked;
    };
    // The seconds shown are -price / 100 truncated: -500 and -599 give 5, and -50 gives 0.
    // INT32_MIN, whose negation does not fit in int32, gives 21474836. Zero and positive prices
    // ask nothing.
    const TCase cases[] = {
        {-500, "Price 进入该房间每 5 秒会扣除 10 点积分，确定要进入吗？"},
        {-599, "Price 进入该房间每 5 秒会扣除 10 点积分，确定要进入吗？"},
        {-50, "Price 进入该房间每 0 秒会扣除 10 点积分，确定要进入吗？"},
        {INT32_MIN, "Price 进入该房间每 21474836 秒会扣除 10 点积分，确定要进入吗？"},
        {0, nullptr},
        {500, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.price);
        prompts.asked.clear();
        ReachTicket(12345, Room(c.price));
        Pump();
        if (c.asked != nullptr) {
            EXPECT_EQ(prompts.asked, std::vector<std::string>{c.asked});
        } else {
            EXPECT_TRUE(prompts.asked.empty());
        }
        // With priceYes true, every case still ends in EnterRoom.
        EXPECT_EQ(host.room->calls.back(), "EnterRoom");
        host.room->calls.clear();
    }
}

TEST_F(HallTest, DeclinedPriceGivesTheEntryUp) {
    prompts.priceYes = false;
    ReachTicket(12345, Room(-500));
    Pump();
    // Declining hides the room window and the hint and returns to Idle, without SetRoomParam or
    // EnterRoom.
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"Hide"}));
    EXPECT_FALSE(host.hintVisible);
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::Idle);
}

TEST_F(HallTest, RoomPasswordPrompt) {
    ReachTicket(12345, Room(0, 1));
    Pump();
    EXPECT_EQ(prompts.asked, (std::vector<std::string>{"Password"}));
    // The password the prompt returns goes into the room parameters.
    EXPECT_EQ(host.room->param.RoomPassword, "房间密码");
    EXPECT_EQ(host.room->calls.back(), "EnterRoom");
}

TEST_F(HallTest, CancelledRoomPasswordClearsTheHint) {
    prompts.password = std::nullopt;
    ReachTicket(12345, Room(-500, 1));
    Pump();
    EXPECT_EQ(prompts.asked.size(), 2u); // price, then password
    // A cancelled password ends the entry like a declined price.
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"Hide"}));
    EXPECT_FALSE(host.hintVisible);
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::Idle);
}

TEST_F(HallTest, SuccessfulResultShowsTheRoom) {
    ReachTicket(12345, Room());
    Pump();
    host.room->calls.clear();
    // lParam 0 reports success; wParam is the room id.
    EXPECT_TRUE(hall.HandleWindowMessage(WM_HALL_ROOM_RESULT, 12345, 0));
    EXPECT_EQ(hall.RoomID(), 12345u);
    EXPECT_FALSE(host.hintVisible);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // On success the hall sends a refresh request and relabels the room from the room window's
    // name and number. It then asks that window for users, gift banner and mic order before
    // showing it.
    EXPECT_EQ(ToHex(sent[0].message), "da 07 00 00");
    EXPECT_EQ(host.relabels, (std::vector<std::string>{"12345 - 欢乐大厅(12345)"}));
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"RequestUsers", "RequestGiftBanner",
                                                          "RequestMicOrder", "ShowInFront"}));
}

TEST_F(HallTest, FailedResultReturnsToTheHall) {
    ReachTicket(12345, Room());
    Pump();
    host.room->calls.clear();
    // lParam 1 reports failure: no current room, the title reset to the host's title plus (大厅),
    // and the room window hidden.
    EXPECT_TRUE(hall.HandleWindowMessage(WM_HALL_ROOM_RESULT, 12345, 1));
    EXPECT_EQ(hall.RoomID(), 0u);
    EXPECT_FALSE(host.hintVisible);
    EXPECT_EQ(host.titles, (std::vector<std::string>{"Lumora(大厅)"}));
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"Hide"}));
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::Idle);
}

TEST_F(HallTest, AnotherRoomAsksFirstWhileInARoom) {
    Enter(12345);
    prompts.yes = false;
    hall.EnterRoom(678);
    // The question names the current room, 12345.
    EXPECT_EQ(prompts.asked,
              (std::vector<std::string>{"YesNo 您已经在12345房间中，是否退出当前房间？"}));
    EXPECT_TRUE(udp.TakeSent().empty());
    // Declining keeps the user in the room and sends nothing.
    EXPECT_EQ(hall.RoomID(), 12345u);

    prompts.yes = true;
    hall.EnterRoom(678);
    // Accepting leaves through the room window, which posts a failed result for 12345.
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"LeaveRoom"}));
    EXPECT_EQ(hall.RoomID(), 0u);
    EXPECT_EQ(host.titles, (std::vector<std::string>{"Lumora(大厅)"}));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0].message), ToHex(Hex("d9 07 00 00 a6 02 00 00")));
    // The left room's failed result comes after the new entry started: its hint stays.
    Pump();
    EXPECT_TRUE(host.hintVisible);
    EXPECT_EQ(host.hint, "正在连接服务器.....");
    // The stale result for 12345 must not end the entry for 678.
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::WaitAddress);
    Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(678, Room()));
    // The new entry still moves on to its ticket request.
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(HallTest, EnterRoomMessageFromTheMessenger) {
    Enter(12345);
    // A message for the room already entered does nothing.
    EXPECT_TRUE(hall.HandleWindowMessage(WM_HALL_ENTER_ROOM, 12345, 0));
    EXPECT_TRUE(udp.TakeSent().empty());
    EXPECT_TRUE(host.room->calls.empty());

    EXPECT_TRUE(hall.HandleWindowMessage(WM_HALL_ENTER_ROOM, 678, 0));
    EXPECT_TRUE(prompts.asked.empty()); // left first, so nothing to ask
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"LeaveRoom"}));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0].message), ToHex(Hex("d9 07 00 00 a6 02 00 00")));
}

TEST_F(HallTest, RoomLeaveMessageTellsTheReason) {
    struct TCase {
        uint8_t reason;
        const char* text;
    };
    // Reasons 1 to 3 add a reason line after CR LF; 0 and 4 give the bare message.
    const TCase cases[] = {
        {0, "Message 您已经退出房间"},
        {1, "Message 您已经退出房间\r\n原因：握手超时。"},
        {2, "Message 您已经退出房间\r\n原因：积分不足。"},
        {3, "Message 您已经退出房间\r\n原因：房间重启。"},
        {4, "Message 您已经退出房间"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        Enter(12345);
        prompts.asked.clear();
        EXPECT_TRUE(hall.HandleWindowMessage(WM_ROOM_LEAVE, c.reason, 0));
        EXPECT_EQ(prompts.asked, std::vector<std::string>{c.text});
        EXPECT_EQ(hall.RoomID(), 0u);
        // Leaving also brings the host window back from the tray.
        EXPECT_EQ(host.events, (std::vector<std::string>{"ShowFromTray"}));
        // Drains whatever the leave posted, so the next Enter starts with an empty queue.
        Pump();
    }
}

TEST_F(HallTest, BackToHallWhileTerminatingKeepsTheRoom) {
    Enter(12345);
    host.terminating = true;
    // While the host is terminating, BackToHall still leaves through the room window but skips the
    // title reset and keeps the room id.
    hall.BackToHall();
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"LeaveRoom"}));
    EXPECT_TRUE(host.titles.empty());
    EXPECT_EQ(hall.RoomID(), 12345u);
}

TEST_F(HallTest, RelayList) {
    Inject(kHallIp, kHallPort, Hex("bb 0b 00 00 02 00 00 00 0a 00 00 01 10 27 0a 00 00 02 11 27"));
    const std::vector<THallRelay> both{{0x0100000A, 10000}, {0x0200000A, 10001}};
    // The callback gets each relay in order, and Relays keeps the list.
    EXPECT_EQ(transers, both);
    EXPECT_EQ(hall.Relays(), both);

    transers.clear();
    Inject(kOtherIp, kHallPort, Hex("bb 0b 00 00 00 00 00 00 0a 00 00 01 10 27"));
    EXPECT_EQ(hall.Relays(), both); // not from the hall server

    Inject(kHallIp, kHallPort, Hex("bb 0b 00 00 01 00 00 00 0a 00 00 01 10"));
    // A list with no whole entry from the hall server empties Relays without calling the callback.
    EXPECT_TRUE(hall.Relays().empty());
    EXPECT_TRUE(transers.empty());

    Inject(kHallIp, kHallPort,
           Hex("bb 0b 00 00 ff ff ff ff 0a 00 00 01 10 27 0a 00 00 02 11 27 0a"));
    EXPECT_EQ(transers, both);
}

TEST_F(HallTest, OnlineCountNoticeAndValue) {
    Inject(kHallIp, kHallPort, Hex("db 07 00 00 10 27"));
    Inject(kOtherIp, kHallPort, Hex("db 07 00 00 11 27"));
    Inject(kHallIp, kHallPort, Hex("db 07 00 00 12"));
    // Only the first count is shown: the second comes from another host and the third lacks a
    // whole 16-bit value.
    EXPECT_EQ(host.onlineCounts, std::vector<uint16_t>{10000});

    Inject(kHallIp, kHallPort, TFakeHallServer::Notice("通知"));
    // A notice produces no window message and no host event.
    EXPECT_TRUE(host.posted.empty());
    EXPECT_TRUE(host.events.empty());

    Inject(kHallIp, kHallPort, Hex("b9 0b 00 00 ef be ad de"));
    // The value message sets the ticket: ef be ad de read little-endian is 0xDEADBEEF.
    EXPECT_EQ(hall.Ticket(), 0xDEADBEEFu);
    Inject(kOtherIp, kHallPort, Hex("b9 0b 00 00 01 00 00 00"));
    Inject(kHallIp, kHallPort, Hex("b9 0b 00 00 01 00 00 00 00"));
    // Another sender and a 9-byte value both leave it unchanged.
    EXPECT_EQ(hall.Ticket(), 0xDEADBEEFu);

    // The room server of the entry may replace it too; the value goes into the entry.
    ReachTicket(12345, Room(), 5);
    Inject(kRoomIp, kRoomPort, Hex("b9 0b 00 00 06 00 00 00"));
    Pump();
    // The value arrives after the ticket but before the room-ready is pumped, so the room
    // parameters carry 6, not 5.
    EXPECT_EQ(host.room->param.Ticket, 6u);
}

TEST_F(HallTest, ShortAndUnknownMessagesAreIgnored) {
    hall.EnterRoom(12345);
    udp.TakeSent();
    host.events.clear();
    // Empty input, a partial id, the enter-room request (listed only toward the server) and an id
    // the table lacks must all be dropped without effect.
    for (const char* hex : {"", "da", "da 07 00", "d9 07 00 00 39 30 00 00", "e7 03 00 00 00"}) {
        SCOPED_TRACE(hex);
        Inject(kHallIp, kHallPort, Hex(hex));
    }
    EXPECT_TRUE(udp.TakeSent().empty());
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.posted.empty());
}

TEST_F(HallTest, OnlyTheHallServerAndTheRoomServerAskedAreAcknowledged) {
    // The first fragment of an 818-byte message, as any sender could send it.
    const Bytes first = ReliableFragment(77, 1, 818, 0, Bytes(800, 0));
    const struct {
        const char* name;
        bool roomAsked;
        uint32_t ip;
        uint16_t port;
        bool taken;
    } cases[] = {
        {"hall server", false, kHallIp, kHallPort, true},
        {"hall server's host, other port", false, kHallIp, kHallPort + 1, false},
        {"another host", false, kOtherIp, kHallPort, false},
        {"room server before it is named", false, kRoomIp, kRoomPort, false},
        {"room server asked for a ticket", true, kRoomIp, kRoomPort, true},
        {"room server's host, other port", true, kRoomIp, kRoomPort + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ticket request is made only for the first case that needs it; Target().serverIp
        // stays set afterwards.
        if (c.roomAsked && hall.Target().serverIp == 0) {
            hall.EnterRoom(12345);
            Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(12345, Room()));
        }
        pack.SetActive(false); // empties the duplicate filter and the partial table
        pack.SetActive(true);
        udp.TakeSent();
        Inject(c.ip, c.port, first);
        const auto sent = udp.TakeSent();
        ASSERT_EQ(sent.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            // An acknowledgement carries packet id 77, which is 4d 00 00 00.
            EXPECT_EQ(ToHex(sent[0].data), "00 fb ff ff 4d 00 00 00");
        }
        // A taken fragment is kept as one partial message; a refused one leaves no trace and gets
        // no ack.
        EXPECT_EQ(pack.PartialCount(), c.taken ? 1u : 0u);
    }
}

TEST_F(HallTest, ReadyOvertakenWhilePromptIsOpen) {
    // While the price question is open, the user starts another entry, which gets its ticket
    // and its own room-ready message inside the question's modal loop.
    ReachTicket(12345, Room(-500));
    prompts.during = [this] {
        hall.EnterRoom(678);
        Inject(kHallIp, kHallPort, TFakeHallServer::RoomAddress(678, Room()));
        Inject(kRoomIp, kRoomPort, TFakeHallServer::TicketAnswer(99, "ok"));
        Pump(); // the nested room-ready waits for the running one
    };
    // Room 678 must end up entered once with ticket 99, replacing the entry whose prompt was open.
    Pump();
    ASSERT_EQ(host.room->calls, (std::vector<std::string>{"SetRoomParam", "EnterRoom"}));
    EXPECT_EQ(host.room->param.RoomID, 678u);
    EXPECT_EQ(host.room->param.Ticket, 99u);
    // Only the first entry's price question was asked; room 678 has price 0 and no password.
    EXPECT_EQ(prompts.asked.size(), 1u);
}

TEST_F(HallTest, LeaveWhilePromptIsOpenAbandonsTheEntry) {
    ReachTicket(12345, Room(0, 1));
    // BackToHall runs while the password prompt is open.
    prompts.during = [this] { hall.BackToHall(); };
    Pump();
    // Nothing entered; the leave's own failed result hides the window again.
    EXPECT_EQ(host.room->calls, (std::vector<std::string>{"LeaveRoom", "Hide"}));
    EXPECT_FALSE(host.hintVisible);
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::Idle);
}

namespace {

using namespace std::chrono_literals;

// The hall connection on a real loopback socket against two fake servers: the hall server and
// the room server that hands out the ticket.
class HallLoopbackTest : public ::testing::Test {
protected:
    HallLoopbackTest() {
        hall.SetHallServer(TFakeHallServer::Loopback(), hallServer.Port());
        EXPECT_TRUE(pack.SetActive(true));
    }
    // Deactivates the pack layer while the hall and socket still exist.
    ~HallLoopbackTest() override { pack.SetActive(false); }

    // Runs the handed-over datagrams and the posted window messages until `done`; bounded so a
    // broken build fails instead of hanging.
    template <class F> bool PumpUntil(F done) {
        // The deadline is checked after each round, so a condition already true returns at once.
        const auto until = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            ui.RunPending();
            while (!host.posted.empty()) {
                TPosted p = host.posted.front();
                host.posted.pop_front();
                // Unlike HallTest::Pump, whether the hall handled the message is not checked here.
                hall.HandleWindowMessage(p.message, p.wParam, p.lParam);
            }
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            // Sleeping 1 ms between rounds keeps the poll from spinning while datagrams travel.
            std::this_thread::sleep_for(1ms);
        }
    }

    TFakeHallServer hallServer;
    TFakeHallServer roomServer;
    TManualExecutor ui;
    // A real UDP socket whose handed-over work runs when PumpUntil calls ui.RunPending.
    TUDP udp{ui.Executor()};
    TFakeClock clock;
    TPackUdp pack{udp, nullptr, clock, false}; // the hall installs its rule
    TFakeHost host;
    TFakePrompts prompts;
    TFakeAccount account;
    std::vector<THallRelay> transers;
    THall hall{pack,
               host,
               prompts,
               account,
               {"http://area.example/", "http://pay.example/"},
               [this](uint32_t ip, uint16_t port) {
                   transers.push_back({ip, port});
               }};
};

} // namespace

TEST_F(HallLoopbackTest, EntryRoadAgainstTheFakeServers) {
    const uint32_t loopback = TFakeHallServer::Loopback();
    // The room is on the room server's loopback port with price -500 and the password flag, so
    // both prompts run.
    hallServer.SetRoom(12345, {loopback, roomServer.Port(), -500, 1});
    hallServer.SetRelays({{0x0100000A, 10000}, {0x0200000A, 10001}});
    hallServer.SetOnlineCount(321);
    roomServer.SetTicket(0xA1B2C3D4, "welcome");

    hall.SendGetRelays();
    hall.SendHallRefresh();
    // The relay list and the online count arrive asynchronously; PumpUntil waits for both.
    ASSERT_TRUE(PumpUntil([&] { return transers.size() == 2 && !host.onlineCounts.empty(); }));
    EXPECT_EQ(transers, (std::vector<THallRelay>{{0x0100000A, 10000}, {0x0200000A, 10001}}));
    EXPECT_EQ(host.onlineCounts, std::vector<uint16_t>{321});

    hall.EnterRoom(12345);
    // The entry is done once the room window has recorded a call.
    ASSERT_TRUE(PumpUntil([&] { return host.room && !host.room->calls.empty(); }));

    const TRoomParam& p = host.room->param;
    EXPECT_EQ(p.RoomID, 12345u);
    EXPECT_EQ(p.ServerIP, loopback);
    EXPECT_EQ(p.ServerPort, roomServer.Port());
    EXPECT_EQ(p.Ticket, 0xA1B2C3D4u);
    EXPECT_EQ(p.RoomPassword, "房间密码");
    EXPECT_EQ(p.UserID, 10086u);
    EXPECT_EQ(p.EntrySource, 1);
    EXPECT_EQ(prompts.asked,
              (std::vector<std::string>{"Price 进入该房间每 5 秒会扣除 10 点积分，确定要进入吗？",
                                        "Password"}));

    auto toHall = hallServer.Received();
    // The hall server gets exactly three requests, in sending order, each reliable and from the
    // pack's own port.
    ASSERT_EQ(toHall.size(), 3u);
    EXPECT_EQ(ToHex(toHall[0].data), "ba 0b 00 00");
    EXPECT_EQ(ToHex(toHall[1].data), "da 07 00 00");
    EXPECT_EQ(ToHex(toHall[2].data), ToHex(Hex("d9 07 00 00 39 30 00 00")));
    for (const auto& m : toHall) {
        EXPECT_TRUE(m.reliable);
        EXPECT_EQ(m.port, pack.LocalPort());
    }
    auto toRoom = roomServer.Received();
    ASSERT_EQ(toRoom.size(), 1u);
    EXPECT_EQ(ToHex(toRoom[0].data), ToHex(Hex("d3 07 00 00 39 30 00 00")));
    EXPECT_TRUE(toRoom[0].reliable);
    // The client acknowledged every reliable answer.
    EXPECT_TRUE(PumpUntil([&] { return hallServer.AcksReceived() == 3; }));
    EXPECT_TRUE(PumpUntil([&] { return roomServer.AcksReceived() == 1; }));
}

TEST_F(HallLoopbackTest, TicketFromTheHallServerDoesNotCount) {
    // The room claims to run on the room server, but the hall server answers the ticket request
    // sent to it by mistake: nothing may come of a ticket from anyone but the room server.
    const uint32_t loopback = TFakeHallServer::Loopback();
    hallServer.SetRoom(12345, {loopback, roomServer.Port(), 0, 0});
    // The room server is set not to answer message 2003, the ticket request (d3 07 read
    // little-endian), so the only ticket comes from the hall server.
    roomServer.SetAnswering(2003, false);
    hall.EnterRoom(12345);
    ASSERT_TRUE(PumpUntil([&] { return roomServer.Received().size() == 1; }));
    hallServer.SendTo(loopback, pack.LocalPort(), TFakeHallServer::TicketAnswer(7, "x"), true);
    // Waiting for the hall server's second ack makes sure the stray ticket has been received
    // before checking that nothing came of it.
    ASSERT_TRUE(PumpUntil([&] { return hallServer.AcksReceived() == 2; }));
    EXPECT_TRUE(host.room->calls.empty());
    EXPECT_EQ(hall.EntryState(), THall::TEntryState::WaitTicket);

    // A ticket from the room server itself completes the entry, with ticket 8.
    roomServer.SendTo(loopback, pack.LocalPort(), TFakeHallServer::TicketAnswer(8, "x"), false);
    ASSERT_TRUE(PumpUntil([&] { return !host.room->calls.empty(); }));
    EXPECT_EQ(host.room->param.Ticket, 8u);
}
