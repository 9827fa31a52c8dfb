#include "png.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include <zlib.h>

namespace {

std::uint32_t crc32Of(const char *data, qsizetype size)
{
    return std::uint32_t(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data), uInt(size)));
}

std::uint32_t readBig32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) |
           std::uint32_t(u[3]);
}

constexpr qint64 MiB = 1024 * 1024;

PngCheck refused(Failure::Kind kind, const QString &detail = {})
{
    return {{}, Failure(kind, detail)};
}

// Walks the chunks as checkPng describes. With `picture`, also gathers the
// signature and the chunks a picture needs, as they stand, for the decoder.
PngCheck walkPng(const QByteArray &data, int maxSide, qint64 maxBytes, QByteArray *picture)
{
    static constexpr char Signature[] = "\x89PNG\r\n\x1a\n";
    if (data.isEmpty())
        return refused(Failure::Kind::PictureEmpty);
    if (data.size() < 8 || !data.startsWith(QByteArray::fromRawData(Signature, 8)))
        return refused(Failure::Kind::PictureNotPng);
    if (picture) {
        picture->reserve(data.size());
        picture->append(Signature, 8);
    }

    QSize size;
    bool sawData = false;
    qsizetype pos = 8;
    for (int index = 0;; ++index) {
        if (data.size() - pos < 12)
            return refused(Failure::Kind::PictureTruncated);
        const std::uint32_t length = readBig32(data.constData() + pos);
        if (length > 0x7FFFFFFFU || qsizetype(length) > data.size() - pos - 12)
            return refused(Failure::Kind::PictureTruncated);
        const char *type = data.constData() + pos + 4;
        for (int i = 0; i < 4; ++i) {
            const char t = type[i];
            if (!((t >= 'A' && t <= 'Z') || (t >= 'a' && t <= 'z')))
                return refused(Failure::Kind::PictureBadChunkType);
        }
        const QByteArray chunkType(type, 4);
        const bool critical = type[0] >= 'A' && type[0] <= 'Z';
        const std::uint32_t storedCrc = readBig32(type + 4 + length);
        if (crc32Of(type, 4 + qsizetype(length)) != storedCrc)
            return refused(Failure::Kind::PictureBadCrc, QString::fromLatin1(chunkType));

        if (index == 0) {
            if (chunkType != "IHDR" || length != 13)
                return refused(Failure::Kind::PictureNoHeader);
            const std::uint32_t width = readBig32(type + 4);
            const std::uint32_t height = readBig32(type + 8);
            if (width == 0 || height == 0)
                return refused(Failure::Kind::PictureZeroSize);
            const QSize declared(int(std::min<std::uint32_t>(width, INT_MAX)),
                                 int(std::min<std::uint32_t>(height, INT_MAX)));
            if (width > std::uint32_t(maxSide) || height > std::uint32_t(maxSide)) {
                PngCheck check = refused(Failure::Kind::PictureTooLarge);
                check.failure.size = declared;
                check.failure.limit = maxSide;
                return check;
            }
            // What Qt's reader makes of it at most: 64-bit pixels from 16-bit
            // channels, 32-bit ones otherwise.
            const int bytesPerPixel = type[4 + 8] == 16 ? 8 : 4;
            if (qint64(width) * height * bytesPerPixel > maxBytes) {
                PngCheck check = refused(Failure::Kind::PictureTooManyBytes);
                check.failure.size = declared;
                check.failure.limit = maxBytes;
                return check;
            }
            size = QSize(int(width), int(height));
        } else if (chunkType == "IHDR") {
            return refused(Failure::Kind::PictureSecondHeader);
        } else if (chunkType == "IDAT") {
            sawData = true;
        } else if (chunkType == "IEND") {
            if (!sawData)
                return refused(Failure::Kind::PictureNoData);
        } else if (critical && chunkType != "PLTE") {
            // The format forbids skipping it, so the picture cannot be shown right.
            return refused(Failure::Kind::PictureUnknownCriticalChunk,
                           QString::fromLatin1(chunkType));
        }

        // Text, colour profiles and the like only cost memory: Qt's reader
        // inflates every text chunk and keeps the text in the image.
        if (picture && (critical || chunkType == "tRNS"))
            picture->append(data.constData() + pos, 12 + qsizetype(length));
        if (chunkType == "IEND")
            return {size, {}};
        pos += 12 + qsizetype(length);
    }
}

// The bits one pixel takes, for a valid pair of depth and colour type
// (PNG 11.2.2); 0 for a pair the format does not have.
int bitsPerPixel(int depth, int colourType)
{
    const auto depthIn = [depth](std::initializer_list<int> allowed) {
        return std::find(allowed.begin(), allowed.end(), depth) != allowed.end();
    };
    switch (colourType) {
    case 0: // grey
        return depthIn({1, 2, 4, 8, 16}) ? depth : 0;
    case 2: // RGB
        return depthIn({8, 16}) ? 3 * depth : 0;
    case 3: // palette
        return depthIn({1, 2, 4, 8}) ? depth : 0;
    case 4: // grey and alpha
        return depthIn({8, 16}) ? 2 * depth : 0;
    case 6: // RGBA
        return depthIn({8, 16}) ? 4 * depth : 0;
    default:
        return 0;
    }
}

Failure damagedData(const QString &what)
{
    return Failure(Failure::Kind::PictureBadData, what);
}

// The rows as stored: one run of them, or seven passes when interlaced
// (Adam7); each row is led by its filter byte.
struct RowRun
{
    qint64 rows;
    qint64 rowBytes; // with the filter byte
};

QList<RowRun> rowRuns(std::uint32_t width, std::uint32_t height, int bits, bool interlaced)
{
    struct Pass
    {
        int x0, y0, dx, dy;
    };
    static constexpr Pass Adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static constexpr Pass Whole[] = {{0, 0, 1, 1}};
    QList<RowRun> runs;
    const auto add = [&](const Pass &pass) {
        const qint64 columns = (qint64(width) - pass.x0 + pass.dx - 1) / pass.dx;
        const qint64 rows = (qint64(height) - pass.y0 + pass.dy - 1) / pass.dy;
        if (columns > 0 && rows > 0)
            runs.append({rows, 1 + (columns * bits + 7) / 8});
    };
    if (interlaced)
        std::for_each(std::begin(Adam7), std::end(Adam7), add);
    else
        add(Whole[0]);
    return runs;
}

// What libpng would stop on, found first and said in our words: libpng
// prints its own error on the terminal, in English. The header's fields,
// the palette, and the data: one zlib stream that inflates to exactly the
// picture's rows, each led by a known filter (PNG 7.3, 9.2). `picture` is
// what walkPng gathered: the signature, then whole chunks.
Failure checkImageData(const QByteArray &picture)
{
    const char *header = picture.constData() + 8 + 8;
    const std::uint32_t width = readBig32(header);
    const std::uint32_t height = readBig32(header + 4);
    const int depth = static_cast<unsigned char>(header[8]);
    const int colourType = static_cast<unsigned char>(header[9]);
    const int bits = bitsPerPixel(depth, colourType);
    if (bits == 0 || header[10] != 0 || header[11] != 0 || (header[12] != 0 && header[12] != 1))
        return damagedData(QStringLiteral("неверные параметры в заголовке"));

    QByteArray compressed;
    int palettes = 0;
    bool paletteFirst = true;
    for (qsizetype pos = 8; pos < picture.size();) {
        const std::uint32_t length = readBig32(picture.constData() + pos);
        const QByteArray type = picture.mid(pos + 4, 4);
        if (type == "PLTE") {
            ++palettes;
            paletteFirst = paletteFirst && compressed.isEmpty();
            if (colourType == 0 || colourType == 4 || length == 0 || length % 3 != 0 ||
                length / 3 > 256 || (colourType == 3 && length / 3 > (1U << depth)))
                return damagedData(QStringLiteral("неверная палитра"));
        } else if (type == "IDAT") {
            compressed.append(picture.constData() + pos + 8, qsizetype(length));
        }
        pos += 12 + qsizetype(length);
    }
    if (palettes > 1 || !paletteFirst || (colourType == 3 && palettes == 0))
        return damagedData(QStringLiteral("палитры нет, она повторена или стоит после данных"));

    const QList<RowRun> runs = rowRuns(width, height, bits, header[12] == 1);
    qint64 expected = 0;
    for (const RowRun &run : runs)
        expected += run.rows * run.rowBytes;

    // Inflated a piece at a time: filter bytes are checked as they pass, and
    // nothing is kept.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return damagedData(QStringLiteral("не удалось распаковать данные"));
    stream.next_in = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_in = uInt(compressed.size());
    std::array<unsigned char, 64 * 1024> out{};
    qint64 produced = 0;
    qsizetype run = 0;
    qint64 runStart = 0; // where the current run's rows begin in the output
    int result = Z_OK;
    QString problem;
    while (result == Z_OK && problem.isEmpty()) {
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        result = ::inflate(&stream, Z_NO_FLUSH);
        const auto got = qint64(out.size() - stream.avail_out);
        for (qint64 i = 0; i < got && problem.isEmpty(); ++i) {
            const qint64 at = produced + i;
            if (at >= expected) {
                problem = QStringLiteral("данных больше, чем строк в картинке");
                break;
            }
            while (at >= runStart + runs[run].rows * runs[run].rowBytes) {
                runStart += runs[run].rows * runs[run].rowBytes;
                ++run;
            }
            if ((at - runStart) % runs[run].rowBytes == 0 && out[std::size_t(i)] > 4)
                problem = QStringLiteral("неизвестный фильтр в строке %1")
                              .arg((at - runStart) / runs[run].rowBytes + 1);
        }
        produced += got;
    }
    inflateEnd(&stream);
    if (!problem.isEmpty())
        return damagedData(problem);
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR)
        return damagedData(QStringLiteral("сжатые данные испорчены"));
    if (result != Z_STREAM_END || produced < expected)
        return damagedData(QStringLiteral("данных меньше, чем строк в картинке"));
    return {};
}

} // namespace

PngCheck checkPng(const QByteArray &data, int maxSide, qint64 maxBytes)
{
    return walkPng(data, maxSide, maxBytes, nullptr);
}

DecodedPicture decodePng(const QByteArray &data, int maxSide, qint64 maxBytes)
{
    QByteArray picture;
    const PngCheck check = walkPng(data, maxSide, maxBytes, &picture);
    if (check.failure.isFailure())
        return {{}, check.failure};
    if (const Failure damaged = checkImageData(picture); damaged.isFailure())
        return {{}, damaged};

    QBuffer buffer(&picture);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    // A second guard, should the estimate above ever fall short. The limit
    // is in whole mebibytes and shared by the process, so it is put back.
    const int previousLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(int((maxBytes + MiB - 1) / MiB));
    QImage image;
    const bool read = reader.read(&image);
    QImageReader::setAllocationLimit(previousLimit);
    if (!read || image.size() != check.size)
        return {{}, Failure(Failure::Kind::PictureUndecodable, reader.errorString())};
    return {image, {}};
}
