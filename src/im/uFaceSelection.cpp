/*
 * Shows the big head pictures of the shared resources as a popup grid and lets the user pick one.
 * BuildGrid paints the faces into one image once. Mouse moves draw frames into that same image,
 * and paintEvent only copies it to the screen. A press hands the cell index to the pick callback
 * and then closes the popup.
 */
#include "im/uFaceSelection.h"

#include "im/uChatPublicForm.h"

#include <QMouseEvent>
#include <QPainter>

TFaceForm::TFaceForm(QWidget* parent)
    : QWidget(parent, Qt::Popup) {
    setWindowTitle(QStringLiteral("选择头像"));
    setMouseTracking(true);
}

void TFaceForm::BuildGrid() {
    const TChatPublicForm* resources = ChatPublicForm();
    m_faces = resources != nullptr ? resources->BHeadImages.Count() : 0;
    // Rows round up. For example, 15 pictures give 15 / 7 = 2 full rows, plus 1 row for the
    // remainder, so 3 rows.
    m_rows = m_faces / kFaceColumns + (m_faces % kFaceColumns != 0 ? 1 : 0);
    m_grid =
        QImage(kFaceColumns * kFaceCell, std::max(1, m_rows * kFaceCell), QImage::Format_RGB32);
    m_grid.fill(Qt::white);
    // Any frame was painted into the old image, so after a rebuild no cell is framed.
    m_framed = -1;
    QPainter painter(&m_grid);
    for (int i = 0; i + 1 < m_faces; ++i) {
        const QImage face = resources->BHeadImages.Item(i);
        // Each face is centred in its cell. For example, a 40-pixel face in column 2 starts at 100
        // + 5 = 105.
        const int x = (i % kFaceColumns) * kFaceCell + (kFaceCell - face.width()) / 2;
        const int y = (i / kFaceColumns) * kFaceCell + (kFaceCell - face.height()) / 2;
        painter.drawImage(x, y, face);
    }
    painter.end();
    setFixedSize(m_grid.size());
    update();
}

int TFaceForm::CellAt(const QPoint& pos) const {
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= kFaceColumns * kFaceCell) {
        return -1;
    }
    // Cells run row by row. For example, point (120, 60) is column 2, row 1, so cell 2 + 7 = 9.
    // Points below the last row give cells past the list, and the callers turn those away.
    return pos.x() / kFaceCell + kFaceColumns * (pos.y() / kFaceCell);
}

void TFaceForm::Frame(int cell, const QColor& color) {
    QPainter painter(&m_grid);
    painter.setPen(color);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect((cell % kFaceColumns) * kFaceCell, (cell / kFaceColumns) * kFaceCell,
                     kFaceCell - 1, kFaceCell - 1);
}

void TFaceForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, m_grid);
}

void TFaceForm::mouseMoveEvent(QMouseEvent* event) {
    const int cell = CellAt(event->position().toPoint());
    // A move within the framed cell, or onto a cell that offers no face, leaves the current frame
    // as it is.
    if (cell == m_framed || cell < 0 || cell >= m_faces - 1) {
        return;
    }
    if (m_framed >= 0) {
        // The old frame is erased by drawing it again in the background colour.
        Frame(m_framed, Qt::white);
    }
    Frame(cell, QColor(0x00, 0x80, 0xFF)); // the platform colour 0xFF8000
    m_framed = cell;
    update();
}

void TFaceForm::mousePressEvent(QMouseEvent* event) {
    const int cell = CellAt(event->position().toPoint());
    if (cell >= 0 && cell < m_faces - 1 && m_onPick) {
        m_onPick(cell);
    }
    close();
}
