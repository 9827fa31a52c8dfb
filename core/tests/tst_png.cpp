// The QR service's picture: its PNG checked before decoding, and decoded
// with what libpng would stop on found first.
#include "failure.h"
#include "png.h"
#include "testserver.h"

#include <QColorSpace>
#include <QImage>
#include <QTest>

#include <array>

#ifdef Q_OS_LINUX
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>
#endif

// Tests the two stages a QR service picture goes through. checkPng reads the chunk structure and
// the header and reports a size or a Failure kind without decoding. decodePng returns a
// DecodedPicture whose image must equal what Qt decodes from a reference PNG. Pictures are built
// in memory with headerOnlyPng and the shared builders makePng, pngChunk, rawPng and zlibStream,
// so each row changes one field or one chunk. On Linux the decode test also sends standard error
// to a file and requires that file to stay empty.
class PngTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkPng_data();
    void checkPng();
    void decodePng_data();
    void decodePng();
};

namespace {

// Builds a PNG whose header can claim any size and depth while its data stays the same few bytes.
// This lets the size bounds be tried without the memory a real picture of that size would need.
// Width and height are written big-endian, followed by the depth, colour type 2 (RGB) and zero
// compression, filter and interlace methods. The fixed data holds none of the rows the header
// claims (the "empty data stream" row), so only checkPng accepts such a file.
QByteArray headerOnlyPng(quint32 width, quint32 height, int depth = 8)
{
    QByteArray ihdr;
    for (const quint32 v : {width, height})
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    ihdr.append(char(depth)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    // Signature, then IHDR, IDAT and IEND, in the order PNG requires.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
           pngChunk("IEND", {});
}

} // namespace

void PngTest::checkPng_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Failure::Kind>("failure");
    using Kind = Failure::Kind;

    const QByteArray good = makePng(QSize(123, 45), Qt::black);
    QTest::newRow("real picture") << good << QSize(123, 45) << Kind::None;
    // The byte bound counts 4 bytes a pixel, 8 for 16-bit channels.
    const int rows = int(MaxPictureBytes / 4 / MaxPictureSide);
    QTest::newRow("largest allowed")
        << headerOnlyPng(MaxPictureSide, rows) << QSize(MaxPictureSide, rows) << Kind::None;
    QTest::newRow("a row past the byte bound")
        << headerOnlyPng(MaxPictureSide, rows + 1) << QSize() << Kind::PictureTooManyBytes;
    // Half the width at 8 bytes a pixel holds as many bytes as the full width at 4, so the same
    // rows is again the last height allowed.
    QTest::newRow("16-bit, largest allowed") << headerOnlyPng(MaxPictureSide / 2, rows, 16)
                                             << QSize(MaxPictureSide / 2, rows) << Kind::None;
    QTest::newRow("16-bit, a row past the byte bound")
        << headerOnlyPng(MaxPictureSide / 2, rows + 1, 16) << QSize() << Kind::PictureTooManyBytes;
    // This header is past the byte bound as well, but it is reported as too large rather than as
    // too many bytes.
    QTest::newRow("bomb header") << headerOnlyPng(100000, 100000) << QSize()
                                 << Kind::PictureTooLarge;
    // One side past the bound is refused even when the picture is a single row of few bytes.
    QTest::newRow("wide strip") << headerOnlyPng(MaxPictureSide + 1, 1) << QSize()
                                << Kind::PictureTooLarge;
    // A zero width gets its own failure, not a zero size.
    QTest::newRow("zero size") << headerOnlyPng(0, 10) << QSize() << Kind::PictureZeroSize;
    QTest::newRow("empty") << QByteArray() << QSize() << Kind::PictureEmpty;
    QTest::newRow("html") << QByteArray("<html>not a picture</html>") << QSize()
                          << Kind::PictureNotPng;
    // The signature alone, half the file, and everything except the 12-byte IEND chunk (length,
    // type and CRC, no data) all count as truncated.
    QTest::newRow("signature only") << good.left(8) << QSize() << Kind::PictureTruncated;
    QTest::newRow("truncated in data")
        << good.left(good.size() / 2) << QSize() << Kind::PictureTruncated;
    QTest::newRow("no end chunk") << good.left(good.size() - 12) << QSize()
                                  << Kind::PictureTruncated;
    QByteArray badCrc = good;
    // Flips a byte inside IDAT's data, which starts 4 bytes after the type, so the stored CRC no
    // longer matches.
    badCrc[badCrc.indexOf("IDAT") + 6] = char(badCrc[badCrc.indexOf("IDAT") + 6] ^ 0x55);
    QTest::newRow("bad CRC in data") << badCrc << QSize() << Kind::PictureBadCrc;
    QByteArray hugeLength = good;
    // Bytes 8 to 11 are the first chunk's length, right after the 8-byte signature. A length far
    // beyond the file counts as truncated.
    hugeLength.replace(8, 4, QByteArray("\x7f\xff\xff\xff", 4));
    QTest::newRow("chunk length past the end") << hugeLength << QSize() << Kind::PictureTruncated;
}

void PngTest::checkPng()
{
    QFETCH(QByteArray, data);
    QFETCH(QSize, size);
    QFETCH(Failure::Kind, failure);
    const PngCheck check = ::checkPng(data);
    QCOMPARE(check.failure.kind, failure);
    // The size has a meaning only on success.
    if (failure == Failure::Kind::None)
        QCOMPARE(check.size, size);
}

void PngTest::decodePng_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("plain"); // decoded as is by Qt, what the data must give
    QTest::addColumn<Failure::Kind>("failure");
    using Kind = Failure::Kind;

    const QByteArray good = makePng(QSize(33, 21), Qt::black);
    // plain is the PNG that Qt must decode to the same image as the result. It equals data when
    // nothing should change, and it is the bare picture when the extra chunks must leave no trace.
    QTest::newRow("plain picture") << good << good << Kind::None;

    // One chunk of each text kind, with the keyword, compression and language fields as PNG lays
    // them out. The decoded image must carry none of their keys.
    const QByteArray text =
        pngChunk("tEXt", QByteArray("Comment\0hello", 13)) +
        pngChunk("zTXt", QByteArray("Title\0\0", 7) +
                             zlibStream(1, [](int) { return QByteArray("compressed"); })) +
        pngChunk("iTXt", QByteArray("Author\0\0\0en\0", 12) + "Автор" + '\0' + "кто-то");
    QTest::newRow("text chunks") << withChunksAfterHeader(good, text) << good << Kind::None;
    // makeTextBombPng's chunks must likewise leave only the plain picture, with no text keys.
    QTest::newRow("text bomb") << makeTextBombPng(good) << good << Kind::None;

    // A real profile Qt would turn into the image's colour space; a bomb's
    // profile would inflate like text.
    const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    // Guards against a row that would test nothing if Qt produced no profile.
    QVERIFY(!profile.isEmpty());
    // The profile goes into iCCP compressed. Because plain has no profile, the decoded image must
    // keep the colour space of a PNG without one.
    const QByteArray iccp = pngChunk("iCCP", QByteArray("Adobe RGB\0\0", 11) +
                                                 zlibStream(1, [&](int) { return profile; }));
    QTest::newRow("colour profile") << withChunksAfterHeader(good, iccp) << good << Kind::None;
    // A lower-case first letter makes prVt ancillary, so it is skipped. The upper-case FUTR is
    // critical and unknown, so the picture is refused.
    QTest::newRow("unknown ancillary chunk")
        << withChunksAfterHeader(good, pngChunk("prVt", "whatever")) << good << Kind::None;
    QTest::newRow("unknown critical chunk")
        << withChunksAfterHeader(good, pngChunk("FUTR", "whatever")) << QByteArray()
        << Kind::PictureUnknownCriticalChunk;

    // Index 0 is clear, 1 half transparent, 2 opaque.
    const QByteArray palette = pngChunk("PLTE", QByteArray("\0\0\0\xff\xff\xff\x80\x40\x20", 9)) +
                               pngChunk("tRNS", QByteArray("\x00\x80", 2));
    // Each row is filter byte 0 followed by three palette indices, using all three entries.
    const QByteArray paletted = rawPng(QSize(3, 2), 8, 3, palette, [](int y) {
        return y == 0 ? QByteArray("\0\0\1\2", 4) : QByteArray("\0\2\1\0", 4);
    });
    QTest::newRow("palette with transparency") << paletted << paletted << Kind::None;

    // Small on the wire, 8 bytes a pixel decoded: 128 MiB for the large one.
    const QByteArray deep = makePng16(QSize(1024, 1024));
    QTest::newRow("16-bit within the byte bound") << deep << deep << Kind::None;
    // Each side is exactly MaxPictureSide, which is allowed, so this refusal comes from the byte
    // count alone.
    QTest::newRow("16-bit past the byte bound") << makePng16(QSize(MaxPictureSide, MaxPictureSide))
                                                << QByteArray() << Kind::PictureTooManyBytes;

    // What libpng would stop on is found first and said in words: the
    // header's fields, the palette, and the rows the data inflates to.
    const QSize grey(4, 3);
    // Each row is filter byte 0 and four bytes of one grey value, a different letter for each y.
    const auto greyRow = [](int y) -> QByteArray {
        return QByteArray(1, '\0') + QByteArray(4, char('a' + y));
    };
    QTest::newRow("grey, rows as they should be")
        << rawPng(grey, 8, 0, {}, greyRow) << rawPng(grey, 8, 0, {}, greyRow) << Kind::None;
    // headerOnlyPng's fixed data stream yields none of the ten rows.
    QTest::newRow("empty data stream")
        << headerOnlyPng(10, 10) << QByteArray() << Kind::PictureBadData;
    // Filter type 5 lies past PNG's filters 0 to 4.
    QTest::newRow("unknown row filter") << rawPng(grey, 8, 0, {}, [&](int y) {
        return y == 1 ? QByteArray("\x05"
                                   "abcd",
                                   5)
                      : greyRow(y);
    }) << QByteArray() << Kind::PictureBadData;
    // The rows carry three or five pixel bytes where the width needs four.
    QTest::newRow("rows too short")
        << rawPng(grey, 8, 0, {}, [](int) { return QByteArray("\0abc", 4); }) << QByteArray()
        << Kind::PictureBadData;
    QTest::newRow("rows too long")
        << rawPng(grey, 8, 0, {}, [](int) { return QByteArray("\0abcde", 6); }) << QByteArray()
        << Kind::PictureBadData;
    // Grey allows bit depths 1, 2, 4, 8 and 16 only.
    QTest::newRow("depth 3") << rawPng(grey, 3, 0, {}, greyRow) << QByteArray()
                             << Kind::PictureBadData;
    // Colour type 3 needs a PLTE chunk, and colour type 0 must not have one.
    QTest::newRow("palette picture without a palette")
        << rawPng(grey, 8, 3, {}, [](int) { return QByteArray(5, '\0'); }) << QByteArray()
        << Kind::PictureBadData;
    QTest::newRow("palette in a grey picture")
        << rawPng(grey, 8, 0, pngChunk("PLTE", QByteArray(3, '\0')), greyRow) << QByteArray()
        << Kind::PictureBadData;
    // A hand-made IDAT whose zlib data cannot be inflated.
    QByteArray corrupt = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                         pngChunk("IHDR", QByteArray("\0\0\0\4\0\0\0\3\x08\0\0\0\0", 13)) +
                         pngChunk("IDAT", QByteArray("\x78\x9c\xff\xff\xff\xff", 6)) +
                         pngChunk("IEND", {});
    QTest::newRow("corrupt zlib stream") << corrupt << QByteArray() << Kind::PictureBadData;
    // Seven passes (Adam7), each of its own rows: still a good picture.
    QByteArray passes;
    // Each Adam7 pass as start column, start row, column step and row step.
    for (const auto &[x0, y0, dx, dy] : {std::array<int, 4>{0, 0, 8, 8},
                                         {4, 0, 8, 8},
                                         {0, 4, 4, 8},
                                         {2, 0, 4, 4},
                                         {0, 2, 2, 4},
                                         {1, 0, 2, 2},
                                         {0, 1, 1, 2}}) {
        // Ceiling division over a 5-pixel side. Pass 3 (columns from 0 by 4, rows from 4 by 8) has
        // (5+3)/4 = 2 columns and (1+7)/8 = 1 row. Pass 7 has 5 columns and (4+1)/2 = 2 rows.
        const int columns = (5 - x0 + dx - 1) / dx;
        const int rows = (5 - y0 + dy - 1) / dy;
        // A pass with no columns gets no rows at all. Each row is filter byte 0 plus one byte per
        // pixel.
        for (int y = 0; columns > 0 && y < rows; ++y)
            passes += QByteArray(1, '\0') + QByteArray(columns, char(0x40 + y));
    }
    const QByteArray interlaced = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                                  pngChunk("IHDR", QByteArray("\0\0\0\5\0\0\0\5\x08\0\0\0\1", 13)) +
                                  pngChunk("IDAT", zlibStream(1, [&](int) { return passes; })) +
                                  pngChunk("IEND", {});
    QTest::newRow("interlaced") << interlaced << interlaced << Kind::None;
    // The stream is two bytes short of the last pass's last row, so the data no longer fills every
    // pass.
    QTest::newRow("interlaced, a pass short")
        << QByteArray("\x89PNG\r\n\x1a\n", 8) +
               pngChunk("IHDR", QByteArray("\0\0\0\5\0\0\0\5\x08\0\0\0\1", 13)) +
               pngChunk("IDAT", zlibStream(1, [&](int) { return passes.chopped(2); })) +
               pngChunk("IEND", {})
        << QByteArray() << Kind::PictureBadData;
}

void PngTest::decodePng()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, plain);
    QFETCH(Failure::Kind, failure);

    DecodedPicture picture;
#ifdef Q_OS_LINUX
    // One failure is one line of ours: libpng, left to itself, writes its
    // own on the terminal.
    QTemporaryDir dir;
    const QString errors = dir.filePath(QStringLiteral("stderr"));
    // Keeps the real standard error so it can be put back afterwards.
    const int saved = ::dup(STDERR_FILENO);
    // The temporary folder is fresh, so the file starts empty without O_TRUNC.
    const int sink = ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(saved >= 0 && sink >= 0);
    ::fflush(stderr);
    ::dup2(sink, STDERR_FILENO);
    // Buffered output is flushed before each dup2. Earlier text therefore reaches the terminal,
    // and anything the decode printed lands in the file before it is read.
    picture = ::decodePng(data);
    ::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(sink);
    QFile written(errors);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Any byte written during the decode fails the row.
    QCOMPARE(written.readAll(), QByteArray());
#else
    picture = ::decodePng(data);
#endif
    QCOMPARE(picture.failure.kind, failure);
    // On failure only a null image is required, and nothing more is compared.
    if (failure != Failure::Kind::None) {
        QVERIFY(picture.image.isNull());
        return;
    }
    // Qt's own decoding of plain is the reference, and it must succeed.
    const QImage expected = QImage::fromData(plain, "PNG");
    QVERIFY(!expected.isNull());
    QCOMPARE(picture.image, expected);
    // The colour space and the text keys are checked apart from the pixels. The profile and text
    // rows rely on these checks.
    QCOMPARE(picture.image.colorSpace(), expected.colorSpace());
    QCOMPARE(picture.image.textKeys(), QStringList());
}

QTEST_GUILESS_MAIN(PngTest)
#include "tst_png.moc"
