/*
 * Paints a receive panel's picture and its media toggles. TVideoBox keeps a background, a frame
 * and an idle flag, and each setter repaints. It shows the frame only when not idle and the frame
 * is not null. TToggleBox draws one image-list item chosen by tag plus base, or else a coloured
 * circle. It emits clicked on a left release inside it.
 */
#include "av/uVideoBox.h"

#include "zephane/uImageList.h"

#include <QMouseEvent>
#include <QPainter>

TVideoBox::TVideoBox(QWidget* parent)
    : QWidget(parent) {
    // Qt does not erase the box before painting; the idle path fills the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVideoBox::SetBackground(const QImage& background) {
    m_background = background;
    update();
}

void TVideoBox::SetIdle(bool idle) {
    m_idle = idle;
    update();
}

void TVideoBox::SetFrame(const QImage& frame) {
    m_frame = frame;
    update();
}

void TVideoBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_idle || m_frame.isNull()) {
        // Without a background the idle box is black.
        if (m_background.isNull()) {
            painter.fillRect(rect(), Qt::black);
        } else {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(rect(), m_background);
        }
        return;
    }
    // Drawn unscaled, as the frame is expected at the box's size.
    painter.drawImage(0, 0, m_frame);
}

TToggleBox::TToggleBox(QWidget* parent)
    : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

void TToggleBox::SetImages(const TImageList* images, int base) {
    m_images = images;
    m_base = base;
    update();
}

void TToggleBox::SetTag(int tag) {
    m_tag = tag;
    update();
}

void TToggleBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The item index must exist in the list, e.g. tag 1 with base 2 needs at least 4 items;
    // otherwise the fallback mark is drawn.
    if (m_images != nullptr && m_images->Count() > m_tag + m_base) {
        m_images->Draw(painter, 0, 1, m_tag + m_base);
        return;
    }
    const QRect box = rect().adjusted(3, 3, -4, -4);
    painter.setPen(palette().color(QPalette::WindowText));
    // Green when on (tag 0) and grey otherwise, inset from the edges.
    painter.setBrush(On() ? QColor(60, 170, 90) : QColor(150, 150, 150));
    painter.drawEllipse(box);
}

void TToggleBox::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release inside the box counts, so dragging off before releasing cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}
