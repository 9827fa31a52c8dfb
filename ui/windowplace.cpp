/*
 * Picks a window's top-left: centred in the area, then moved diagonally by step while it sits near
 * a taken corner, wrapping to the area's top-left on overflow.
 */
#include "windowplace.h"

QPoint cascadedPosition(const QRect &available, const QSize &size, const QList<QPoint> &taken,
                        int step)
{
    QRect frame(QPoint(), size);
    frame.moveCenter(available.center());
    QPoint at = frame.topLeft();
    const auto isTaken = [&taken, step](QPoint point) {
        // With step 30, a corner 14 pixels away (Manhattan) counts as taken; one 15 away does not.
        for (const QPoint &other : taken)
            if ((other - point).manhattanLength() < step / 2)
                return true;
        return false;
    };
    // Every copy moves the next one on by at most one place.
    for (qsizetype tries = 0; tries < taken.size() && isTaken(at); ++tries) {
        at += QPoint(step, step);
        if (at.x() + size.width() > available.right() + 1 ||
            at.y() + size.height() > available.bottom() + 1)
            at = available.topLeft();
    }
    return at;
}
