#pragma once

#include <QUrl>

// Web pages the window opens in the browser.
namespace outsidePages {

QUrl shortenerPage();
// Both set by the distributor at configure time.
QUrl makerSite();
QUrl donationPage();

} // namespace outsidePages
