#pragma once

#include <QImage>
#include <QWidget>

class TImageList;

// The paint box of a receive panel's picture: the background stretched over the whole box while
// idle, else the frame bitmap at 0, 0.
class TVideoBox final : public QWidget {
    Q_OBJECT

public:
    explicit TVideoBox(QWidget* parent = nullptr);

    void SetBackground(const QImage& background);
    void SetIdle(bool idle);
    bool Idle() const { return m_idle; }
    // The frame bitmap, already of the box's size.
    void SetFrame(const QImage& frame);
    const QImage& Frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_background;
    QImage m_frame;
    bool m_idle = true;
};

// A toggle drawn as one picture of an image list: item Tag + base at 0, 1, where Tag 0 is on
// and 1 off. Without the list it draws a plain mark. A press with the left button emits clicked.
class TToggleBox final : public QWidget {
    Q_OBJECT

public:
    explicit TToggleBox(QWidget* parent = nullptr);

    // `images` must outlive the box (PublicForm's lists do); null: the plain mark.
    void SetImages(const TImageList* images, int base);
    int Tag() const { return m_tag; }
    bool On() const { return m_tag == 0; }
    void SetTag(int tag);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const TImageList* m_images = nullptr;
    int m_base = 0;
    int m_tag = 0;
};
