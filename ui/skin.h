#pragma once

#include <QColor>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

// The window's own look: a style sheet kept compressed in the resources, and
// the frame drawn around the client area.
namespace skin {

// The style sheet, or an empty string (with a warning) if the resource is missing.
QString styleSheet();

// Every role in every state: what the style sheet leaves to the palette must
// not come from the desktop's theme, or a dark theme puts pale text on the
// light panel.
QPalette palette();
// Sets it on the window and on each widget in it. Under a style sheet Qt
// does not pass a parent's palette on, so each widget gets its own.
void applyPalette(QWidget *window);

void paintFrame(QWidget *window, const QRect &clientArea, bool active);

// The frame that marks the control the keyboard is on, for controls that
// draw themselves: a rounded line in `color` just inside `around`, filled
// with a faint wash of it when `washed` (drawn under a text, not over a
// picture).
void paintFocusFrame(QPainter *painter, const QRect &around, const QColor &color, bool washed);
// The skin's accent, which the focus frame takes unless the style sheet
// gives the control another.
QColor focusColor();

// The green tick beside a link that was asked where it leads and leads to
// the address: a filled circle with a white check, `side` pixels square.
QPixmap verifiedTick(int side, qreal devicePixelRatio);

} // namespace skin
