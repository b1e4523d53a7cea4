#pragma once

#include "common/uExecutor.h"

#include <memory>

class QObject;

// Hands work to the thread that created it (the user-interface thread) as a queued call; the
// counterpart of a posted window message. Copies of Executor() may outlive this object: after
// Refuse() or destruction they refuse work, and calls still queued are dropped unrun.
class TQtExecutor {
public:
    // Create on the user-interface thread.
    TQtExecutor();
    ~TQtExecutor();
    TQtExecutor(const TQtExecutor&) = delete;
    TQtExecutor& operator=(const TQtExecutor&) = delete;

    TExecutor Executor() const;
    // From now on work is refused (false) and calls still queued do not run. Any thread;
    // part of the shutdown order: stop flag, Refuse, close, join.
    void Refuse();
    bool Refusing() const;

private:
    struct TState;
    std::shared_ptr<TState> m_state;
};

// Ends the main event loop once the calls queued before this one have run, as a terminate request
// does. No window is asked to close first: a main window that asks its user (the exit dialog)
// would otherwise keep the program alive.
void PostEndOfEventLoop();
