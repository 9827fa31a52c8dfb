#pragma once

#include "failure.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Addresses as the command line gets them, bytes, taken as text only when
// they are text, and shown in a message so that a line stays one line.
namespace cli {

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
// Any text with line breaks, tabs, other controls and format characters
// escaped, as printable() shows them: a message from elsewhere, too.
QString escapeControls(const QString &text);

} // namespace cli
