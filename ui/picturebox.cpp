#include "picturebox.h"

#include <QMouseEvent>
#include <QPainter>

PictureBox::PictureBox(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void PictureBox::setPicture(const QImage &picture)
{
    m_picture = picture;
    updateView();
}

void PictureBox::updateView()
{
    // Scale once per change, not on every paint.
    if (m_picture.isNull()) {
        m_view = QPixmap();
    } else if (m_picture.width() > width() || m_picture.height() > height()) {
        m_view = QPixmap::fromImage(
            m_picture.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        m_view = QPixmap::fromImage(m_picture);
    }
    update();
}

void PictureBox::paintEvent(QPaintEvent *)
{
    if (m_view.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_view);
}

void PictureBox::resizeEvent(QResizeEvent *)
{
    updateView();
}

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PictureBox::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        Q_EMIT clicked();
}
