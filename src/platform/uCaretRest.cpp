/*
 * Stops the text caret from blinking after a quiet period. An application-wide event filter
 * restarts a single-shot timer on input and on focus changes. When the timer runs out, Rest sets
 * the style hints' flash time to 0, and Wake puts the saved time back.
 */
#include "platform/uCaretRest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

// Every Wake and the destructor restore the flash time read here.
TCaretRest::TCaretRest(int restMs, QObject* parent)
    : QObject(parent)
    , m_flashMs(QGuiApplication::styleHints()->cursorFlashTime()) {
    m_rest.setSingleShot(true);
    m_rest.setInterval(restMs);
    connect(&m_rest, &QTimer::timeout, this, &TCaretRest::Rest);
    QCoreApplication::instance()->installEventFilter(this);
    // Started at once, so a program left untouched from the start also rests.
    m_rest.start();
}

TCaretRest::~TCaretRest() {
    if (m_resting) {
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashMs);
    }
}

void TCaretRest::Rest() {
    m_rest.stop();
    if (!m_resting) {
        m_resting = true;
        // Every caret of the program reads the hint again: a flash time of 0 draws it solid.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }
}

void TCaretRest::Wake() {
    if (m_resting) {
        m_resting = false;
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashMs);
    }
    m_rest.start();
}

bool TCaretRest::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::InputMethod:
        case QEvent::FocusIn:
        case QEvent::WindowActivate:
            Wake();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
