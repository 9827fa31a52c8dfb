/*
 * Decides what one HTTP response means for a redirect: kept as it is, ended empty at the redirect
 * limit, refused with a failure kind, or followed to its resolved target.
 */
#include "redirects.h"

#include "uri.h"

bool isHttpAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool hasUserInfo(const QUrl &url)
{
    return url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'));
}

bool isInvalidName(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    return host == QLatin1String("invalid") || host.endsWith(QLatin1String(".invalid")) ||
           host.endsWith(QLatin1String(".invalid."));
}

RedirectStep redirectStep(const QUrl &url, int status, const QByteArray &location, int redirects)
{
    using Action = RedirectStep::Action;
    using Kind = Failure::Kind;
    // Only 3xx other than 304, with a Location, redirects.
    if (status < 300 || status >= 400 || status == 304 || location.isEmpty())
        return {};
    // redirects counts those already followed; once following this one would reach MaxRedirects,
    // the response ends empty.
    if (redirects + 1 >= MaxRedirects)
        return {Action::EndEmpty, {}, Kind::None};
    // Where a browser would go, as the link check reads it too.
    const QUrl target = QUrl::fromEncoded(uri::locationTarget(url.toEncoded(), location));
    // Only http or https with a host is followed.
    if (!isHttpAddress(target))
        return {Action::Refuse, {}, Kind::RedirectTarget};
    if (hasUserInfo(target))
        return {Action::Refuse, {}, Kind::RedirectWithCredentials};
    // Without TLS anyone on the path could answer in the service's name.
    if (url.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http"))
        return {Action::Refuse, {}, Kind::RedirectToPlainHttp};
    return {Action::Follow, target, Kind::None};
}
