#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// Where the window of `size` goes within `available`: centred, unless another
// copy of the program already stands there (top-left within a few pixels of
// one in `taken`); then one step down and to the right at a time, as Windows
// cascades new windows, and back to the area's top-left where a step would
// leave it.
QPoint cascadedPosition(const QRect &available, const QSize &size, const QList<QPoint> &taken,
                        int step);

// The top-left corners of the program's other windows titled `title` that
// are shown now, in Qt's coordinates. Windows only; elsewhere the window
// manager has its own rules, and this is empty.
QList<QPoint> otherCopies(const QString &title);
