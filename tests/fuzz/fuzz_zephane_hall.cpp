// Runs the hall answer parsers and the length table on random bytes.
// Input: one selector byte, then the message. The selected answer's id is written over the
// first four bytes of the message so that the fuzzer reaches past the id check; a parse result
// must agree with the layout it came from.
#include "zephane/uHallProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

uint32_t U32At(std::span<const uint8_t> in, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(in[offset + i]) << (8 * i);
    }
    return v;
}

void Run(uint32_t id, std::span<const uint8_t> in) {
    const THallMsgInfo* info = FindHallMsg(id, THallDirection::FromServer);
    Check(info != nullptr);
    const bool lengthOk = in.size() > kHallMinIgnoredLen && HallLengthOk(*info, in.size());
    switch (id) {
        case HALL_ROOM_ADDRESS:
            Check(!ParseHallRoomAddress(in) || (lengthOk && in.size() == 19));
            break;
        case HALL_ROOM_TICKET_ANS:
            if (ParseHallRoomTicketAns(in)) {
                Check(lengthOk && in.size() >= 16 && U32At(in, 4) == in.size() - 16);
            }
            break;
        case HALL_NOTICE:
            if (ParseHallNotice(in)) {
                Check(lengthOk && U32At(in, 4) == in.size() - 8);
            }
            break;
        case HALL_ONLINE_COUNT:
            Check(!ParseHallOnlineCount(in) || lengthOk);
            break;
        case HALL_VALUE:
            Check(!ParseHallValue(in) || (lengthOk && in.size() == 8));
            break;
        case HALL_RELAY_LIST:
            if (auto m = ParseHallRelayList(in)) {
                Check(lengthOk);
                if (in.size() < 14) {
                    Check(m->relays.empty());
                } else {
                    Check(m->relays.size() <= U32At(in, 4));
                    Check(m->relays.size() <= (in.size() - 8) / 6);
                }
            }
            break;
        default:
            break;
    }
}

const uint32_t kAnswers[] = {HALL_ROOM_ADDRESS, HALL_ROOM_TICKET_ANS, HALL_NOTICE,
                             HALL_ONLINE_COUNT, HALL_VALUE,           HALL_RELAY_LIST};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint32_t id = kAnswers[data[0] % std::size(kAnswers)];
    const size_t length = size - 1;
    // An exactly-sized copy, so that a read past the message shows.
    auto message = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
    std::memcpy(message.get(), data + 1, length);
    if (length >= 4) {
        for (size_t i = 0; i < 4; ++i) {
            message[i] = static_cast<uint8_t>(id >> (8 * i));
        }
    }
    Run(id, std::span<const uint8_t>(message.get(), length));
    return 0;
}
