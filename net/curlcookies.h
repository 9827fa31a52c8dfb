#pragma once

#include "curlhandles.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The client's cookies: libcurl's engine, in memory only, in a share of
// their own, so they belong to the client whichever handle carries the
// request.
class CurlCookies final
{
public:
    explicit CurlCookies(const CurlApi &api);
    CurlCookies(const CurlCookies &) = delete;
    CurlCookies &operator=(const CurlCookies &) = delete;

    // Gives the handle these cookies; it must go before them. Several
    // handles may hold them.
    bool attach(CurlEasy &easy);
    // The cookies held, one line each in libcurl's Netscape format.
    QList<QByteArray> lines(const CurlEasy &easy) const;
    // Keeps only those cookiesToKeep chooses after an answer from host;
    // libcurl's reason if that failed.
    QString bound(const CurlEasy &easy, const QByteArray &host);

private:
    const CurlApi &m_api;
    CurlShare m_share;
    bool m_sharing = false; // libcurl refuses to change a share in use
};
