#pragma once

#include "failure.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Largest picture the window agrees to decode; a QR code is a few hundred
// pixels at most, so anything near this is a fault or an attack.
inline constexpr int MaxPictureSide = 4096;
// Largest decoded picture in bytes, for the same reason: a few hundred pixels
// take well under a megabyte even at 8 bytes a pixel.
inline constexpr qint64 MaxPictureBytes = 16 * 1024 * 1024;

struct PngCheck
{
    QSize size;      // width and height from the header
    Failure failure; // none when the data is a whole, intact PNG of a sane size
};

// Walks the PNG's chunks without decoding anything: signature, header first,
// every chunk's length and CRC, at least one data chunk, the end chunk, and no
// critical chunk beyond the header, palette, data and end. So truncated or
// corrupted data, absurd sizes and pictures that would decode to more than
// maxBytes are refused before the decoder allocates memory for them.
PngCheck checkPng(const QByteArray &data, int maxSide = MaxPictureSide,
                  qint64 maxBytes = MaxPictureBytes);

struct DecodedPicture
{
    QImage image;
    Failure failure;
};

// checkPng, then Qt's PNG reader, given only the header, palette,
// transparency, data and end chunks: text, colour profiles and other extras
// never reach it, so the image carries no text.
DecodedPicture decodePng(const QByteArray &data, int maxSide = MaxPictureSide,
                         qint64 maxBytes = MaxPictureBytes);
