// The room's head pictures fed ROOM_CMD_HEAD_BLOCK and ROOM_CMD_HEAD_LIST messages, through
// their parsers and the block transfer's receive path (18-byte piece heads), with clock steps.
// Input: records of uFuzzRecords.h; command % 4:
//   0: ROOM_CMD_HEAD_BLOCK: the command id, then the record's bytes;
//   1: ROOM_CMD_HEAD_LIST: the command id, then the record's bytes;
//   2: the clock steps by selector x 256 ms, then the transfer's timer ticks once;
//   3: the pending head records are cleared.
// Pictures are capped at 64 KiB, so they stay in memory. Checked: only 16-byte requests and
// acknowledgements go out, and no cached picture is larger than the cap.
#include "common/uBPTranser.h"
#include "common/uByteStream.h"
#include "fuzz/uFuzzRecords.h"
#include "room/uRoomHeadPictures.h"
#include "room/uRoomProtocol.h"
#include "support/qt/uFakeRoomFeatureHost.h"
#include "support/qt/uFakeTimerSource.h"
#include "support/uFakeClock.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr uint32_t kCap = 64 * 1024;

class TCheckingLink final : public IRoomHeadLink {
public:
    void SendPacket(const std::vector<uint8_t>& message, bool reliable) override {
        if (!reliable || message.size() != 16) {
            std::abort();
        }
        const uint32_t id = GetU32(message.data());
        if (id != ROOM_CMD_GET_HEAD && id != ROOM_CMD_HEAD_UPLOAD) {
            std::abort();
        }
    }
};

// A folder of this process, made and removed for each input; in memory when the machine has such a
// file system, so that the pictures' files cost little.
const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        return base / ("fuzz_heads_" + std::to_string(::getpid()));
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    TFakeRoomFeatureHost host;
    host.ownId = 5000;
    host.AddUser(5000);
    host.AddUser(6000);
    host.AddUser(6001);
    TCheckingLink link;
    TFakeTimerSource timers;
    TFakeClock clock;
    TRoomHeadPicturesEnv env;
    env.cacheFolder = Folder() / "UH";
    env.tempFolder = Folder() / "TempFiles";
    env.maxPictureBytes = kCap;
    {
        TRoomHeadPictures heads(host, link, timers, clock, env);
        size_t pos = 0;
        TFuzzRecord record;
        for (int records = 0; records < 2048 && NextFuzzRecord(data, size, pos, record);
             ++records) {
            std::vector<uint8_t> message(4);
            switch (record.command % 4) {
                case 0:
                case 1:
                    PutU32(message.data(),
                           record.command % 4 == 0 ? ROOM_CMD_HEAD_BLOCK : ROOM_CMD_HEAD_LIST);
                    message.insert(message.end(), record.datagram.begin(), record.datagram.end());
                    if (record.command % 4 == 0) {
                        heads.OnHeadBlock(message);
                    } else {
                        heads.OnHeadList(message);
                    }
                    break;
                case 2:
                    clock.Advance(record.selector * 256u);
                    timers.Advance(kHeadTransferTickMs);
                    break;
                default:
                    heads.ClearPending();
                    break;
            }
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(env.cacheFolder, ec)) {
        if (entry.file_size(ec) > kCap) {
            std::abort();
        }
    }
    // Nothing stays behind once the run ends.
    std::filesystem::remove_all(Folder(), ec);
    return 0;
}
