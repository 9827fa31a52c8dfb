#include "skin.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace skin {

QString styleSheet()
{
    QFile file(QStringLiteral(":/skin/brevora.qss"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Brevora: the skin resource is missing; the window keeps the plain look");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

void paintFrame(QWidget *window, const QRect &clientArea, bool active)
{
    QPainter p(window);
    const QRect outer = window->rect();

    QLinearGradient body(0, 0, 0, outer.height());
    body.setColorAt(0.0, active ? QColor(0x3a, 0x42, 0x4d) : QColor(0x45, 0x4b, 0x53));
    body.setColorAt(0.12, active ? QColor(0x2b, 0x31, 0x3a) : QColor(0x3a, 0x3f, 0x46));
    body.setColorAt(1.0, active ? QColor(0x1f, 0x24, 0x2b) : QColor(0x30, 0x34, 0x3a));
    p.fillRect(outer, body);

    // Hairlines: a dark outline, a light bevel inside it.
    p.setPen(QColor(0x10, 0x13, 0x17));
    p.drawRect(outer.adjusted(0, 0, -1, -1));
    p.setPen(QColor(255, 255, 255, active ? 40 : 22));
    p.drawLine(1, 1, outer.width() - 2, 1);

    // A thin accent glowing under the title bar.
    const int accentY = clientArea.top() - 2;
    QLinearGradient accent(clientArea.left(), 0, clientArea.right(), 0);
    const QColor blue = active ? QColor(0x38, 0xa8, 0xe8) : QColor(0x5b, 0x66, 0x72);
    accent.setColorAt(0.0, QColor(blue.red(), blue.green(), blue.blue(), 0));
    accent.setColorAt(0.25, blue);
    accent.setColorAt(0.75, blue);
    accent.setColorAt(1.0, QColor(blue.red(), blue.green(), blue.blue(), 0));
    p.fillRect(QRect(clientArea.left(), accentY, clientArea.width(), 1), accent);

    // The client area sits in a sunken edge.
    p.setPen(QColor(0x12, 0x15, 0x1a));
    p.drawRect(clientArea.adjusted(-1, -1, 0, 0));
}

QColor focusColor()
{
    return QColor(0x38, 0xa8, 0xe8);
}

void paintFocusFrame(QPainter *painter, const QRect &around, const QColor &color, bool washed)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor wash = color;
    wash.setAlpha(40);
    painter->setBrush(washed ? QBrush(wash) : QBrush(Qt::NoBrush));
    painter->setPen(QPen(color, 1.5));
    painter->drawRoundedRect(QRectF(around).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    painter->restore();
}

} // namespace skin
