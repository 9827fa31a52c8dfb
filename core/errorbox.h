#pragma once

#include <QString>
#include <QStringList>

// The error box's text: the innermost non-empty message of a chain given
// outermost first, with a full stop added unless it already ends in a
// character at or below "." (full stop, "!", "-", space and the like).
QString errorBoxText(const QStringList &nestedMessages);

// The title every error box carries, made from the executable's file name:
// no folder, cut before the first ".", first letter capital, the rest small.
QString applicationTitle(const QString &executablePath);
