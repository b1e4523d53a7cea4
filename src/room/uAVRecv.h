#pragma once

#include "av/uRecvPanel.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace Ui {
class TRecvForm;
}

// The receive window of one mic of a room: one per public slot, docked in the room window's
// pnlAV, and one per granted private mic, floating over the room window. Receives one stream
// through its TRecvCore, plays its audio, draws its video and shows the holder's name, level
// picture, meter and mic countdown. Unlike the live-mic panel its media toggles switch the
// stream at the relay and keep the receiver connected, and its waiting label goes after 15 s
// without a picture. User-interface thread.
class TRecvForm final : public TRecvPanel {
    Q_OBJECT

public:
    // Timer ticks without a painted frame before the window falls back to its background.
    static constexpr int kIdleTicks = 300;
    static constexpr int kClientWidth = 178;
    static constexpr int kClientHeight = 188;

    using TLevelEvent = std::function<void(TRecvForm& sender, int meterWidth, const QString& tick)>;
    using TUserEvent = std::function<void(uint32_t userId, const QPoint& globalPos)>;

    // `users` gives the holders' levels (the room's user table); may be null.
    explicit TRecvForm(QWidget* parent = nullptr, const TMediaPanelEnv& env = {},
                       const IPanelUsers* users = nullptr);
    ~TRecvForm() override;

    // Each timer tick while set: the meter's width and the countdown's text.
    TLevelEvent OnLevel;
    // btnGift: the room's quick gift popup for the holder at the mouse; unset: nothing.
    TUserEvent OnGift;
    // btnPopu: the room's left-pane menu for the holder at the mouse; unset: nothing.
    TUserEvent OnPopup;
    // While both are set, frames go only into `bitmap` (at their own size) and `onFrame` is
    // called; null and empty: the window draws them itself.
    void SetPreview(QImage* bitmap, std::function<void(TRecvForm& sender)> onFrame);

    // A new holder is shown and received; no name closes. The current holder again: nothing.
    // The holder's level comes from the room's user table.
    void SetUser(int64_t userId, const QString& name, uint32_t micTimeMs);
    void Open();
    void SetZoom(int step) override;
    // A manager gave the holder more mic time.
    void AddMicTime(int32_t ms);
    void OnVideoFrame(const uint8_t* frame, uint32_t size,
                      const TBitmapInfoHeader& header) override;

    // The published handlers of this window.
    void TimerUpdateTimer() override;
    void pbVideoBtnClick() override;
    void pbAudioBtnClick() override;
    void bttnCloseClick() override;
    void btnGiftClick();
    void btnPopuClick();

    int64_t UserId() const { return m_holder; }
    const QString& UserName() const { return m_name; }
    uint32_t MicTime() const { return m_micTimeMs; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TVideoFrameControls FrameControls() const;
    void LayOut();
    void SizeVideo(int width, int height);
    // The relay's audio and video of this stream on or off, as the toggles stand.
    void SendMediaChoice();

    std::unique_ptr<Ui::TRecvForm> m_ui;
    const IPanelUsers* m_users;
    QImage* m_preview = nullptr;
    std::function<void(TRecvForm&)> m_onPreviewFrame;
    int m_ticks = 0;
};
