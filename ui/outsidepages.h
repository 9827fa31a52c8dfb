#pragma once

#include <QString>
#include <QUrl>

// Web pages the window opens in the browser.
namespace outsidePages {

QUrl shortenerPage();
// The distributor's settings (configure time) if set; otherwise the about
// page shipped with the program, found from the executable's folder. Empty
// when neither exists.
QUrl makerSite();
QUrl donationPage();

// The same, for a given setting and executable folder.
QUrl makerSite(const QString &configuredSite, const QString &programDir);
QUrl donationPage(const QString &configuredButtonId, const QString &programDir);
// about.html beside the executable (a build tree) or in ../share/help/ru/brevora
// (an install); empty if neither is there.
QUrl aboutPage(const QString &programDir);

// Where a page leads, as a screen reader says it: the shipped about page in
// words (its path names a build or install folder, which says nothing),
// a web page by its address.
QString describe(const QUrl &page);

} // namespace outsidePages
