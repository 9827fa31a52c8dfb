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
    m_view = QPixmap();
    update();
}

void PictureBox::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    // Scaled once per picture and size, at the first paint that needs it.
    if (m_view.isNull()) {
        m_view = m_picture.width() > width() || m_picture.height() > height()
                     ? QPixmap::fromImage(
                           m_picture.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation))
                     : QPixmap::fromImage(m_picture);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_view);
}

void PictureBox::resizeEvent(QResizeEvent *)
{
    m_view = QPixmap();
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
