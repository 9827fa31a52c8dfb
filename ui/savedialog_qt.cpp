#include "savedialog.h"

#include <QFileDialog>

// Qt's dialog keeps its history through QSettings, which main() sends to a
// folder of the program's own, removed at exit.
QString askSavePath(QWidget *parent, const QString &title, const QString &suggestedPath,
                    const QString &filterName, const QString &pattern)
{
    return QFileDialog::getSaveFileName(parent, title, suggestedPath,
                                        filterName + QStringLiteral(" (") + pattern + u')');
}
