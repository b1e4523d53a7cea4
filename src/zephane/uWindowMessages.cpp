/*
 * Carries numbered window messages between objects as posted Qt events of one registered type;
 * receivers tell them apart by Message().
 */
#include "zephane/uWindowMessages.h"

#include <QCoreApplication>
#include <QObject>

TWindowMessageEvent::TWindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
    : QEvent(EventType())
    , m_message(message)
    , m_wParam(wParam)
    , m_lParam(lParam) {
}

QEvent::Type TWindowMessageEvent::EventType() {
    // Registered on first call only; every window message shares this type.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostWindowMessage(QObject* target, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (target == nullptr) {
        return;
    }
    QCoreApplication::postEvent(target, new TWindowMessageEvent(message, wParam, lParam));
}
