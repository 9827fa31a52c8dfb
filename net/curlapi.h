#pragma once

#include <QString>

#include <curl/curl.h>

// Every libcurl function the program calls, named once: the table below and
// its loading both come from this list.
#define BREVORA_CURL_FUNCTIONS(X)                                                                  \
    X(global_init)                                                                                 \
    X(version_info)                                                                                \
    X(easy_init)                                                                                   \
    X(easy_cleanup)                                                                                \
    X(easy_setopt)                                                                                 \
    X(easy_strerror)                                                                               \
    X(easy_getinfo)                                                                                \
    X(slist_append)                                                                                \
    X(slist_free_all)                                                                              \
    X(multi_init)                                                                                  \
    X(multi_cleanup)                                                                               \
    X(multi_setopt)                                                                                \
    X(multi_strerror)                                                                              \
    X(multi_add_handle)                                                                            \
    X(multi_remove_handle)                                                                         \
    X(multi_socket_action)                                                                         \
    X(multi_info_read)                                                                             \
    X(share_init)                                                                                  \
    X(share_setopt)                                                                                \
    X(share_cleanup)

// libcurl, loaded when the first request needs it rather than at start-up:
// it and the two dozen libraries it pulls in would otherwise cost every
// start of the window a sixth of its work and a few MiB, for a command the
// user may never run.
struct CurlApi
{
// The argument names a member; it cannot stand in parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define BREVORA_CURL_MEMBER(name) decltype(&curl_##name) name = nullptr;
    BREVORA_CURL_FUNCTIONS(BREVORA_CURL_MEMBER)
#undef BREVORA_CURL_MEMBER

    const curl_version_info_data *info = nullptr;

    // From the OpenSSL 3 libcurl itself loaded, to see a TLS connection's
    // close_notify arrive; all null with any other TLS library. Contexts
    // and connections are OpenSSL's SSL_CTX and SSL.
    struct OpenSsl
    {
        using InfoCallback = void (*)(const void *ssl, int where, int value);
        void (*ctx_set_info_callback)(void *context, InfoCallback callback);
        void *(*get_ssl_ctx)(const void *ssl);
        int (*ctx_set_ex_data)(void *context, int index, void *data);
        void *(*ctx_get_ex_data)(const void *context, int index);
        // The slot of a context's application data that holds the client,
        // allocated once per process from libcrypto, never one another user
        // of the same OpenSSL may take.
        int contextSlot;
    };
    OpenSsl openssl{};
    bool hasOpenSsl() const
    {
        return openssl.ctx_get_ex_data;
    }

    // Loads and initialises libcurl once per process; null, with the reason
    // in `error`, when it is missing, too old or fails to start.
    static const CurlApi *get(QString *error = nullptr);
};
