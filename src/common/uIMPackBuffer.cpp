/*
 * Sets up the shared packet queue for the messenger with a 5 ms round.
 */
#include "common/uIMPackBuffer.h"

namespace im {

TPackBuffer::TPackBuffer(TExecutor uiExecutor, bool runThread)
    : ::TPackBuffer(std::move(uiExecutor), kIMPackRoundMs, true, runThread) {
}

} // namespace im
