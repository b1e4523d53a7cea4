#pragma once

#include "common/uPackBuffer.h"

// The messenger connection's packet queue: like the room queue, but every delivery runs
// through the user-interface thread and the delivery thread sleeps 5 ms between rounds.
namespace im {

constexpr uint32_t kIMPackRoundMs = 5;

class TPackBuffer final : private ::TPackBuffer {
public:
    // `runThread` false leaves the rounds to the caller (tests call DoCall).
    explicit TPackBuffer(TExecutor uiExecutor, bool runThread = true);

    using ::TPackBuffer::Clear;
    using ::TPackBuffer::Count;
    using ::TPackBuffer::DoCall;
    using ::TPackBuffer::OnPacket;
    using ::TPackBuffer::Pop;
    using ::TPackBuffer::Push;
    using ::TPackBuffer::TOnPacket;
};

} // namespace im
