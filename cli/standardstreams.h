#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// The command line's standard streams as the system has them: bytes through
// the descriptors, every one accounted for, and on Windows its console.
namespace cli::streams {

// One read from standard input: the bytes read (0 at its end), or -errno.
qint64 readInput(char *into, qint64 room);
// All of bytes to the stream's descriptor: 0, or the errno that stopped it.
int write(FILE *stream, const QByteArray &bytes);
// Text: UTF-8 bytes, or UTF-16 to a Windows console, which takes no UTF-8.
int writeText(FILE *stream, const QString &text);
// Whether the stream is a terminal (a console on Windows) a person reads.
bool isTerminal(FILE *stream);
// Fills the standard descriptors that the caller left closed, so that no
// file opened later takes their place; their reads and writes still fail.
void holdClosed();
// A Windows program without a console of its own (the window's) borrows its
// parent's for the streams it was not given. Nothing elsewhere.
void useParentConsole();

} // namespace cli::streams
