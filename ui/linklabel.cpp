#include "linklabel.h"

#include <QMouseEvent>

LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    // Only the link colour is ours; the rest stays the surroundings'.
    QPalette p;
    p.setColor(QPalette::Link, QColor(0x00, 0x66, 0xff));
    setPalette(p);
    setForegroundRole(QPalette::WindowText);
}

void LinkLabel::setUrl(const QUrl &url)
{
    m_url = url;
    setAccessibleDescription(url.toString());
    // A link with nowhere to go (its page missing) does not offer a click.
    if (url.isValid())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void LinkLabel::changeEvent(QEvent *event)
{
    // Fonts set later (from the .ui or the window) must stay underlined.
    if (event->type() == QEvent::FontChange && !font().underline()) {
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
    }
    QLabel::changeEvent(event);
}

void LinkLabel::setHovered(bool hovered)
{
    m_hovered = hovered;
    setForegroundRole(hovered ? QPalette::Link : QPalette::WindowText);
}

void LinkLabel::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent *event)
{
    setHovered(false);
    QLabel::leaveEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click && m_url.isValid())
        Q_EMIT activated(m_url);
}
