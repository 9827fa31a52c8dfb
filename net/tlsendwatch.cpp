#include "tlsendwatch.h"

#include "curlapi.h"
#include "curlhandles.h"

namespace {

// OpenSSL's SSL_CB_READ_ALERT, and the alert that ends a TLS connection in
// good order, close_notify.
constexpr int ReadAlert = 0x4004;
constexpr int CloseNotify = 0;

} // namespace

bool TlsEndWatch::install(const CurlApi &api, CurlEasy &easy)
{
    void *self = this;
    m_api = api.hasOpenSsl() && easy.set<CURLOPT_SSL_CTX_FUNCTION>(&TlsEndWatch::onContext) &&
                    easy.set<CURLOPT_SSL_CTX_DATA>(self)
                ? &api
                : nullptr;
    return active();
}

void TlsEndWatch::reset()
{
    m_connection = nullptr;
    m_closed = false;
}

void TlsEndWatch::follow(const CurlEasy &easy)
{
    m_connection = nullptr;
    curl_tlssessioninfo *session = nullptr;
    if (active() && easy.get<CURLINFO_TLS_SSL_PTR>(&session) && session &&
        session->backend == CURLSSLBACKEND_OPENSSL)
        m_connection = session->internals;
}

// libcurl makes a context for each TLS connection; the watch is kept as its
// application data, in a slot of our own.
CURLcode TlsEndWatch::onContext(CURL *, void *context, void *watch)
{
    const CurlApi::OpenSsl &openssl = static_cast<TlsEndWatch *>(watch)->m_api->openssl;
    openssl.ctx_set_ex_data(context, openssl.contextSlot, watch);
    openssl.ctx_set_info_callback(context, &TlsEndWatch::onInfo);
    return CURLE_OK;
}

// libcurl reads alerts on other connections too: an old one it checks or
// closes while the next request runs.
void TlsEndWatch::onInfo(const void *ssl, int where, int value)
{
    if (where != ReadAlert || (value & 0xff) != CloseNotify)
        return;
    const CurlApi::OpenSsl &openssl = CurlApi::get()->openssl;
    auto *watch = static_cast<TlsEndWatch *>(
        openssl.ctx_get_ex_data(openssl.get_ssl_ctx(ssl), openssl.contextSlot));
    if (watch && watch->m_connection == ssl)
        watch->m_closed = true;
}
