#include "platform/uQtExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <mutex>

struct TQtExecutor::TState {
    std::mutex lock;
    bool refusing = false;
    // Lives on the creating thread; queued calls die with it. Null once destroyed.
    QObject* context = nullptr;
};

TQtExecutor::TQtExecutor()
    : m_state(std::make_shared<TState>()) {
    m_state->context = new QObject();
}

TQtExecutor::~TQtExecutor() {
    QObject* context;
    {
        std::lock_guard guard(m_state->lock);
        m_state->refusing = true;
        context = m_state->context;
        m_state->context = nullptr;
    }
    // Deleting the context removes the calls still queued for it.
    delete context;
}

TExecutor TQtExecutor::Executor() const {
    return [state = m_state](std::function<void()> work) {
        std::lock_guard guard(state->lock);
        if (state->refusing || state->context == nullptr) {
            return false;
        }
        // Checked again when the call runs: Refuse() also drops what is already queued.
        QMetaObject::invokeMethod(
            state->context,
            [state, work = std::move(work)] {
                {
                    std::lock_guard guard(state->lock);
                    if (state->refusing) {
                        return;
                    }
                }
                work();
            },
            Qt::QueuedConnection);
        return true;
    };
}

void TQtExecutor::Refuse() {
    std::lock_guard guard(m_state->lock);
    m_state->refusing = true;
}

bool TQtExecutor::Refusing() const {
    std::lock_guard guard(m_state->lock);
    return m_state->refusing;
}

void PostEndOfEventLoop() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
}
