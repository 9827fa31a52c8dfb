// A QR code read back from its picture into modules, and drawn for a
// terminal.
#include "qrdrawing.h"

#include <QImage>
#include <QTest>

// Tests three steps. darkPoints turns a QImage into rows of '#' for dark and '.' for light.
// readQrModules finds a code's grid in such rows and returns its modules, or a PictureNotQrCode
// failure with a reason in words. halfBlockDrawing turns modules into terminal text, two rows to a
// line. The pictures for the middle step are built directly as point rows by pictureOf from one
// fixed 29-module code. They are then damaged one way at a time, so that each refusal's reason can
// be checked.
class QrDrawingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void darkPoints_data();
    void darkPoints();
    void readQrModules_data();
    void readQrModules();
    void halfBlockDrawing_data();
    void halfBlockDrawing();
};

namespace {

// A picture from rows of pixels, with alpha as given.
QImage imageOf(const QList<QList<QRgb>> &rows)
{
    // The width comes from the first row, and every row must be that long. ARGB32 keeps each
    // pixel's alpha as given.
    QImage image(int(rows.constFirst().size()), int(rows.size()), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, rows.at(y).at(x));
    return image;
}

} // namespace

// Dark is opaque (alpha from 128) and darker than middle grey (Qt's grey
// from the channels' weights below 128).
void QrDrawingTest::darkPoints_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QList<QByteArray>>("points");
    const QRgb black = qRgb(0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    QTest::newRow("rows and columns as drawn")
        << imageOf({{black, white, white}, {white, black, black}})
        << QList<QByteArray>{"#..", ".##"};
    // Grey 127 is dark and 128 is light, so dark means strictly below 128.
    QTest::newRow("either side of middle grey")
        << imageOf({{qRgb(127, 127, 127), qRgb(128, 128, 128)}}) << QList<QByteArray>{"#."};
    // Alpha 127 is light even on black, while 128 already counts as opaque.
    QTest::newRow("less than half opaque is light")
        << imageOf({{qRgba(0, 0, 0, 127), qRgba(0, 0, 0, 128), qRgba(0, 0, 0, 0)}})
        << QList<QByteArray>{".#."};
    // Pure red, green and blue all weigh in below middle grey; yellow does not.
    QTest::newRow("colours by their brightness")
        << imageOf({{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)}})
        << QList<QByteArray>{"###."};
    // Index 1 is white and index 0 is black, so only the second pixel is dark.
    QImage paletted(2, 1, QImage::Format_Indexed8);
    paletted.setColorTable({black, white});
    paletted.setPixel(0, 0, 1);
    paletted.setPixel(1, 0, 0);
    QTest::newRow("a palette read by its colours") << paletted << QList<QByteArray>{".#"};
    // A null image gives no rows at all.
    QTest::newRow("no picture") << QImage() << QList<QByteArray>{};
}

void QrDrawingTest::darkPoints()
{
    QFETCH(QImage, picture);
    QFETCH(QList<QByteArray>, points);
    QCOMPARE(::darkPoints(picture), points);
}

namespace {

// A version 3 code (29 modules a side), as qrencode drew it.
const QList<QByteArray> Code29{
    "#######..#.#.#..#####.#######", "#.....#......###..#.#.#.....#",
    "#.###.#...####..##....#.###.#", "#.###.#...##.###..###.#.###.#",
    "#.###.#..#.####.#...#.#.###.#", "#.....#.#.##.##....##.#.....#",
    "#######.#.#.#.#.#.#.#.#######", ".........##...#..###.........",
    "#..#.##.###.#..#....##.#.....", "##.#....##..#.##.#...###.#..#",
    ".##...##.##.#...#..#.##.####.", "#...#..##.#...##...#.##..###.",
    "#...#.#.#.......##....##.#.##", "....##..##.#...#..##...#..#..",
    "#.#..##....#...##.#...##..###", ".#..##..#.#####.##..##..##.#.",
    ".##...#..#..#####..#.....#.#.", ".#.##...###....#.#..###.....#",
    "#....##.#....#.......#.#.#.##", ".....#.#..#.##.###.#.#.....##",
    "#..##.##.####.#.#...#####.#..", "........#.#.##.##.#.#...#.###",
    "#######...######.##.#.#.#..#.", "#.....#.#...##..#..##...####.",
    "#.###.#..#.#..##..#.######.#.", "#.###.#.####.####...###.#...#",
    "#.###.#..##.##......##.###..#", "#.....#..##....#....##.###.#.",
    "#######.#####......###..#..#.",
};

// The code as a picture: `scale` points a module, `quiet` modules of light
// around it.
QList<QByteArray> pictureOf(const QList<QByteArray> &modules, int scale, int quiet = 4)
{
    // The side in points, for example (29 + 2*4) * 3 = 111 for the code at scale 3 with the
    // default quiet zone.
    const int side = (int(modules.size()) + 2 * quiet) * scale;
    QList<QByteArray> picture(side, QByteArray(side, '.'));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Integer division maps a point to its module. Points in the quiet zone get indices
            // below 0 or past the end and stay light.
            const int row = y / scale - quiet;
            const int column = x / scale - quiet;
            if (row >= 0 && row < modules.size() && column >= 0 && column < modules.size() &&
                modules.at(row).at(column) == '#')
                picture[y][x] = '#';
        }
    return picture;
}

// Takes the list by value, so the shared Code29 stays unchanged.
QList<QByteArray> withModule(QList<QByteArray> modules, int row, int column, char value)
{
    modules[row][column] = value;
    return modules;
}

} // namespace

void QrDrawingTest::readQrModules_data()
{
    QTest::addColumn<QList<QByteArray>>("picture");
    QTest::addColumn<QList<QByteArray>>("modules"); // empty: refused
    QTest::addColumn<QString>("why");
    // Each scale, with the default quiet zone of 4, must read back exactly Code29 with no reason
    // given.
    for (const int scale : {1, 3, 4, 7})
        QTest::addRow("%d points a module", scale)
            << pictureOf(Code29, scale) << Code29 << QString();
    // A picture with no light margin at all still reads.
    QTest::newRow("no quiet zone at all") << pictureOf(Code29, 2, 0) << Code29 << QString();

    const QString noFinders = QStringLiteral("не найдены угловые метки");
    const QString offGrid = QStringLiteral("модули не выстраиваются в сетку");
    // A blank picture and a picture with no rows both fail for want of finders.
    QTest::newRow("blank") << QList<QByteArray>(40, QByteArray(40, '.')) << QList<QByteArray>()
                           << noFinders;
    QTest::newRow("nothing") << QList<QByteArray>() << QList<QByteArray>() << noFinders;
    // A logo: a dark square is square, but has no finder in its corners.
    QTest::newRow("a filled square") << pictureOf(QList<QByteArray>(29, QByteArray(29, '#')), 3)
                                     << QList<QByteArray>() << noFinders;
    // Clearing module (3, 3), the centre of the top-left finder, breaks that finder.
    QTest::newRow("a finder's middle gone")
        << pictureOf(withModule(Code29, 3, 3, '.'), 3) << QList<QByteArray>() << noFinders;
    // Modules (25, 3) and (26, 3) lie in the centre of the bottom-left finder.
    QTest::newRow("a corner's finder gone")
        << pictureOf(withModule(withModule(Code29, 26, 3, '.'), 25, 3, '.'), 3)
        << QList<QByteArray>() << noFinders;
    // Row 6 is the timing pattern between the top finders. Flipping its dark module 12 keeps all
    // three finders but breaks the grid.
    QTest::newRow("a timing module flipped")
        << pictureOf(withModule(Code29, 6, 12, '.'), 3) << QList<QByteArray>() << offGrid;
    // Adds a light row as wide as the square picture, then a five-point dark run, so the dark part
    // becomes taller than it is wide.
    QList<QByteArray> text = pictureOf(Code29, 3);
    text.append(QByteArray(text.size(), '.'));
    text.append(QByteArray(14, '.') + "#####");
    QTest::newRow("text under the code")
        << text << QList<QByteArray>() << QStringLiteral("тёмная часть картинки не квадратная");
    // Half a module more in the middle, across and down: the right and
    // lower modules straddle two of the grid's.
    QList<QByteArray> stretched = pictureOf(Code29, 4);
    // The point offset of module 14 at scale 4 with quiet 4 is (4+14)*4 = 72. Two point columns
    // and two point rows are copied in there, half a 4-point module each way.
    const int at = (4 + 14) * 4;
    for (QByteArray &row : stretched)
        row.insert(at, row.mid(at, 2));
    stretched.insert(at, stretched.at(at));
    stretched.insert(at, stretched.at(at));
    QTest::newRow("a grid that does not line up") << stretched << QList<QByteArray>() << offGrid;
    // A module's middle split between light and dark.
    QList<QByteArray> smudged = pictureOf(Code29, 4);
    // Point row 58, column 57 lies inside module (10, 10), which spans points 56 to 59. XOR with
    // '#' ^ '.' swaps the point between the two characters.
    smudged[(4 + 10) * 4 + 2][(4 + 10) * 4 + 1] ^= '#' ^ '.';
    QTest::newRow("a smudged module") << smudged << QList<QByteArray>() << offGrid;
    // Only the 7 by 7 top-left finder, taken from Code29.
    QList<QByteArray> finder;
    for (const QByteArray &row : Code29.mid(0, 7))
        finder.append(row.left(7));
    QTest::newRow("one finder alone") << pictureOf(finder, 3) << QList<QByteArray>() << noFinders;
}

void QrDrawingTest::readQrModules()
{
    QFETCH(QList<QByteArray>, picture);
    QFETCH(QList<QByteArray>, modules);
    QFETCH(QString, why);
    // An empty expected list means a refusal, so the expected kind follows from it. The reason
    // must be empty on success.
    const QrModules read = ::readQrModules(picture);
    QCOMPARE(read.rows, modules);
    QCOMPARE(read.failure.kind,
             modules.isEmpty() ? Failure::Kind::PictureNotQrCode : Failure::Kind::None);
    QCOMPARE(read.failure.detail, why);
}

// Two rows a line; the terminal's text colour is light, its background dark,
// so a dark module is a space and the quiet zone is filled.
void QrDrawingTest::halfBlockDrawing_data()
{
    QTest::addColumn<QList<QByteArray>>("modules");
    QTest::addColumn<int>("quiet");
    QTest::addColumn<QString>("drawing");
    QTest::newRow("each pair of modules")
        << QList<QByteArray>{"#.#.", "##..", "....", "...."} << 0 << QStringLiteral(" ▀▄█\n████\n");
    QTest::newRow("an odd last row pairs with light")
        << QList<QByteArray>{"#..", ".#.", "..#"} << 0 << QStringLiteral("▄▀█\n██▄\n");
    // A quiet zone of 2 around one module gives 5 by 5 modules and 3 lines of 5 glyphs. The dark
    // module sits in the top half of the middle line, over a light row.
    QTest::newRow("quiet zone of 2 filled")
        << QList<QByteArray>{"#"} << 2 << QStringLiteral("█████\n██▄██\n█████\n");
}

void QrDrawingTest::halfBlockDrawing()
{
    QFETCH(QList<QByteArray>, modules);
    QFETCH(int, quiet);
    QFETCH(QString, drawing);
    QCOMPARE(::halfBlockDrawing(modules, quiet), drawing);
}

QTEST_GUILESS_MAIN(QrDrawingTest)
#include "tst_qrdrawing.moc"
