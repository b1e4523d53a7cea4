#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

// Cells of the face picker: 7 of 50 x 50 pixels a row.
constexpr int kFaceColumns = 7;
constexpr int kFaceCell = 50;

// The face picker of the settings window: every big head picture but the last in a grid; the
// cell under the mouse is framed, a press on a face picks it, and any press or the loss of
// focus closes the picker. User-interface thread.
class TFaceForm : public QWidget {
    Q_OBJECT

public:
    explicit TFaceForm(QWidget* parent = nullptr);

    void SetOnPick(std::function<void(int index)> onPick) { m_onPick = std::move(onPick); }
    // Draws the grid from the big head pictures of the shared resources.
    void BuildGrid();

    [[nodiscard]] int FaceCount() const { return m_faces; }
    [[nodiscard]] int Rows() const { return m_rows; }
    [[nodiscard]] int FramedCell() const { return m_framed; }
    [[nodiscard]] const QImage& Grid() const { return m_grid; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int CellAt(const QPoint& pos) const;
    void Frame(int cell, const QColor& color);

    std::function<void(int)> m_onPick;
    QImage m_grid;
    int m_faces = 0; // the pictures of the list; the last one is not offered
    int m_rows = 0;
    int m_framed = -1;
};
