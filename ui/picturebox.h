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
    // A picture decoded only when someone needs it whole; until then the box
    // draws `view`, which must be what it would draw of it at its size.
    void setPicture(const QImage &view, std::function<QImage()> whole);
    // The picture itself, not the scaled view of it.
    QImage picture() const;

    // A press that moves past the platform's drag distance then drags the
    // data out instead of clicking. Without it, every press stays a click.
    void setDragData(DragData carried) { m_dragData = std::move(carried); }

Q_SIGNALS:
    void clicked();
    // A press became a drag; sent as the drag starts.
    void dragStarted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void startDrag(QMimeData *carried);

    mutable QImage m_picture;
    mutable std::function<QImage()> m_whole;
    QPixmap m_view;
    QSize m_viewFor; // the box's size when the view was made
    DragData m_dragData;
    QPoint m_pressedAt;
    bool m_pressed = false;
};
