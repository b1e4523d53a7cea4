/*
 * Builds the stay-on-top zoom window from its form, fills its empty background blue and sizes it
 * to 176 by 144. CentreOn places it, closing runs the close handler before the default handling,
 * and Esc without modifiers closes it.
 */
#include "av/uZoomForm.h"

#include "ui_uZoomForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>

TfrmZoomForm::TfrmZoomForm()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
    , m_ui(std::make_unique<Ui::TfrmZoomForm>()) {
    m_ui->setupUi(this);
    QPalette blue = palette();
    blue.setColor(QPalette::Window, Qt::blue);
    setPalette(blue);
    setAutoFillBackground(true);
    resize(kClientWidth, kClientHeight);
}

TfrmZoomForm::~TfrmZoomForm() = default;

void TfrmZoomForm::CentreOn(const QWidget* over) {
    QRect area;
    if (over != nullptr) {
        // The frame geometry includes the window frame of `over`.
        area = over->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // Without `over` and without a primary screen the area is invalid and the window stays put.
    // Example: an area 1920 wide from 0 has centre x 959, so the 176-wide window moves to x 871.
    if (area.isValid()) {
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TfrmZoomForm::closeEvent(QCloseEvent* event) {
    if (m_onClose) {
        m_onClose();
    }
    QWidget::closeEvent(event);
}

void TfrmZoomForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    // Other keys, and Esc with modifiers, go to the default handling.
    QWidget::keyPressEvent(event);
}
