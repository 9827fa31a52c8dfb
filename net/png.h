#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Largest picture the window agrees to decode; a QR code is a few hundred
// pixels at most, so anything near this is a fault or an attack.
inline constexpr int MaxPictureSide = 4096;

struct PngCheck
{
    QSize size;    // width and height from the header
    QString error; // empty when the data is a whole, intact PNG of a sane size
};

// Walks the PNG's chunks without decoding anything: signature, header first,
// every chunk's length and CRC, at least one data chunk, and the end chunk.
// So truncated or corrupted data and absurd sizes are refused before the
// decoder allocates memory for them.
PngCheck checkPng(const QByteArray &data, int maxSide = MaxPictureSide);

struct DecodedPicture
{
    QImage image;
    QString error;
};

// checkPng, then Qt's PNG reader.
DecodedPicture decodePng(const QByteArray &data, int maxSide = MaxPictureSide);
