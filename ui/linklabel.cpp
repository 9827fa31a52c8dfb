#include "linklabel.h"

#include "keys.h"
#include "skin.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
    , m_focusColor(skin::focusColor())
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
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
    // A link with nowhere to go (its page missing) does not offer a click.
    if (url.isValid())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void LinkLabel::setFocusColor(const QColor &color)
{
    m_focusColor = color;
    update();
}

// Even with nowhere to go: the window says why nothing opens.
void LinkLabel::activate()
{
    Q_EMIT activated(m_url);
}

void LinkLabel::keyPressEvent(QKeyEvent *event)
{
    if (isClickKey(event)) {
        // A held key opens the page once.
        if (!event->isAutoRepeat())
            activate();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent *event)
{
    if (hasFocus()) {
        // Around the text, not the whole label: the label may reach past
        // the window's edge, and the frame must be seen whole.
        const QRect text = QStyle::alignedRect(
            layoutDirection(), alignment(),
            QSize(fontMetrics().horizontalAdvance(this->text()) + 6, height()), contentsRect());
        const QRect seen = visibleRegion().boundingRect();
        QPainter painter(this);
        skin::paintFocusFrame(&painter, text.translated(-3, 0) & seen, m_focusColor, true);
    }
    QLabel::paintEvent(event);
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
    m_press.press(event);
    event->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (m_press.release(event, rect()))
        activate();
}
