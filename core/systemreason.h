#pragma once

#include <QString>

// A reason the C library gave (an errno value), in Russian words, for a
// read or write of the command line's streams. The reasons that really
// happen there have words of their own; any other is said as the system
// says it, in parentheses after a Russian word, so nothing is hidden.
QString systemReason(int error);

#ifdef Q_OS_WIN
// A Windows error code (GetLastError, or an NTSTATUS turned into one), in
// Russian words: ours for the codes a file or a stream meets, else the
// system's Russian text where Windows has it, else the number and its words.
QString windowsReason(unsigned long code);
#endif
