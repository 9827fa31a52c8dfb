#pragma once

#include <QString>
#include <QUrl>

// Hands page to the system's browser (or, for a local file, its viewer).
// Empty when the system took it; else why not, in Russian words. One
// implementation per system: systempage_windows.cpp asks Windows' shell and
// says its reason, systempage_other.cpp asks Qt, which tells no reason.
QString openInSystem(const QUrl &page);
