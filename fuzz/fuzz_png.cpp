// The QR picture comes from a server; checkPng must refuse anything broken or
// oversized before Qt's reader sees it, and what the reader then gives back
// must be the size the header promised, within the byte bound, with no text.

#include "fuzzcheck.h"
#include "png.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

#include <zlib.h>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t maxSize);

namespace {

// Small enough that decoding anything checkPng lets through stays cheap, and
// a byte bound below the side's square, so both limits get reached.
constexpr int FuzzMaxSide = 512;
constexpr qint64 FuzzMaxBytes = 256 * 1024;

void quietMessages(QtMsgType, const QMessageLogContext &, const QString &)
{
    // libpng complaints about hostile input would drown libFuzzer's output;
    // qFatal still aborts after this returns.
}

QString sizeText(QSize size)
{
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height());
}

std::uint32_t crc32Of(const std::uint8_t *data, std::size_t size)
{
    return std::uint32_t(::crc32(::crc32(0L, Z_NULL, 0), data, uInt(size)));
}

// Rewrites the CRC of every whole chunk after the signature.
void fixCrcs(std::uint8_t *data, std::size_t size)
{
    std::size_t pos = 8;
    while (size >= 12 && pos <= size - 12) {
        const std::size_t length = std::size_t(data[pos]) << 24 | std::size_t(data[pos + 1]) << 16 |
                                   std::size_t(data[pos + 2]) << 8 | std::size_t(data[pos + 3]);
        if (length > size - 12 - pos)
            return;
        const std::uint32_t crc = crc32Of(data + pos + 4, 4 + length);
        std::uint8_t *out = data + pos + 8 + length;
        out[0] = std::uint8_t(crc >> 24);
        out[1] = std::uint8_t(crc >> 16);
        out[2] = std::uint8_t(crc >> 8);
        out[3] = std::uint8_t(crc);
        pos += 12 + length;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const PngCheck check = checkPng(bytes, FuzzMaxSide, FuzzMaxBytes);
    if (check.failure.isFailure()) {
        fuzzCheck(check.size.isEmpty(), "refused picture still has a size", sizeText(check.size));
        return 0;
    }
    fuzzCheck(check.size.width() >= 1 && check.size.height() >= 1 &&
                  check.size.width() <= FuzzMaxSide && check.size.height() <= FuzzMaxSide,
              "accepted size out of range", sizeText(check.size));
    fuzzCheck(qint64(check.size.width()) * check.size.height() * 4 <= FuzzMaxBytes,
              "accepted size past the byte bound", sizeText(check.size));

    const DecodedPicture picture = decodePng(bytes, FuzzMaxSide, FuzzMaxBytes);
    fuzzCheck(picture.image.isNull() == picture.failure.isFailure(),
              "decodePng must give exactly one of image and failure", failureText(picture.failure));
    if (picture.image.isNull())
        return 0;
    fuzzCheck(picture.image.size() == check.size, "decoded size differs from the header",
              sizeText(picture.image.size()));
    fuzzCheck(picture.image.sizeInBytes() <= FuzzMaxBytes, "decoded image past the byte bound",
              QString::number(picture.image.sizeInBytes()));
    fuzzCheck(picture.image.textKeys().isEmpty(), "decoded image carries text",
              picture.image.textKeys().join(QLatin1Char(',')));
    return 0;
}

// A random change almost always breaks a chunk's CRC and checkPng stops at the
// first bad one, so Qt's reader would hardly ever run. Most mutants get their
// CRCs put right; the rest keep them as mutated, for checkPng's own sake. The
// saved inputs are what the target saw, so crashes replay without this.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 8 != 0)
        fixCrcs(data, size);
    return size;
}
