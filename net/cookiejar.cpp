/*
 * Adds size caps to Qt's cookie jar. storeFromHeaders parses Set-Cookie values and hands them to
 * setCookiesFromUrl, which calls the overridden insertCookie. That override refuses oversized or
 * control-byte cookies. Once Qt accepts a cookie, it trims the domain and then the whole jar
 * through dropOldest, which removes the earliest matching cookie. headerFor builds the Cookie
 * header and trims until it fits.
 */
#include "cookiejar.h"

#include <QNetworkCookie>

namespace {

// A control byte could end the Cookie header line and start another.
bool hasControlBytes(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{}

void CookieJar::storeFromHeaders(const QList<QByteArray> &setCookieValues, const QUrl &url)
{
    QList<QNetworkCookie> cookies;
    for (const QByteArray &value : setCookieValues)
        cookies += QNetworkCookie::parseCookies(value);
    if (!cookies.isEmpty())
        setCookiesFromUrl(cookies, url);
}

bool CookieJar::insertCookie(const QNetworkCookie &cookie)
{
    // Browsers refuse cookies over 4 KiB as well.
    if (cookie.name().size() + cookie.value().size() > MaxCookieBytes ||
        hasControlBytes(cookie.name()) || hasControlBytes(cookie.value()))
        return false;
    if (!QNetworkCookieJar::insertCookie(cookie))
        return false;
    // Qt appends new and updated cookies, so the front holds the oldest.
    const QString domain = cookie.domain();
    int inDomain = 0;
    for (const QNetworkCookie &c : allCookies())
        inDomain += c.domain() == domain;
    // Each dropOldest call removes one matching cookie, so with 52 in the domain the loop drops
    // two.
    for (; inDomain > MaxCookiesPerDomain; --inDomain)
        dropOldest([&](const QNetworkCookie &c) { return c.domain() == domain; });
    // size() copies the whole list, so the count is decremented per drop rather than asked again.
    for (int total = size(); total > MaxCookies; --total)
        dropOldest([](const QNetworkCookie &) { return true; });
    return true;
}

void CookieJar::dropOldest(const std::function<bool(const QNetworkCookie &)> &matches)
{
    QList<QNetworkCookie> cookies = allCookies();
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        if (matches(cookies.at(i))) {
            cookies.removeAt(i);
            // Rewrites the whole list, so each drop copies every cookie held.
            setAllCookies(cookies);
            return;
        }
    }
}

QByteArray CookieJar::headerFor(const QUrl &url)
{
    // Each pass whose header is too long drops one of the cookies it would carry, then rebuilds
    // the header from what remains.
    for (;;) {
        const QList<QNetworkCookie> cookies = cookiesForUrl(url);
        QByteArray header;
        for (const QNetworkCookie &cookie : cookies) {
            if (!header.isEmpty())
                header += "; ";
            header += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        if (header.size() <= MaxHeaderBytes)
            return header;
        // Too much for one request: the oldest of those it would carry go.
        dropOldest([&](const QNetworkCookie &c) {
            for (const QNetworkCookie &sent : cookies)
                if (sent.hasSameIdentifier(c))
                    return true;
            return false;
        });
    }
}
