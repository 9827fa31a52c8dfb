#pragma once

#include <QString>

class QWidget;

// Asks where to save a file, in a dialog that belongs to parent's window
// and starts from suggestedPath; the path chosen, or empty when cancelled.
// The dialog asks before replacing a file. Qt's dialog adds no extension to
// a name typed without it: that would write over a file nobody was asked
// about. Windows' own adds the pattern's and asks about the name with it.
// Nothing of the dialog's history outlives the program.
QString askSavePath(QWidget *parent, const QString &title, const QString &suggestedPath,
                    const QString &filterName, const QString &pattern);
