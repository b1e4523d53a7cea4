// A logged-in room connection fed datagrams from its servers and from a stranger, through its
// socket, queue and dispatcher, with timer ticks, logouts and requests in between.
// Input: records of a command byte, a selector byte, a 16-bit little-endian length and that many
// datagram bytes.
//   command & 3: the sender: 0 the room server, 1 the second server (port 6100), 2 the hall
//   server, 3 a stranger;
//   bit 2: the first four bytes become the id of the room command the selector picks;
//   bit 3: the datagram comes as one reliable fragment;
//   bit 4: a timer tick of 5000 ms first;
//   bit 5: requests and lookups afterwards;
//   bit 6 with bit 7: log out, then in again with the same answer.
// Checked: the channels match the slot count, and the stranger's datagrams are never answered.
#include "common/uByteStream.h"
#include "common/uChatFont.h"
#include "common/uPackBuffer.h"
#include "common/uPackUdp.h"
#include "fuzz/uFuzzRecords.h"
#include "room/uRoomProtocol.h"
#include "room/uVChatClient.h"
#include "room/uVChatClientFakes.h"
#include "support/uFakeClock.h"
#include "support/uFakeUdp.h"
#include "support/uManualExecutor.h"
#include "support/uReliableFragment.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kServerIp = 0x0500000A;
constexpr uint16_t kServerPort = 6000;
constexpr uint16_t kSecondPort = 6100;
constexpr uint32_t kHallIp = 0x0600000A;
constexpr uint16_t kHallPort = 5000;
constexpr uint32_t kStrangerIp = 0x0700000A;
constexpr uint32_t kOwnId = 5000;

std::vector<uint8_t> LoginAnswer() {
    TRoomLoginAns m;
    m.userId = kOwnId;
    m.loginKey = 0x4B000001;
    m.ticket = 0x71C40001;
    m.info.publicMicCount = 3;
    m.own.userId = kOwnId;
    return BuildRoomLoginAns(m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFakeClock clock(1000);
    TFakeUdp udp;
    TManualExecutor ui;
    TFixedRandom random(0x11223344);
    TFakeRoomTimer* timer = nullptr;
    udp.onSend = [](const TFakeUdp::TDatagram& d) { FuzzCheck(d.ip != kStrangerIp); };
    TVChatClient client(ManualRoomDeps(ui, clock, timer, udp, random));
    size_t seen = 0;
    client.OnPacket = [&](const uint8_t* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            seen += bytes[i];
        }
    };
    client.SetHallServer(kHallIp, kHallPort);
    TLoginParam param;
    param.userId = kOwnId;
    param.serverIp = kServerIp;
    param.serverPort = kServerPort;
    const std::vector<uint8_t> answer = LoginAnswer();
    const auto deliver = [&](uint32_t ip, uint16_t port, const std::vector<uint8_t>& datagram) {
        udp.Inject(ip, port, datagram);
        while (client.Queue().DoCall()) {
        }
    };
    client.RoomLogin(param);
    deliver(kServerIp, kServerPort, answer);
    FuzzCheck(client.LoggedIn());

    uint32_t packetId = 1;
    size_t pos = 0;
    TFuzzRecord record;
    for (int records = 0; records < 2000 && NextFuzzRecord(data, size, pos, record); ++records) {
        const uint8_t command = record.command;
        const uint8_t selector = record.selector;
        std::vector<uint8_t>& datagram = record.datagram;

        if ((command & 0xC0) == 0xC0) {
            client.RoomLogout();
            client.RoomLogin(param);
            deliver(kServerIp, kServerPort, answer);
        }
        if (command & 0x10) {
            timer->Advance(5000);
        }
        if ((command & 0x04) && datagram.size() >= 4) {
            PutU32(datagram.data(), kRoomCommands[selector % kRoomCommands.size()].id);
        }
        if (command & 0x08) {
            datagram = OneFragment(packetId++, datagram);
        }
        static constexpr uint32_t kIps[] = {kServerIp, kServerIp, kHallIp, kStrangerIp};
        static constexpr uint16_t kPorts[] = {kServerPort, kSecondPort, kHallPort, kServerPort};
        deliver(kIps[command & 3], kPorts[command & 3], datagram);

        if (command & 0x20) {
            const uint32_t other = 7 + selector % 4;
            (void)client.GetUserDisplayName(other, true);
            (void)client.CanActOn(kOwnId, other, 1 + selector % 9);
            (void)client.GrabMic();
            (void)client.CancelMic(other);
            (void)client.PrepareMic(other);
            (void)client.KickUser(other, selector % 4);
            (void)client.SendChat(other, "hi", selector & 1, 0, selector % 4, TChatFont{});
        }
        FuzzCheck(client.Channels().size() == static_cast<size_t>(client.SlotCount()));
        FuzzCheck(client.SlotCount() <= 3);
        udp.TakeSent();
    }
    volatile size_t sink = seen;
    (void)sink;
    return 0;
}
