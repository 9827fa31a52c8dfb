#pragma once

#include <QString>

#include <curl/curl.h>

// libcurl, loaded when the first request needs it rather than at start-up:
// it and the two dozen libraries it pulls in would otherwise cost every
// start of the window a sixth of its work and a few MiB, for a command the
// user may never run.
struct CurlApi
{
    decltype(&curl_global_init) global_init;
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_setopt) multi_setopt;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_socket_action) multi_socket_action;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_cleanup) share_cleanup;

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
    };
    OpenSsl openssl{};
    bool hasOpenSsl() const { return openssl.ctx_get_ex_data; }

    // Loads and initialises libcurl once per process; null, with the reason
    // in `error`, when it is missing, too old or fails to start.
    static const CurlApi *get(QString *error = nullptr);
};
