#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <optional>

// The command line's standard streams as the system has them: bytes through
// the descriptors, every one accounted for, and on Windows its console.
namespace cli::streams {

// Errors are the system's own: errno on POSIX, a Windows error code on
// Windows; reason() says them in words.

// One read from standard input: the bytes read (0 at its end), or -error.
qint64 readInput(char *into, qint64 room);
// All of bytes to the stream: 0, or the error that stopped it.
int write(FILE *stream, const QByteArray &bytes);
// Text for a person: UTF-8; on Windows UTF-16 to a console, and to a file or
// a pipe in the code page of the console the program runs in, as Windows'
// own tools write, so that `type` shows it right there.
int writeText(FILE *stream, const QString &text);
// Text that must arrive as it is (a link): UTF-8, UTF-16 to a console.
int writeExact(FILE *stream, const QString &text);
// A line of standard input that is not UTF-8, read in the code page of the
// console the program runs in, as cmd's echo writes it and Windows' own
// tools read it; nothing without a console, and nothing but on Windows.
std::optional<QString> consoleText(const QByteArray &line);
// An error of the functions above in Russian words.
QString reason(int error);
// Whether the stream is a terminal (a console on Windows) a person reads.
bool isTerminal(FILE *stream);
// How many characters a line on that terminal holds without wrapping, as the
// terminal itself says (its window size, not COLUMNS, which a shell sets
// for itself and may not pass on or update); 0 when it says nothing.
int terminalColumns(FILE *stream);
// Fills the standard descriptors that the caller left closed, so that no
// file opened later takes their place; their reads and writes still fail.
void holdClosed();
// A Windows program without a console of its own (the window's) borrows its
// parent's for the streams it was not given. Nothing elsewhere.
void useParentConsole();

} // namespace cli::streams
