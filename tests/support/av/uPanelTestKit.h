#pragma once

#include "av/uAVSend.h"
#include "outside/quvenda/uTestPattern.h"
#include "support/qt/uMessageSink.h"
#include "support/uFakeRelay.h"
#include "zephane/uWindowMessages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

// What the panel tests share: a way to run the transport's callbacks on a thread of their own,
// the test pattern's frame numbers, a send record aimed at a fake relay and a drag.

// Runs `fn` on another thread and waits for it, as the transport's threads call back.
inline void OnOtherThread(const std::function<void()>& fn) {
    std::thread t(fn);
    t.join();
}

// Delivers what was posted to the user-interface thread.
inline void DeliverPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The test pattern's frame number in a shown picture (the right way up, any size).
inline uint32_t ShownFrameNumber(const QImage& shown) {
    const QImage dib = shown.convertToFormat(QImage::Format_BGR888).mirrored();
    std::vector<uint8_t> bytes;
    for (int y = 0; y < dib.height(); ++y) {
        bytes.insert(bytes.end(), dib.constScanLine(y), dib.constScanLine(y) + dib.width() * 3);
    }
    return quvenda::ReadFrameNumber(bytes.data(), dib.width(), dib.height());
}

// Runs the event loop (real time) until `done` holds; false at the deadline, which only ends a
// broken run.
inline bool RunUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    QTimer wake;
    wake.start(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A send record for the test microphone and camera, aimed at a fake relay: audio type 2,
// 176 × 144 video at 128 kbit/s and 10 frames a second, both started at connect.
inline void AimAtRelay(TSendParam& p, uint16_t relayPort, int32_t streamId, uint32_t key) {
    p.userName = QStringLiteral("小明");
    p.relayIp = TFakeRelay::Loopback();
    p.relayPort = relayPort;
    p.rttMs = 20;
    p.streamId = streamId;
    p.key = key;
    p.audioType = 2;
    p.videoSizeType = 2;
    p.bitRate = 128000;
    p.framesPerSecond = 10;
    p.videoDevice = 0;
    p.audioOn = 1;
    p.videoOn = 1;
    p.micKind = 1;
}

// The payloads of the relay's reliable RELAY_DISABLE_AV messages (10011) once `count` came; empty
// when they did not come or one was not reliable.
inline std::vector<std::vector<uint8_t>> RelayDisables(TFakeRelay& relay, size_t count) {
    const auto isDisable = [](const TFakeRelay::TEvent& e) { return e.number == 10011; };
    if (!relay.WaitFor([&](const std::vector<TFakeRelay::TEvent>& events) {
            return static_cast<size_t>(std::count_if(events.begin(), events.end(), isDisable)) >=
                   count;
        })) {
        return {};
    }
    std::vector<std::vector<uint8_t>> payloads;
    for (const TFakeRelay::TEvent& e : relay.Events()) {
        if (isDisable(e)) {
            if (!e.reliable) {
                return {};
            }
            payloads.push_back(e.payload);
        }
    }
    return payloads;
}

// A drag with the left button on `bar`, from one screen point to another. Each event is made just
// before it is sent: mouse events share the device's point.
inline void DragBy(QWidget* bar, QPoint from, QPoint to) {
    const auto send = [bar](QEvent::Type type, QPoint global, Qt::MouseButton button,
                            Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(5, 5), QPointF(global), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}
