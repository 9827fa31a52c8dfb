/*
 * Judges the one answer a short link gave to a request that did not follow redirects.
 * checkLinkAnswer accepts only a redirect status that has a Location. It resolves that Location
 * against the short link, then compares the normalised result with the normalised sent address,
 * read as a browser reads it. shownAddress makes the mismatched target printable for the failure's
 * detail.
 */
#include "linkcheck.h"

#include "uri.h"

bool isVerifiableRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString shownAddress(const QByteArray &address)
{
    QByteArray shown;
    for (const char c : address) {
        if (shown.size() >= MaxShownAddress)
            break;
        shown += uchar(c) > 0x20 && uchar(c) < 0x7F ? QByteArray(1, c) : uri::escaped(uchar(c));
    }
    return QString::fromLatin1(shown);
}

Failure checkLinkAnswer(const QString &sentAddress, const QString &shortLink,
                        const LinkAnswer &answer)
{
    using Kind = Failure::Kind;
    Failure failure;
    failure.service = Failure::Service::Verification;
    if (!isVerifiableRedirect(answer.status) || answer.location.isEmpty()) {
        failure.kind = Kind::LinkNotRedirect;
        failure.detail = answer.statusLine;
        return failure;
    }
    // Both read as a browser reads them: where it would open the address
    // sent, the short link must lead there too.
    const QByteArray link = shortLink.toUtf8();
    const QByteArray target = uri::locationTarget(link, answer.location);
    const QByteArray normalTarget = uri::normalized(target);
    if (normalTarget == uri::normalized(uri::asBrowserReads(sentAddress.toUtf8())))
        return {};
    // A Location that resolves back to the short link itself is reported as a loop rather than as
    // leading elsewhere.
    if (normalTarget == uri::normalized(link)) {
        failure.kind = Kind::LinkLoops;
        return failure;
    }
    failure.kind = Kind::LinkLeadsElsewhere;
    failure.detail = shownAddress(target);
    // count keeps the whole target's length in bytes, even when detail was cut short by
    // shownAddress.
    failure.count = target.size();
    return failure;
}
