#pragma once

#include "failure.h"
#include "services.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <optional>

class QImage;

// The command line, read before any application object exists: a window
// needs a display, and nothing else may.
namespace cli {

struct Options
{
    enum class Mode {
        Window,            // no address
        WindowWithAddress, // "Open with": the window shortens it at once
        Print,             // no window: short links on standard output
        Help,
        Version,
        UsageError,
    };
    Mode mode = Mode::Window;
    // Byte for byte as given: an address is sent as it is or not at all.
    // "-" alone: read them from standard input.
    QList<QByteArray> addresses;
    QString qrFile; // with Print and one address: where the PNG goes
    // "--qr -": the PNG goes to standard output, which then carries nothing
    // else; the short link goes to standard error instead.
    bool qrToStandardOutput = false;
    // --verify: each short link is asked where it leads before it counts.
    bool verify = false;
    QString error; // with UsageError: what was wrong, in Russian, one line
};

// The arguments as the system gave them, the program's name first.
Options parse(const QList<QByteArray> &arguments);
QString helpText();

// Runs Print under a QCoreApplication already made: one command per address,
// in order, to `services`. Returns the exit status: 0 when every address got
// its short link (and the picture when asked), 1 when any failed or an output
// was lost.
int runPrint(const Options &options, const ServiceConfiguration &services);

// The picture as rows of points for readQrModules: '#' where it is dark
// (opaque and darker than middle grey), '.' elsewhere.
QList<QByteArray> darkPoints(const QImage &picture);

// Text for a person to a standard stream, at once: UTF-8 (on Windows, as
// its console takes it). Returns 0, or the error of the write that failed,
// for streamReason.
int print(FILE *stream, const QString &text);
// Text that must arrive as it is, a link: UTF-8 everywhere but a console.
int printExact(FILE *stream, const QString &text);
// The same for bytes as they are.
int printBytes(FILE *stream, const QByteArray &bytes);
// The words for an error the functions above or a read of standard input
// returned.
QString streamReason(int error);

// The bytes as text when they are UTF-8 that reads back to the very same
// bytes; nothing otherwise.
std::optional<QString> exactText(const QByteArray &bytes);
// Why exactText refused them: AddressNotUtf8 at the first stray byte.
Failure notText(const QByteArray &bytes);

// An address as it may stand in a message: control characters escaped, so a
// line stays one line.
QString printable(const QString &address);
// The same for bytes: what is not UTF-8 shows as \xNN.
QString printable(const QByteArray &bytes);

// Fills the standard descriptors that the caller left closed, so that no
// file opened later takes their place; their reads and writes still fail.
void holdClosedStandardStreams();
// For the command line's own output (not the window's): a Windows program of
// the window subsystem started from a console writes to that console.
void useParentConsole();

} // namespace cli
