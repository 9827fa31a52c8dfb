/*
 * Pure string helpers for error boxes: one picks the message text from a chain, the other makes
 * the window title from the executable's path.
 */
#include "errorbox.h"

QString errorBoxText(const QStringList &nestedMessages)
{
    QString message;
    for (auto it = nestedMessages.crbegin(); it != nestedMessages.crend(); ++it) {
        if (!it->isEmpty()) {
            message = *it;
            break;
        }
    }
    if (!message.isEmpty() && message.back().unicode() > u'.')
        message += QLatin1Char('.');
    return message;
}

QString applicationTitle(const QString &executablePath)
{
    // lastIndexOf gives -1 when there is no separator, so mid(0) keeps the whole name.
    const qsizetype slash = qMax(executablePath.lastIndexOf(QLatin1Char('/')),
                                 executablePath.lastIndexOf(QLatin1Char('\\')));
    QString name = executablePath.mid(slash + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}
