#include "systempage.h"

#include <QDesktopServices>

QString openInSystem(const QUrl &page)
{
    return QDesktopServices::openUrl(page)
               ? QString()
               : QStringLiteral("в системе нет программы, которая её откроет");
}
