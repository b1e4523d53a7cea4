/*
 * Keeps one shared notification popup at the bottom-right of the primary screen that can close
 * itself after a countdown. ShowSysMessage creates the popup on first use through the process-wide
 * QPointer and hands the text to ShowMessage. ShowMessage places the window, fills the memo and
 * restarts the count. Timer1 ticks once a second while cbAutoHide is checked. Dragging Image1
 * moves the frameless window through the event filter.
 */
#include "zephane/uSystemMsg.h"

#include "ui_uSystemMsg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

namespace {

// A QPointer, so the slot turns null once the form is deleted and ShowSysMessage then builds a new
// one.
QPointer<TfrmSysMessage>& Instance() {
    static QPointer<TfrmSysMessage> form;
    return form;
}

} // namespace

TfrmSysMessage::TfrmSysMessage(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_ui(std::make_unique<Ui::frmSysMessage>())
    , m_timer1(new QTimer(this)) {
    m_ui->setupUi(this);
    setFixedSize(244, 164);
    m_ui->RzBmpButton1->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(kSysMessageTickMs);
    connect(m_timer1, &QTimer::timeout, this, &TfrmSysMessage::Timer1Timer);
    connect(m_ui->cbAutoHide, &QCheckBox::clicked, this, &TfrmSysMessage::AutoHideClick);
    connect(m_ui->bttnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(m_ui->RzBmpButton1, &QToolButton::clicked, this, &QWidget::close);
    m_ui->Image1->installEventFilter(this);
}

TfrmSysMessage::~TfrmSysMessage() = default;

void TfrmSysMessage::ShowMessage(const QString& text) {
    // Uses the full screen geometry and the frame size: the right edge meets the screen edge and
    // the bottom sits kSysMessageBottomGap pixels above the screen bottom. With no primary screen
    // the window keeps its last place.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + area.width() - frameGeometry().width(),
             area.y() + area.height() - frameGeometry().height() - kSysMessageBottomGap);
    }
    m_ui->mmMsg->setPlainText(text);
    show();
    raise();
    // A message arriving during a countdown restarts it from the full count; the timer runs again
    // only when auto-hide is on.
    m_timer1->stop();
    m_countdown = kSysMessageCountdown;
    if (m_ui->cbAutoHide->isChecked()) {
        m_timer1->start();
    }
}

void TfrmSysMessage::Timer1Timer() {
    // The button shows the count before it drops. With 10, the first tick shows 10 and the tenth
    // shows 1, sees was == 1 and closes, about ten seconds after ShowMessage.
    m_ui->bttnClose->setText(QStringLiteral("关闭  ( %1 )").arg(m_countdown));
    const int was = m_countdown--;
    if (was <= 1) {
        m_timer1->stop();
        close();
    }
}

// Unchecking pauses the countdown where it stands; checking again resumes from that value, not
// from kSysMessageCountdown.
void TfrmSysMessage::AutoHideClick(bool checked) {
    if (checked) {
        m_timer1->start();
    } else {
        m_timer1->stop();
    }
}

bool TfrmSysMessage::eventFilter(QObject* watched, QEvent* event) {
    // The picture at the top stands in for a caption: dragging it moves the popup.
    if (watched == m_ui->Image1) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() == Qt::LeftButton) {
                    m_dragging = true;
                    // Keeps the cursor's offset from the window's corner, so each move puts the
                    // window at the cursor minus that offset, without a jump.
                    m_dragOffset = mouse->globalPosition().toPoint() - pos();
                    return true;
                }
                break;
            }
            case QEvent::MouseMove:
                if (m_dragging) {
                    move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() -
                         m_dragOffset);
                    return true;
                }
                break;
            case QEvent::MouseButtonRelease:
                // The release ends the drag and is still passed on to the base class.
                m_dragging = false;
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ShowSysMessage(const QString& text) {
    QPointer<TfrmSysMessage>& form = Instance();
    if (form.isNull()) {
        // Created without a parent, so it is its own top-level window.
        form = new TfrmSysMessage();
        // Lives until the end of the program.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                         [] { delete Instance().data(); });
    }
    form->ShowMessage(text);
}

TfrmSysMessage* SysMessageForm() {
    return Instance().data();
}
