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

ButtonEdit::ButtonEdit(QWidget *parent)
    : QLineEdit(parent)
    , m_button(new QToolButton(this))
{
    m_button->setFocusPolicy(Qt::TabFocus);
    m_button->setCursor(Qt::ArrowCursor);
    m_button->setIcon(copyIcon());
    m_button->setAutoRaise(true);
    pressOnEnter(m_button);
    connect(m_button, &QToolButton::clicked, this, &ButtonEdit::buttonClicked);
}

void ButtonEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    const int side = height() - 2;
    m_button->setGeometry(width() - side - 1, 1, side, side);
    m_button->setIconSize(QSize(side - 4, side - 4));
    setTextMargins(0, 0, side, 0);
}
