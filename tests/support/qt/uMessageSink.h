#pragma once

#include "zephane/uWindowMessages.h"

#include <QEvent>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <vector>

// A window that keeps the window messages posted to it, in order (a widget, so that panels can
// have it as their parent).
class TMessageSink final : public QWidget {
public:
    struct TMessage {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<TMessage> received;

    size_t Count(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
        size_t n = 0;
        for (const TMessage& m : received) {
            n += m.message == message && m.wParam == wParam && m.lParam == lParam ? 1 : 0;
        }
        return n;
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == TWindowMessageEvent::EventType()) {
            const auto* m = static_cast<TWindowMessageEvent*>(e);
            received.push_back({m->Message(), m->WParam(), m->LParam()});
            return true;
        }
        return QWidget::event(e);
    }
};
