/*
 * Finds Qt's Russian qtbase catalogue, first in a translations folder beside the executable and
 * then in Qt's own translations path, and installs the first one that loads on the application.
 */
#include "qtwords.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace qtWords {

bool installRussian()
{
    // A function-local static, so the lambda runs once per process and every later call returns
    // its first result.
    static const bool installed = [] {
        auto *translator = new QTranslator(QCoreApplication::instance());
        const QStringList places{
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
        for (const QString &place : places) {
            if (translator->load(QStringLiteral("qtbase_ru"), place))
                return QCoreApplication::installTranslator(translator);
        }
        delete translator;
        return false;
    }();
    return installed;
}

} // namespace qtWords
