/*
 * Chooses which of libcurl's cookie lines to keep. Lines are grouped by domain, and each group
 * loses its oldest lines beyond the per-domain cap. Then, while the total still exceeds the
 * overall cap, other hosts' lines go from the front before the asked host's own.
 */
#include "cookiebounds.h"

#include <QHash>

namespace {

// The domain a Netscape-format cookie line belongs to, without the dot of a
// domain cookie.
QByteArray cookieDomain(const QByteArray &line)
{
    // The domain is the first tab-separated field. It is lowered first so that the HttpOnly marker
    // libcurl writes matches whatever its case.
    QByteArray domain = line.left(line.indexOf('\t')).toLower();
    if (domain.startsWith("#httponly_"))
        domain.remove(0, 10);
    if (domain.startsWith('.'))
        domain.remove(0, 1);
    return domain;
}

} // namespace

QList<QByteArray> cookiesToKeep(const QList<QByteArray> &held, const QByteArray &host)
{
    QList<bool> keep(held.size(), true);
    QHash<QByteArray, QList<qsizetype>> byDomain;
    for (qsizetype i = 0; i < held.size(); ++i)
        byDomain[cookieDomain(held.at(i))].append(i);
    qsizetype kept = held.size();
    for (const QList<qsizetype> &run : std::as_const(byDomain)) {
        // With 53 lines in a run, i goes from 0 to 2, dropping the three oldest and keeping the
        // last 50.
        for (qsizetype i = 0; i + MaxCookiesPerDomain < run.size(); ++i) {
            keep[run.at(i)] = false;
            --kept;
        }
    }
    const QByteArray asked = host.toLower();
    const auto isOwn = [&asked](const QByteArray &domain) {
        return asked == domain || asked.endsWith(QByteArray('.' + domain));
    };
    for (const bool ownToo : {false, true}) {
        for (qsizetype i = 0; i < held.size() && kept > MaxCookies; ++i) {
            if (keep.at(i) && (ownToo || !isOwn(cookieDomain(held.at(i))))) {
                keep[i] = false;
                --kept;
            }
        }
    }
    QList<QByteArray> lines;
    lines.reserve(kept);
    for (qsizetype i = 0; i < held.size(); ++i)
        if (keep.at(i))
            lines.append(held.at(i));
    return lines;
}
