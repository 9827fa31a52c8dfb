#include "services.h"

#include "buildconfig.h"

namespace services {
namespace {

QUrl baseFromEnvironment(const char *variable, const QUrl &production)
{
    const QByteArray value = qgetenv(variable);
    if (value.isEmpty())
        return production;
    const QUrl url = QUrl::fromEncoded(value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    // A path is kept (a service may live below the root); anything that has
    // no place in a base address makes it unusable rather than dropped.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty())
        return {};
    return url;
}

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

QUrl shortenerBase()
{
    return baseFromEnvironment("BREVORA_SHORTENER_URL", QUrl(QStringLiteral("https://clck.ru")));
}

QUrl qrBase()
{
    return baseFromEnvironment("BREVORA_QR_URL", QUrl(QStringLiteral("https://disk.yandex.net")));
}

QUrl shortenUrl(const QUrl &base, const QString &longAddress)
{
    return withQuery(base, QStringLiteral("/--"), "url=", longAddress);
}

QUrl qrUrl(const QUrl &base, const QString &shortLink)
{
    return withQuery(base, QStringLiteral("/qr/"), "clean=1&text=", shortLink);
}

QUrl shortenerPage()
{
    return QUrl(QStringLiteral("https://clck.ru/"));
}

QUrl makerSite()
{
    return QUrl(QStringLiteral(BREVORA_MAKER_SITE));
}

QUrl donationPage()
{
    return QUrl::fromEncoded(
        "https://www.paypal.com/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=" +
            QUrl::toPercentEncoding(QStringLiteral(BREVORA_DONATION_BUTTON_ID)),
        QUrl::StrictMode);
}

} // namespace services
