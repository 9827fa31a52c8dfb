#include "buttonedit.h"

#include "clicks.h"

#include <QPainter>
#include <QToolButton>

namespace {

// Two overlapping sheets: the usual picture for "copy".
QIcon copyIcon()
{
    QPixmap pixmap(QSize(24, 24));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2b, 0x31, 0x3a), 2));
    p.setBrush(QColor(0xee, 0xf1, 0xf5));
    p.drawRoundedRect(QRectF(3, 3, 12, 14), 2, 2);
    p.setBrush(QColor(0xff, 0xff, 0xff));
    p.drawRoundedRect(QRectF(9, 7, 12, 14), 2, 2);
    return QIcon(pixmap);
}

} // namespace

// The button lies over the field as its sibling, not its child: a click on a
// widget that takes no focus gives it to the nearest ancestor that does, and
// the field would take it from wherever the user was typing.
ButtonEdit::ButtonEdit(QWidget *parent)
    : QLineEdit(parent)
    , m_button(new QToolButton(parent ? parent : this))
{
    m_button->setFocusPolicy(Qt::TabFocus);
    m_button->setCursor(Qt::ArrowCursor);
    m_button->setIcon(copyIcon());
    m_button->setAutoRaise(true);
    pressOnEnter(m_button);
    connect(m_button, &QToolButton::clicked, this, &ButtonEdit::buttonClicked);
}

ButtonEdit::~ButtonEdit()
{
    if (m_button->parent() != this)
        delete m_button;
}

void ButtonEdit::placeButton()
{
    const int side = height() - 2;
    QRect place(width() - side - 1, 1, side, side);
    if (m_button->parentWidget() != this)
        place.translate(pos());
    m_button->setGeometry(place);
    m_button->setIconSize(QSize(side - 4, side - 4));
    m_button->raise();
    setTextMargins(0, 0, side, 0);
}

void ButtonEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    placeButton();
}

void ButtonEdit::moveEvent(QMoveEvent *event)
{
    QLineEdit::moveEvent(event);
    placeButton();
}

void ButtonEdit::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        m_button->setEnabled(isEnabled());
}
