#pragma once

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <functional>

class QMimeData;

// A clickable picture. A picture larger than the box is scaled down to fit,
// keeping its proportions; a smaller one is drawn at its own size, top left.
class PictureBox final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureBox)

public:
    // What a drag of the picture carries, made when the drag starts; nothing
    // when there is nothing to carry.
    using DragData = std::function<QMimeData *()>;

    explicit PictureBox(QWidget *parent = nullptr);

    void setPicture(const QImage &picture);
    // The picture itself, not the scaled view of it.
    QImage picture() const { return m_picture; }

    // A press that moves past the platform's drag distance then drags the
    // data out instead of clicking. Without it, every press stays a click.
    void setDragData(DragData carried) { m_dragData = std::move(carried); }

Q_SIGNALS:
    void clicked();
    // A press became a drag; sent as the drag starts.
    void dragStarted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void startDrag(QMimeData *carried);

    QImage m_picture;
    QPixmap m_view;
    DragData m_dragData;
    QPoint m_pressedAt;
    bool m_pressed = false;
};
