#include "services.h"

namespace services {
namespace {

QUrl withQuery(const QUrl &base, const QString &path, const QByteArray &prefix,
               const QString &value)
{
    if (!base.isValid() || base.isEmpty())
        return {};
    QUrl url;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    url.setPort(base.port());
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    // toPercentEncoding leaves only unreserved characters bare, so the value
    // cannot end the query, start a fragment or be read as a second parameter.
    url.setQuery(QString::fromLatin1(prefix + QUrl::toPercentEncoding(value)), QUrl::StrictMode);
    return url;
}

} // namespace

QUrl productionShortenerBase()
{
    return QUrl(QStringLiteral("https://clck.ru"));
}

QUrl productionQrBase()
{
    return QUrl(QStringLiteral("https://disk.yandex.net"));
}

QUrl baseFromText(const QByteArray &text, const QUrl &production)
{
    if (text.isEmpty())
        return production;
    QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // A path is kept (a service may live below the root); anything that has
    // no place in a base address makes it unusable rather than dropped.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty())
        return {};
    return url;
}

QUrl shortenUrl(const QUrl &base, const QString &longAddress)
{
    return withQuery(base, QStringLiteral("/--"), "url=", longAddress);
}

QUrl qrUrl(const QUrl &base, const QString &shortLink)
{
    return withQuery(base, QStringLiteral("/qr/"), "clean=1&text=", shortLink);
}

} // namespace services
