#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class TfrmZoomForm;
}

// The stay-on-top window "本地视频" that shows the own camera enlarged before the mic is taken:
// a top-level window of its own (with its own taskbar button), system menu only, blue while
// empty. The send panel puts the capture form into it and takes it back when it closes.
// User-interface thread.
class TfrmZoomForm final : public QWidget {
    Q_OBJECT

public:
    using TCloseEvent = std::function<void()>;
    static constexpr int kClientWidth = 176;
    static constexpr int kClientHeight = 144;

    TfrmZoomForm();
    ~TfrmZoomForm() override;

    // Called when the window closes; empty at creation.
    void SetOnClose(TCloseEvent event) { m_onClose = std::move(event); }
    // Centres the window on `over` (the main window), or on the screen without one.
    void CentreOn(const QWidget* over);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Esc closes the window: without a window manager it has no close button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmZoomForm> m_ui;
    TCloseEvent m_onClose;
};
