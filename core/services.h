#pragma once

#include <QString>
#include <QUrl>

// Where the two services live and how their request addresses are built.
namespace services {

// The production base addresses, unless the matching environment variable
// (BREVORA_SHORTENER_URL, BREVORA_QR_URL) names another one: scheme, host,
// optional port and path. An unusable override (another scheme, no host, a
// query, a fragment, a user name) gives an empty QUrl, which the client
// reports as an error rather than quietly talking to production.
QUrl shortenerBase();
QUrl qrBase();

// base (with its path) + "/--?url=" + the long address as one percent-encoded
// query value, so
// "&", "#" and "+" inside it reach the service as part of the address.
QUrl shortenUrl(const QUrl &base, const QString &longAddress);
// base + "/qr/?clean=1&text=" + the short link, encoded the same way.
QUrl qrUrl(const QUrl &base, const QString &shortLink);

// Pages opened from the window.
QUrl shortenerPage();
QUrl makerSite();
QUrl donationPage();

} // namespace services
