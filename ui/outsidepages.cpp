/*
 * Builds the addresses of the pages the window opens: a fixed shortener page, plus a maker site
 * and donation page taken from build-time settings, falling back to an about.html found from the
 * executable's folder. The overloads without arguments pass the build settings and the application
 * directory to the overloads that take them. describe turns a page into what a screen reader says.
 */
#include "outsidepages.h"

#include "buildconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace outsidePages {

QUrl shortenerPage()
{
    return QUrl(QStringLiteral("https://clck.ru/"));
}

QUrl makerSite()
{
    return makerSite(QStringLiteral(BREVORA_MAKER_SITE), QCoreApplication::applicationDirPath());
}

QUrl donationPage()
{
    return donationPage(QStringLiteral(BREVORA_DONATION_BUTTON_ID),
                        QCoreApplication::applicationDirPath());
}

QUrl makerSite(const QString &configuredSite, const QString &programDir)
{
    if (!configuredSite.isEmpty())
        return QUrl(configuredSite);
    return aboutPage(programDir);
}

QUrl donationPage(const QString &configuredButtonId, const QString &programDir)
{
    if (configuredButtonId.isEmpty()) {
        QUrl page = aboutPage(programDir);
#ifndef Q_OS_WIN
        // Windows' shell drops a fragment from a file address and Wine
        // refuses to open one at all, so there the cup opens the page at
        // its top rather than nothing.
        if (!page.isEmpty())
            page.setFragment(QStringLiteral("support"));
#endif
        return page;
    }
    // The button id is percent-encoded, so an id holding "&" becomes "%26" and cannot add a query
    // item of its own.
    return QUrl::fromEncoded(
        "https://www.paypal.com/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=" +
            QUrl::toPercentEncoding(configuredButtonId),
        QUrl::StrictMode);
}

QUrl aboutPage(const QString &programDir)
{
    if (programDir.isEmpty())
        return {};
    const QDir dir(programDir);
    // The build-tree copy is tried first. For "/usr/bin", cleanPath turns the second candidate
    // into "/usr/share/help/ru/brevora/about.html".
    for (const QString &candidate :
         {QStringLiteral("about.html"), QStringLiteral("../share/help/ru/brevora/about.html")}) {
        const QFileInfo page(dir.filePath(candidate));
        if (page.isFile() && page.isReadable())
            return QUrl::fromLocalFile(QDir::cleanPath(page.absoluteFilePath()));
    }
    return {};
}

QString describe(const QUrl &page)
{
    // Any non-file address, even an empty one, is spoken as its string.
    if (!page.isLocalFile())
        return page.toString();
    QString words = QStringLiteral("страница о программе");
    if (page.fragment() == u"support")
        words += QStringLiteral(", раздел «Поддержать проект»");
    return words;
}

} // namespace outsidePages
