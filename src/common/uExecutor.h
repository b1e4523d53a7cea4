#pragma once

#include <functional>

// Hands a piece of work to another thread, normally the user-interface thread; the counterpart
// of a posted window message. Returns false when the work was refused (the target is shutting
// down); the work is then dropped without running. The work must carry its own copies of data.
using TExecutor = std::function<bool(std::function<void()>)>;

// Runs the work at once on the calling thread.
TExecutor InlineExecutor();
