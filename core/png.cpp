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
