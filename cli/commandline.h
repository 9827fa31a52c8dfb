#pragma once

#include "services.h"

#include <QString>
#include <QStringList>

#include <cstdio>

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
    QStringList addresses; // "-" alone: read them from standard input
    QString qrFile;        // with Print and one address: where the PNG goes
    QString error;         // with UsageError: what was wrong, in Russian
};

Options parse(const QStringList &arguments);
QString helpText();

// Runs Print under a QCoreApplication already made: one command per address,
// in order, to `services`. Returns the exit status: 0 when every address got
// its short link (and the picture when asked), 1 when any failed.
int runPrint(const Options &options, const ServiceConfiguration &services);

// Text to a standard stream, in UTF-8, at once.
void print(FILE *stream, const QString &text);

// An address as it may stand in a message: control characters escaped, so a
// line stays one line.
QString printable(const QString &address);

} // namespace cli
