#pragma once

#include "av/uMediaPanel.h"
#include "av/uRecvCore.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QSlider;
class TRecvForm;
class TSendForm;

namespace Ui {
class TOneVideoForm;
}

// The room's one-to-one video window "视频私聊": the peer's picture, name, head, level picture,
// meter and countdown from a receive window of its own (hidden, its frames previewed here), and
// the own camera and meter taken over from the send panel. Its two sliders follow the room's
// speaker and microphone sliders and move them. User-interface thread.
class TOneVideoForm final : public QWidget {
    Q_OBJECT

public:
    // `roomSpeaker` and `roomMic` are the room's volume sliders (they outlive the window).
    TOneVideoForm(QWidget* parent, const TMediaPanelEnv& env, const IPanelUsers& users,
                  TSendForm& send, QSlider* roomSpeaker, QSlider* roomMic);
    // Gives the send panel its camera and level events back.
    ~TOneVideoForm() override;

    // Receives the peer with `param` and shows him; brings the window to the front.
    void Open(const TRecvParam& param, uint8_t connectFlag, uint32_t peer, const QString& nick);
    void SetMute(bool on);
    // The user closed the window.
    std::function<void()> OnClosed;

    TRecvForm& Receiver() { return *m_recv; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TOneVideoForm> m_ui;
    TSendForm& m_send;
    const IPanelUsers& m_users;
    std::unique_ptr<TRecvForm> m_recv;
    QImage m_peerFrame;
    QImage m_ownPreview;
};
