#pragma once

#include "failure.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QImage;

// A QR code read back from the service's picture into its modules, and drawn
// for a terminal. Pure functions: pictures come as rows of points, '#' for a
// dark one and anything else for a light one, so the rules see no image
// library; darkPoints alone makes those rows from a decoded image.

// The picture as rows of points for readQrModules: '#' where it is dark
// (opaque and darker than middle grey), '.' elsewhere.
QList<QByteArray> darkPoints(const QImage &picture);

// The modules of one code, '#' dark and '.' light, without a quiet zone.
struct QrModules
{
    QList<QByteArray> rows;
    Failure failure; // PictureNotQrCode, saying what is wrong
};

// Reads a picture that holds one clean QR code, upright, on light ground:
// the module size from the top-left finder pattern's width, then each
// module from its middle. Refused, rather than guessed at: no dark point, a
// dark area that is not square, no finder pattern in each of the three
// corners, a timing pattern that does not alternate, or a module whose
// middle is not of one colour (the grid does not line up with the points).
QrModules readQrModules(const QList<QByteArray> &picture);

// The quiet zone kept around a drawing, in modules.
inline constexpr int TerminalQuietZone = 2;

// The code in Unicode half blocks, two rows of modules to a line of text, as
// qrencode -t UTF8 draws it: a light module is the terminal's text colour
// (█ ▀ ▄) and a dark one its background (a space), with the quiet zone
// filled. On a dark theme the code reads as printed; on a light one it is
// inverted, which phones read too. Each line ends with '\n'.
QString halfBlockDrawing(const QList<QByteArray> &modules, int quietZone = TerminalQuietZone);
