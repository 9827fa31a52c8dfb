#pragma once

#include "clicks.h"

#include <QAccessible>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <functional>

class QMimeData;

// A clickable picture. A picture larger than the box is scaled down to fit,
// keeping its proportions; a smaller one is drawn at its own size, top left.
//
// The keyboard reaches it by Tab only: a click does its work without taking
// the focus from where the user types. Enter or Space clicks it; the Menu key
// or Shift+F10 asks for its context menu, as a right click does.
class PictureBox final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureBox)
    // The frame drawn while it has the focus; the style sheet may set it.
    Q_PROPERTY(QColor focusColor READ focusColor WRITE setFocusColor)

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

    // What a screen reader calls it: a picture (Graphic) unless its click
    // takes the user somewhere (Link).
    void setAccessibleRole(QAccessible::Role role) { m_role = role; }
    QAccessible::Role accessibleRole() const { return m_role; }

    QColor focusColor() const { return m_focusColor; }
    void setFocusColor(const QColor &color);

public Q_SLOTS:
    // What a click does; for the keyboard and screen readers.
    void click() { Q_EMIT clicked(); }
    // Asks for the context menu from the keyboard, at the middle of the box.
    void requestContextMenu();

Q_SIGNALS:
    void clicked();
    // A press became a drag; sent as the drag starts.
    void dragStarted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void startDrag(QMimeData *carried);

    mutable QImage m_picture;
    mutable std::function<QImage()> m_whole;
    QPixmap m_view;
    QSize m_viewFor; // the box's size when the view was made
    DragData m_dragData;
    PressThenRelease m_press;
    QAccessible::Role m_role = QAccessible::Graphic;
    QColor m_focusColor;
};
