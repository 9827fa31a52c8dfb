#pragma once

#include <curl/curl.h>

struct CurlApi;
class CurlEasy;

// Whether the server ended the TLS connection an answer came on in good
// order, with its close_notify. An answer that runs until the connection
// closes is whole only then; without one, the connection may have been cut
// on the way. libcurl 7.88 takes a bare TCP close for the end all the same
// (its own BIO never reports the end of input to OpenSSL, so clearing
// SSL_OP_IGNORE_UNEXPECTED_EOF would change nothing), so OpenSSL's alerts
// are watched here, on every context libcurl makes. Only with the OpenSSL 3
// libcurl itself loaded (CurlApi::OpenSsl).
class TlsEndWatch final
{
public:
    TlsEndWatch() = default;
    TlsEndWatch(const TlsEndWatch &) = delete;
    TlsEndWatch &operator=(const TlsEndWatch &) = delete;

    // Hooks into each TLS context the handle makes; false where it cannot
    // watch, and an answer whose end only close_notify could tell must be
    // refused.
    bool install(const CurlApi &api, CurlEasy &easy);
    bool active() const { return m_api != nullptr; }

    // A new transfer: no connection followed yet.
    void reset();
    // An answer begins on the handle's connection of the moment: libcurl
    // may have connected afresh for it (a reused connection found dead).
    void follow(const CurlEasy &easy);
    // close_notify came on the connection followed. Another connection's,
    // read while libcurl drops or checks it, says nothing about the answer.
    bool closed() const { return m_closed; }

private:
    static CURLcode onContext(CURL *, void *context, void *watch);
    static void onInfo(const void *ssl, int where, int value);

    const CurlApi *m_api = nullptr;
    const void *m_connection = nullptr; // OpenSSL's SSL
    bool m_closed = false;
};
