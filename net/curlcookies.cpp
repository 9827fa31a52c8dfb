#include "curlcookies.h"

#include "cookiebounds.h"

CurlCookies::CurlCookies(const CurlApi &api)
    : m_api(api)
    , m_share(api)
{}

bool CurlCookies::attach(CurlEasy &easy)
{
    if (!m_sharing)
        m_sharing = m_share.share(CURL_LOCK_DATA_COOKIE);
    return m_sharing && easy.set<CURLOPT_SHARE>(static_cast<void *>(m_share.handle())) &&
           easy.set<CURLOPT_COOKIEFILE>("");
}

QList<QByteArray> CurlCookies::lines(const CurlEasy &easy) const
{
    QList<QByteArray> lines;
    CurlSlist list(m_api);
    if (!easy.get<CURLINFO_COOKIELIST>(list.receive()))
        return lines;
    for (const curl_slist *item = list.get(); item; item = item->next)
        lines.append(QByteArray(item->data));
    return lines;
}

// What stays is put back through libcurl's own parser, in the same order.
QString CurlCookies::bound(const CurlEasy &easy, const QByteArray &host)
{
    const QList<QByteArray> held = lines(easy);
    const QList<QByteArray> kept = cookiesToKeep(held, host);
    if (kept.size() == held.size())
        return {};
    // Through a handle of its own on the same share: libcurl takes no more
    // cookies, not even ones put back by hand, on a handle whose last answer
    // set fifty.
    CurlEasy scratch(m_api);
    if (!scratch.isValid())
        return QStringLiteral("curl_easy_init failed");
    bool set = scratch.set<CURLOPT_SHARE>(static_cast<void *>(m_share.handle())) &&
               scratch.set<CURLOPT_COOKIELIST>("ALL");
    for (qsizetype i = 0; set && i < kept.size(); ++i)
        set = scratch.set<CURLOPT_COOKIELIST>(kept.at(i).constData());
    return set ? QString() : scratch.lastError();
}
