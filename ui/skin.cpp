/*
 * Gives the window its skin: a style sheet read from a resource, a palette fixed for each colour
 * group, and painting helpers for the outer frame, the keyboard focus frame and the green tick.
 * applyPalette spreads palette() over a window and its children. The painting helpers draw only
 * through the widget or painter the caller hands them and keep no state between calls.
 */
#include "skin.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace skin {

QString styleSheet()
{
    QFile file(QStringLiteral(":/skin/brevora.qss"));
    // A failed open is not fatal: the empty sheet leaves Qt's default look on the window.
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Brevora: the skin resource is missing; the window keeps the plain look");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QPalette palette()
{
    const QColor panel(0xed, 0xf0, 0xf4); // the middle of the client area's gradient
    const QColor ink(0x00, 0x00, 0x00);
    const QColor white(0xff, 0xff, 0xff);
    const QColor faded(0x8f, 0x9b, 0xa8);

    // Starts from a default palette; the roles set below overwrite it in Active, Inactive and
    // Disabled alike, so those roles never follow the desktop theme.
    QPalette p;
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // In the Disabled group the text roles take the faded colour and Base takes the panel's,
        // so a disabled field sinks into the panel.
        const bool disabled = group == QPalette::Disabled;
        const auto set = [&](QPalette::ColorRole role, const QColor &colour) {
            p.setColor(group, role, colour);
        };
        set(QPalette::Window, panel);
        set(QPalette::WindowText, disabled ? faded : ink);
        set(QPalette::Base, disabled ? panel : white);
        set(QPalette::AlternateBase, QColor(0xf4, 0xf6, 0xf9));
        set(QPalette::Text, disabled ? faded : ink);
        set(QPalette::PlaceholderText, faded);
        set(QPalette::Button, QColor(0xe3, 0xe8, 0xee));
        set(QPalette::ButtonText, disabled ? faded : ink);
        set(QPalette::BrightText, white);
        set(QPalette::Light, white);
        set(QPalette::Midlight, QColor(0xf4, 0xf6, 0xf9));
        set(QPalette::Mid, QColor(0xc2, 0xcb, 0xd6));
        set(QPalette::Dark, QColor(0x9a, 0xa6, 0xb4));
        set(QPalette::Shadow, QColor(0x10, 0x13, 0x17));
        set(QPalette::Highlight, disabled ? QColor(0x9f, 0xb2, 0xc2) : QColor(0x38, 0xa8, 0xe8));
        set(QPalette::HighlightedText, white);
        set(QPalette::Link, QColor(0x00, 0x66, 0xff));
        set(QPalette::LinkVisited, QColor(0x00, 0x66, 0xff));
        set(QPalette::ToolTipBase, QColor(0x2b, 0x31, 0x3a));
        set(QPalette::ToolTipText, QColor(0xee, 0xf3, 0xf8));
    }
    return p;
}

void applyPalette(QWidget *window)
{
    // Built once and copied to each widget; findChildren searches recursively, so nested widgets
    // get it too, but widgets created afterwards do not.
    const QPalette skinPalette = palette();
    window->setPalette(skinPalette);
    for (QWidget *w : window->findChildren<QWidget *>())
        w->setPalette(skinPalette);
}

void paintFrame(QWidget *window, const QRect &clientArea, bool active)
{
    QPainter p(window);
    const QRect outer = window->rect();

    // A vertical gradient over the window's full height; the extra stop at 0.12 keeps the steepest
    // change in the top eighth, where the title bar sits.
    QLinearGradient body(0, 0, 0, outer.height());
    body.setColorAt(0.0, active ? QColor(0x3a, 0x42, 0x4d) : QColor(0x45, 0x4b, 0x53));
    body.setColorAt(0.12, active ? QColor(0x2b, 0x31, 0x3a) : QColor(0x3a, 0x3f, 0x46));
    body.setColorAt(1.0, active ? QColor(0x1f, 0x24, 0x2b) : QColor(0x30, 0x34, 0x3a));
    p.fillRect(outer, body);

    // Hairlines: a dark outline, a light bevel inside it.
    p.setPen(QColor(0x10, 0x13, 0x17));
    // A one-pixel pen draws a rect one pixel wider and taller than the QRect, so it is shrunk by
    // one: on a 570 by 400 window the outline runs from 0,0 to 569,399.
    p.drawRect(outer.adjusted(0, 0, -1, -1));
    p.setPen(QColor(255, 255, 255, active ? 40 : 22));
    p.drawLine(1, 1, outer.width() - 2, 1);

    // A thin accent glowing under the title bar.
    const int accentY = clientArea.top() - 2;
    // The line sits two pixels above the client area, just above the sunken edge drawn one pixel
    // outside it.
    QLinearGradient accent(clientArea.left(), 0, clientArea.right(), 0);
    const QColor blue = active ? QColor(0x38, 0xa8, 0xe8) : QColor(0x5b, 0x66, 0x72);
    // Transparent at both ends and solid from a quarter to three quarters, so the line fades in
    // and out over its outer quarters.
    accent.setColorAt(0.0, QColor(blue.red(), blue.green(), blue.blue(), 0));
    accent.setColorAt(0.25, blue);
    accent.setColorAt(0.75, blue);
    accent.setColorAt(1.0, QColor(blue.red(), blue.green(), blue.blue(), 0));
    p.fillRect(QRect(clientArea.left(), accentY, clientArea.width(), 1), accent);

    // The client area sits in a sunken edge.
    p.setPen(QColor(0x12, 0x15, 0x1a));
    // Moved out by one on the left and top only; the pen's extra right and bottom pixel then puts
    // the outline one pixel outside the client area on all four sides.
    p.drawRect(clientArea.adjusted(-1, -1, 0, 0));
}

QColor focusColor()
{
    return QColor(0x38, 0xa8, 0xe8);
}

void paintFocusFrame(QPainter *painter, const QRect &around, const QColor &color, bool washed)
{
    // save and restore keep the antialiasing, brush and pen set here from reaching whatever the
    // caller draws next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor wash = color;
    wash.setAlpha(40);
    painter->setBrush(washed ? QBrush(wash) : QBrush(Qt::NoBrush));
    painter->setPen(QPen(color, 1.5));
    // Inset by 0.75, half the 1.5 pen, so the antialiased stroke stays wholly inside around
    // instead of being cut at its edge.
    painter->drawRoundedRect(QRectF(around).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    painter->restore();
}

QPixmap verifiedTick(int side, qreal devicePixelRatio)
{
    // Sized in device pixels and then tagged with the ratio, so it draws at side logical pixels:
    // side 17 at ratio 2 makes a 34 by 34 pixmap shown 17 wide.
    QPixmap tick(QSize(side, side) * devicePixelRatio);
    tick.setDevicePixelRatio(devicePixelRatio);
    tick.fill(Qt::transparent);
    QPainter p(&tick);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below use grid coordinates; the circle at 1,1 with diameter 15 leaves one grid
    // unit of margin on each side.
    p.scale(side / 17.0, side / 17.0); // drawn on a 17-pixel grid
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0x9d, 0x4f));
    p.drawEllipse(QRectF(1, 1, 15, 15));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(5, 8.5), QPointF(7.5, 11), QPointF(12, 5.5)}));
    return tick;
}

} // namespace skin
