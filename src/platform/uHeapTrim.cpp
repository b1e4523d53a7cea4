/*
 * Watches every object's events for a top-level window being shown, hidden or closed, and restarts
 * one single-shot timer each time. Only when the timer runs out with no such event in between does
 * Trim give the heap's free memory back, through malloc_trim(0) unless another function was given.
 */
#include "platform/uHeapTrim.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <malloc.h>

THeapTrim::THeapTrim(int settleMs, std::function<void()> trim, QObject* parent)
    : QObject(parent)
    , m_trim(std::move(trim)) {
    if (!m_trim) {
        m_trim = [] { malloc_trim(0); };
    }
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, &THeapTrim::Trim);
    // A filter on the application object sees the events of every object, so each window is caught
    // without being registered; the application object must already exist.
    QCoreApplication::instance()->installEventFilter(this);
}

void THeapTrim::Trim() {
    // Stopping the timer first lets a direct call stand for a pending one, so the trim does not
    // run a second time.
    m_settle.stop();
    m_trim();
}

bool THeapTrim::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Close:
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
                // From the last one: a room being entered shows and lays out many windows at once.
                m_settle.start();
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
