#pragma once

#include "av/uRecvPanel.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace Ui {
class THallRecvForm;
}

// The room's panel for the live mic that the hall can watch ("直播"): receives one stream through
// its TRecvCore, plays its audio, draws its video and shows the holder's name, level picture,
// meter and mic countdown. One instance, created by the room window and floating over it; the
// room fills RecvParam and calls SetUser. Its toggles connect and disconnect the receiver.
// User-interface thread.
class THallRecvForm final : public TRecvPanel {
    Q_OBJECT

public:
    explicit THallRecvForm(QWidget* parent = nullptr, const TMediaPanelEnv& env = {});
    ~THallRecvForm() override;

    // A new holder is shown and received; no name closes. The current holder again: nothing.
    void SetUser(int64_t holderKey, const QString& name, uint32_t micTimeMs, int level);
    void Open();
    void SetZoom(int step) override;
    void OnVideoFrame(const uint8_t* frame, uint32_t size,
                      const TBitmapInfoHeader& header) override;

    // The published handlers of this panel.
    void TimerUpdateTimer() override;
    void pbVideoBtnClick() override;
    void pbAudioBtnClick() override;
    void bttnCloseClick() override;

    int64_t HolderKey() const { return m_holder; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LoadPictures();
    void LayOut();
    // The panel's own client size and its video box's size.
    void SizeVideo(int width, int height);

    std::unique_ptr<Ui::THallRecvForm> m_ui;
    int m_sizedStep = -2; // the step the video was last sized for
};
