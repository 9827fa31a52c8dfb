#pragma once

#include "failure.h"

#include <QByteArray>
#include <QString>

// Writes bytes to path atomically: a reader sees the old file or the whole
// new one, and a failure leaves neither a partial file nor a changed one.
// FileWrite, with the path and the system's reason, on failure.
Failure writeFileAtomically(const QString &path, const QByteArray &bytes);
