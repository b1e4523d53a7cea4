// The hall connection fed datagrams from the hall server, from the room server it was last told
// about and from a stranger, through its socket into the hall's dispatcher, with room entries,
// window messages and prompt answers in between.
// Input: records of a command byte, a selector byte, a 16-bit little-endian length and that many
// datagram bytes.
//   command & 3: the sender: 0 the hall server, 1 the room server of the last address answer,
//   2 a stranger, 3 the hall server's host on another port;
//   bit 2: the first four bytes become the id of the hall answer the selector picks;
//   bit 3: the datagram comes as one reliable fragment;
//   bit 4: an entry into room (selector) starts first;
//   bit 5: the posted window messages are handled afterwards (prompts answer by selector bits);
//   bit 6: a room result (entered when selector bit 7) or a leave is handled afterwards.
// Checked: the stranger and the other port get no acknowledgement (unless the last address answer
// named them as the room server).
#include "common/uByteStream.h"
#include "common/uPackUdp.h"
#include "fuzz/uFuzzRecords.h"
#include "support/uFakeClock.h"
#include "support/uFakeUdp.h"
#include "support/uReliableFragment.h"
#include "zephane/uHall.h"
#include "zephane/uHallProtocol.h"
#include "zephane/uWindowMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kHallIp = 0x0100000A;
constexpr uint16_t kHallPort = 3000;
constexpr uint32_t kStrangerIp = 0x0300000A;

struct TPosted {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class TRoomWindow final : public IHallRoomWindow {
public:
    explicit TRoomWindow(std::deque<TPosted>& posted)
        : m_posted(posted) {}
    void SetRoomParam(const TRoomParam& p) override { m_roomId = p.RoomID; }
    void EnterRoom(bool) override {}
    void LeaveRoom() override { m_posted.push_back({WM_HALL_ROOM_RESULT, m_roomId, 1}); }
    void RequestUsers() override {}
    void RequestGiftBanner() override {}
    void RequestMicOrder() override {}
    void Hide() override {}
    void ShowInFront() override {}
    std::string RoomName() const override { return "room"; }
    uint32_t RoomNumber() const override { return m_roomId; }

private:
    std::deque<TPosted>& m_posted;
    uint32_t m_roomId = 0;
};

class THost final : public IHallHost {
public:
    void PostHallMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        posted.push_back({message, wParam, lParam});
    }
    QObject* HallWindow() override { return nullptr; }
    void ShowHint(const std::string&) override {}
    void SetHintText(const std::string&) override {}
    void HideHint() override {}
    void ShowOnlineCount(uint16_t) override {}
    std::string TitleText() const override { return "title"; }
    void SetTitle(const std::string&) override {}
    void ShowFromTray() override {}
    bool Terminating() const override { return false; }
    IHallRoomWindow& PrepareRoomWindow() override { return room; }
    IHallRoomWindow* RoomWindow() override { return &room; }
    void RelabelRoom(uint32_t, const std::string&) override {}

    std::deque<TPosted> posted;
    TRoomWindow room{posted};
};

class TPrompts final : public IHallPrompts {
public:
    bool AskYesNo(const std::string&) override { return (answers & 1) != 0; }
    bool AskPrice(const std::string&) override { return (answers & 2) != 0; }
    std::optional<std::string> AskRoomPassword() override {
        if ((answers & 4) == 0) {
            return std::nullopt;
        }
        return "pw";
    }
    void ShowMessage(const std::string&) override {}

    uint8_t answers = 0xFF;
};

class TAccount final : public IHallAccount {
public:
    uint32_t UserID() const override { return 10086; }
    std::string PasswordMD5() const override { return "0123456789ABCDEF0123456789ABCDEF"; }
    uint8_t DisableLoginRing() const override { return 0; }
};

const uint32_t kAnswers[] = {HALL_ROOM_ADDRESS, HALL_ROOM_TICKET_ANS, HALL_NOTICE,
                             HALL_ONLINE_COUNT, HALL_VALUE,           HALL_RELAY_LIST};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFakeClock clock;
    TFakeUdp udp;
    TPackUdp pack(udp, nullptr, clock, false);
    THost host;
    TPrompts prompts;
    TAccount account;
    size_t relays = 0;
    THall hall(pack, host, prompts, account, {"http://area.example/", "http://pay.example/"},
               [&relays](uint32_t, uint16_t) { ++relays; });
    pack.SetActive(true);
    hall.SetHallServer(kHallIp, kHallPort);

    uint32_t packetId = 1;
    size_t pos = 0;
    TFuzzRecord record;
    for (int records = 0; records < 2000 && NextFuzzRecord(data, size, pos, record); ++records) {
        const uint8_t command = record.command;
        const uint8_t selector = record.selector;
        std::vector<uint8_t>& datagram = record.datagram;

        if (command & 0x10) {
            hall.EnterRoom(1 + selector % 4);
        }
        if ((command & 0x04) && datagram.size() >= 4) {
            PutU32(datagram.data(), kAnswers[selector % std::size(kAnswers)]);
        }
        if (command & 0x08) {
            datagram = OneFragment(packetId++, datagram);
        }
        udp.TakeSent();
        switch (command & 3) {
            case 0:
                udp.Inject(kHallIp, kHallPort, datagram);
                break;
            case 1:
                udp.Inject(hall.Target().serverIp, hall.Target().serverPort, datagram);
                break;
            default: {
                const uint32_t ip = (command & 3) == 2 ? kStrangerIp : kHallIp;
                const uint16_t port = (command & 3) == 2 ? kHallPort : kHallPort + 1;
                const bool named = ip == hall.Target().serverIp && port == hall.Target().serverPort;
                udp.Inject(ip, port, datagram);
                for (const auto& d : udp.TakeSent()) {
                    const bool ack = d.data.size() == 8 && GetU32(d.data.data()) == PACK_TAG_ACK;
                    FuzzCheck(named || !ack || d.ip != ip || d.port != port);
                }
                break;
            }
        }
        if (command & 0x40) {
            if (selector & 0x80) {
                hall.HandleWindowMessage(WM_HALL_ROOM_RESULT, 1 + selector % 4, 0);
            } else {
                hall.HandleWindowMessage(WM_ROOM_LEAVE, selector % 4, 0);
            }
        }
        if (command & 0x20) {
            prompts.answers = selector;
            // Bounded: a handled message may post another.
            for (int i = 0; i < 64 && !host.posted.empty(); ++i) {
                const TPosted p = host.posted.front();
                host.posted.pop_front();
                hall.HandleWindowMessage(p.message, p.wParam, p.lParam);
            }
        }
        udp.TakeSent();
    }
    volatile size_t sink = relays;
    (void)sink;
    return 0;
}
