/*
 * Turns a decoded picture into rows of '#' and '.' points, recovers one QR code's module grid from
 * them, and draws that grid in half blocks. readQrModules takes the bounding box of the dark
 * points and derives the module size from the top-left finder's top edge. It samples each module's
 * middle, then checks the three finders and the timing patterns. On any mismatch it clears rows
 * and sets a PictureNotQrCode failure.
 */
#include "qrdrawing.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

Failure notQrCode(const QString &why)
{
    return Failure(Failure::Kind::PictureNotQrCode, why);
}

// Points outside the picture, including those past a short row's end, count as light, so sampling
// near the edges needs no bounds checks of its own.
bool darkAt(const QList<QByteArray> &picture, int x, int y)
{
    if (y < 0 || y >= picture.size() || x < 0 || x >= picture.at(y).size())
        return false;
    return picture.at(y).at(x) == '#';
}

// The finder pattern with its separator, as modules from the pattern's
// top-left corner: rows and columns 0 to 7 of the top-left corner.
bool finderModule(int row, int column)
{
    // Row or column 7 is the light separator. ring is the distance from the centre (3,3) along the
    // farther axis: 0 to 1 is the dark core, 2 the light ring and 3 the dark border; for example,
    // (1,3) has ring 2 and is light.
    if (row == 7 || column == 7)
        return false;
    const int ring = std::max(std::abs(row - 3), std::abs(column - 3));
    return ring != 2;
}

} // namespace

QList<QByteArray> darkPoints(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QList<QByteArray> rows;
    rows.reserve(image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QByteArray row(image.width(), '.');
        // Transparent pixels read as light whatever their colour, since a point also needs alpha
        // of at least 128 to be dark.
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) >= 128 && qGray(line[x]) < 128)
                row[x] = '#';
        rows.append(row);
    }
    return rows;
}

QrModules readQrModules(const QList<QByteArray> &picture)
{
    QrModules result;
    int left = -1;
    int right = -1;
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < int(picture.size()); ++y) {
        const QByteArray &row = picture.at(y);
        const int first = int(row.indexOf('#'));
        if (first < 0)
            continue;
        const int last = int(row.lastIndexOf('#'));
        left = left < 0 ? first : std::min(left, first);
        right = std::max(right, last);
        top = top < 0 ? y : top;
        bottom = y;
    }
    const QString noFinders = QStringLiteral("не найдены угловые метки");
    const QString offGrid = QStringLiteral("модули не выстраиваются в сетку");
    if (top < 0) {
        result.failure = notQrCode(noFinders);
        return result;
    }
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    if (width != height) {
        result.failure = notQrCode(QStringLiteral("тёмная часть картинки не квадратная"));
        return result;
    }
    // The top-left finder's top edge is seven modules of dark, and the
    // top-right one's begins only after light.
    int run = 0;
    while (darkAt(picture, left + run, top))
        ++run;
    // run must span at least seven points, one per module, and must end before the box's right
    // edge; a top row that is dark all the way across has no second finder.
    if (run < 7 || run >= width) {
        result.failure = notQrCode(noFinders);
        return result;
    }
    const double fromFinder = run / 7.0;
    // Example: a run of 70 points gives 10 points a module, so a box 250 points wide gives 25
    // modules (version 2).
    const int count = int(std::lround(width / fromFinder));
    // Versions 1 to 40: 21 to 177 modules a side, in steps of 4.
    if (count < 21 || count > 177 || (count - 21) % 4 != 0) {
        result.failure = notQrCode(offGrid);
        return result;
    }
    // The module size is recomputed from the whole width so that a rounded run does not drift: a
    // width of 252 with a run of 70 gives 25 modules of 10.08 points.
    const double size = double(width) / count;
    // A module is read from its middle half, which must be of one colour.
    const auto module = [&](int row, int column, bool *clean) {
        const double x0 = left + column * size;
        const double y0 = top + row * size;
        // For a size of 10 and x0 of 0, the points checked are 2 to 7 and the colour comes from
        // point 5. std::max keeps at least one point when modules are tiny.
        const int xFrom = int(std::floor(x0 + size / 4));
        const int xTo = std::max(xFrom, int(std::ceil(x0 + size * 3 / 4)) - 1);
        const int yFrom = int(std::floor(y0 + size / 4));
        const int yTo = std::max(yFrom, int(std::ceil(y0 + size * 3 / 4)) - 1);
        const bool dark = darkAt(picture, int(x0 + size / 2), int(y0 + size / 2));
        for (int y = yFrom; y <= yTo; ++y)
            for (int x = xFrom; x <= xTo; ++x)
                if (darkAt(picture, x, y) != dark)
                    *clean = false;
        return dark;
    };
    // clean is shared by every module: a misaligned module does not stop the reading, but the
    // result is refused once all modules are read.
    bool clean = true;
    result.rows.reserve(count);
    for (int row = 0; row < count; ++row) {
        QByteArray line(count, '.');
        for (int column = 0; column < count; ++column)
            if (module(row, column, &clean))
                line[column] = '#';
        result.rows.append(line);
    }
    const auto at = [&result](int row, int column) {
        return result.rows.at(row).at(column) == '#';
    };
    // The three finders, each with its separator, mirrored into its corner.
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            const bool expected = finderModule(row, column);
            // The same 8×8 pattern is checked at the top-left, mirrored across columns at the
            // top-right and across rows at the bottom-left; a failure here is reported as missing
            // finders.
            if (at(row, column) != expected || at(row, count - 1 - column) != expected ||
                at(count - 1 - row, column) != expected) {
                result.rows.clear();
                result.failure = notQrCode(noFinders);
                return result;
            }
        }
    }
    // The timing patterns between the finders alternate, dark first.
    for (int i = 8; i < count - 8; ++i) {
        // Row 6 and column 6 are checked, and a module with an even index must be dark. For 21
        // modules that means i runs from 8 to 12, dark at 8, 10 and 12. A break here is reported
        // as off-grid rather than as missing finders.
        if (at(6, i) != (i % 2 == 0) || at(i, 6) != (i % 2 == 0))
            clean = false;
    }
    if (!clean) {
        result.rows.clear();
        result.failure = notQrCode(offGrid);
    }
    return result;
}

QString halfBlockDrawing(const QList<QByteArray> &modules, int quietZone)
{
    const int count = int(modules.size());
    // Example: 21 modules with a quiet zone of 2 give 25 rows, drawn as 13 lines of 25 characters.
    const int side = count + 2 * quietZone;
    const auto dark = [&](int row, int column) {
        row -= quietZone;
        column -= quietZone;
        return row >= 0 && row < count && column >= 0 && column < count &&
               modules.at(row).at(column) == '#';
    };
    QString drawing;
    // An odd last row pairs with a light one below, part of the quiet zone.
    for (int row = 0; row < side; row += 2) {
        for (int column = 0; column < side; ++column) {
            const bool upper = dark(row, column);
            const bool lower = row + 1 < side && dark(row + 1, column);
            if (upper && lower)
                drawing += QLatin1Char(' ');
            else if (upper)
                drawing += QChar(0x2584); // ▄: the light lower half
            else if (lower)
                drawing += QChar(0x2580); // ▀: the light upper half
            else
                drawing += QChar(0x2588); // █
        }
        drawing += QLatin1Char('\n');
    }
    return drawing;
}
