#include "curlapi.h"

#include <cstring>

#include <dlfcn.h>

namespace {

struct Loaded
{
    CurlApi api{};
    QString error;
};

template <typename Function> bool resolve(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

Loaded load()
{
    Loaded loaded;
    // The OpenSSL flavour Debian's libcurl4 ships; the name is its ABI's.
    void *library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        loaded.error =
            QStringLiteral("libcurl could not be loaded: ") + QString::fromLocal8Bit(::dlerror());
        return loaded;
    }
    CurlApi &api = loaded.api;
    const bool all = resolve(library, "curl_global_init", api.global_init) &&
                     resolve(library, "curl_version_info", api.version_info) &&
                     resolve(library, "curl_easy_init", api.easy_init) &&
                     resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                     resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                     resolve(library, "curl_easy_strerror", api.easy_strerror) &&
                     resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                     resolve(library, "curl_slist_append", api.slist_append) &&
                     resolve(library, "curl_slist_free_all", api.slist_free_all) &&
                     resolve(library, "curl_multi_init", api.multi_init) &&
                     resolve(library, "curl_multi_cleanup", api.multi_cleanup) &&
                     resolve(library, "curl_multi_setopt", api.multi_setopt) &&
                     resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
                     resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                     resolve(library, "curl_multi_socket_action", api.multi_socket_action) &&
                     resolve(library, "curl_multi_info_read", api.multi_info_read) &&
                     resolve(library, "curl_share_init", api.share_init) &&
                     resolve(library, "curl_share_setopt", api.share_setopt) &&
                     resolve(library, "curl_share_cleanup", api.share_cleanup);
    if (!all) {
        loaded.error = QStringLiteral("libcurl lacks a function Brevora needs");
        return loaded;
    }
    // Once per process, before any other call; it also initialises OpenSSL.
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.error = QStringLiteral("libcurl failed to start");
        return loaded;
    }
    api.info = api.version_info(CURLVERSION_NOW);
    // 7.85 brought the protocol list the client restricts requests to.
    if (!api.info || api.info->version_num < 0x075500) {
        loaded.error = QStringLiteral("libcurl 7.85 or later is needed");
        api.info = nullptr;
        return loaded;
    }
    // Only the libssl already in the process, the one libcurl uses.
    if (api.info->ssl_version && std::strncmp(api.info->ssl_version, "OpenSSL/3.", 10) == 0) {
        void *ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
        CurlApi::OpenSsl &o = api.openssl;
        if (!ssl || !resolve(ssl, "SSL_CTX_set_info_callback", o.ctx_set_info_callback) ||
            !resolve(ssl, "SSL_get_SSL_CTX", o.get_ssl_ctx) ||
            !resolve(ssl, "SSL_CTX_set_ex_data", o.ctx_set_ex_data) ||
            !resolve(ssl, "SSL_CTX_get_ex_data", o.ctx_get_ex_data))
            o = {};
    }
    return loaded;
}

} // namespace

const CurlApi *CurlApi::get(QString *error)
{
    // The library stays loaded for the life of the process.
    static const Loaded loaded = load();
    if (!loaded.api.info) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}
