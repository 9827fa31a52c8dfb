#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include <functional>

// The client's cookies, in memory for the life of the client. Qt's jar does
// the matching (host, path, expiry, secure, public suffixes); this one adds
// the caps a browser has, so a service that sets ever new cookies cannot
// grow memory or the requests without bound. Past a cap, older cookies go.
class CookieJar final : public QNetworkCookieJar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CookieJar)

public:
    static constexpr int MaxCookieBytes = 4096; // name and value of one cookie
    static constexpr int MaxCookiesPerDomain = 50;
    static constexpr int MaxCookies = 200;
    static constexpr int MaxHeaderBytes = 8 * 1024; // one request's Cookie header

    explicit CookieJar(QObject *parent = nullptr);

    // Takes the values of an answer's Set-Cookie headers.
    void storeFromHeaders(const QList<QByteArray> &setCookieValues, const QUrl &url);
    // The Cookie header's value for a request to url; empty when none.
    QByteArray headerFor(const QUrl &url);

    bool insertCookie(const QNetworkCookie &cookie) override;
    int size() const { return int(allCookies().size()); }

private:
    void dropOldest(const std::function<bool(const QNetworkCookie &)> &matches);
};
