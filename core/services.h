#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Where the two services live and how their request addresses are built.
namespace services {

QUrl productionShortenerBase();
QUrl productionQrBase();

// A base address as the user wrote it: scheme http or https, host, optional
// port and path. Empty text gives `production`. An unusable one (another
// scheme, no host, a query, a fragment, a user name) gives an empty QUrl,
// which the client reports as an error rather than quietly talking to
// production.
QUrl baseFromText(const QByteArray &text, const QUrl &production);

// base (with its path) + "/--?url=" + the long address as one percent-encoded
// query value, so
// "&", "#" and "+" inside it reach the service as part of the address.
QUrl shortenUrl(const QUrl &base, const QString &longAddress);
// base + "/qr/?clean=1&text=" + the short link, encoded the same way.
QUrl qrUrl(const QUrl &base, const QString &shortLink);

} // namespace services

// Where the two services live and which authority the client trusts besides
// the system's. Read once at start (app/) and handed down to the window, the
// command line and the job; the default is the production services.
struct ServiceConfiguration
{
    // Base addresses; an empty one fails every command.
    QUrl shortener = services::productionShortenerBase();
    QUrl qr = services::productionQrBase();
    QString extraCaFile; // PEM authorities trusted besides the system's
};
