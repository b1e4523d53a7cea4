#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

class QTimer;

namespace Ui {
class frmSysMessage;
}

constexpr int kSysMessageCountdown = 10;
constexpr int kSysMessageTickMs = 1000;
// Distance of the popup's bottom edge from the bottom of the screen.
constexpr int kSysMessageBottomGap = 25;

// The system popup: a borderless, always-on-top window in the bottom right corner that closes
// itself after ten ticks of Timer1 while cbAutoHide is checked. User-interface thread.
class TfrmSysMessage : public QWidget {
    Q_OBJECT

public:
    explicit TfrmSysMessage(QWidget* parent = nullptr);
    ~TfrmSysMessage() override;

    // Places, fills and shows the popup and restarts the countdown.
    void ShowMessage(const QString& text);
    int Countdown() const { return m_countdown; }

    // One tick of Timer1.
    void Timer1Timer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AutoHideClick(bool checked);

    std::unique_ptr<Ui::frmSysMessage> m_ui;
    QTimer* m_timer1;
    int m_countdown = 0;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

// Shows the popup with the text, creating it on first use. User-interface thread.
void ShowSysMessage(const QString& text);
// The popup, null before the first ShowSysMessage.
TfrmSysMessage* SysMessageForm();
