#pragma once

#include "failure.h"

#include <QByteArray>
#include <QString>

// Writes bytes to path atomically: a reader sees the old file or the whole
// new one, and a failure leaves neither a partial file nor a changed one.
// Only a new name or an existing regular file (also through a symbolic link,
// which stays) is written; anything else is FileNotRegular and left alone.
// A link that another user planted in a shared sticky folder (/tmp) is not
// followed, whatever the system's own protection says. A replaced file keeps
// its owner, group and mode, its POSIX access list and user.* attributes on
// Linux, its attributes and access list on Windows; where these cannot be
// kept, and where the file has other names (hard links), it is left as it
// was. A new file gets the usual mode. FileWrite, with the path and what went
// wrong, on other failures.
// One implementation per system: savefile_linux.cpp, savefile_windows.cpp.
Failure writeFileAtomically(const QString &path, const QByteArray &bytes);
