#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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

    // The addresses are "-" alone: they come from standard input.
    bool readsStandardInput() const;
};

// The arguments as the system gave them, the program's name first.
Options parse(const QList<QByteArray> &arguments);
QString helpText();

} // namespace cli
