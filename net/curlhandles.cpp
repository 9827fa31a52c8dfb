/*
 * Owns libcurl's list, share and easy handles and releases each through the loaded API. A failed
 * setopt becomes a message kept for lastError().
 */
#include "curlhandles.h"

bool CurlSlist::append(const QByteArray &line)
{
    // m_list is replaced only when libcurl returns a list, so a failure leaves the old one still
    // owned here.
    curl_slist *longer = m_api.slist_append(m_list, line.constData());
    if (!longer)
        return false;
    m_list = longer;
    return true;
}

void CurlSlist::clear()
{
    m_api.slist_free_all(m_list);
    m_list = nullptr;
}

CurlShare::~CurlShare()
{
    if (m_handle)
        m_api.share_cleanup(m_handle);
}

bool CurlShare::share(curl_lock_data data)
{
    return m_handle && m_api.share_setopt(m_handle, CURLSHOPT_SHARE, data) == CURLSHE_OK;
}

CurlEasy::~CurlEasy()
{
    if (m_handle)
        m_api.easy_cleanup(m_handle);
}

bool CurlEasy::check(CURLoption option, CURLcode code)
{
    if (code == CURLE_OK)
        return true;
    m_lastError = QStringLiteral("curl_easy_setopt %1: %2")
                      .arg(int(option))
                      .arg(QString::fromUtf8(m_api.easy_strerror(code)));
    return false;
}
