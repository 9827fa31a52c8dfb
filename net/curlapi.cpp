#include "curlapi.h"
#include "platform.h"

#include <QLibrary>

#include <cstring>

namespace {

struct Loaded
{
    CurlApi api{};
    QString error;
};

template <typename Function> bool resolve(QLibrary &library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(library.resolve(name));
    return function != nullptr;
}

template <typename Function> bool resolveSsl(const char *name, Function &f)
{
    f = reinterpret_cast<Function>(netplatform::symbolOfLoadedLibrary("ssl", 3, name));
    return f != nullptr;
}

template <typename Function> bool resolveCrypto(const char *name, Function &f)
{
    f = reinterpret_cast<Function>(netplatform::symbolOfLoadedLibrary("crypto", 3, name));
    return f != nullptr;
}

// SSL_CTX_get_ex_new_index is a macro of OpenSSL 3 over this one, with
// CRYPTO_EX_INDEX_SSL_CTX; the three callbacks, none here, are pointers.
using NewExIndex = int (*)(int classIndex, long argl, void *argp, void *newFunction,
                           void *dupFunction, void *freeFunction);
constexpr int ExIndexSslContext = 1;

Loaded load()
{
    Loaded loaded;
    // Never unloaded: the library lives as long as the process.
    static QLibrary library;
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    for (const netplatform::LibraryFile &file : netplatform::curlLibraryFiles()) {
        if (file.version >= 0)
            library.setFileNameAndVersion(QString::fromLatin1(file.name), file.version);
        else
            library.setFileName(QString::fromLatin1(file.name));
        if (library.load())
            break;
        // The first name's reason is the one that tells.
        if (loaded.error.isEmpty())
            loaded.error = library.errorString();
    }
    if (!library.isLoaded())
        return loaded;
    loaded.error.clear();
    CurlApi &api = loaded.api;
#define BREVORA_CURL_RESOLVE(name) &&resolve(library, "curl_" #name, api.name)
    const bool all = true BREVORA_CURL_FUNCTIONS(BREVORA_CURL_RESOLVE);
#undef BREVORA_CURL_RESOLVE
    if (!all) {
        loaded.error = QStringLiteral("libcurl lacks a function Brevora needs");
        return loaded;
    }
    // Once per process, before any other call; it also initialises OpenSSL.
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.error = QStringLiteral("curl_global_init failed");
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
        CurlApi::OpenSsl &o = api.openssl;
        NewExIndex newExIndex = nullptr;
        const bool found = resolveSsl("SSL_CTX_set_info_callback", o.ctx_set_info_callback) &&
                           resolveSsl("SSL_get_SSL_CTX", o.get_ssl_ctx) &&
                           resolveSsl("SSL_CTX_set_ex_data", o.ctx_set_ex_data) &&
                           resolveSsl("SSL_CTX_get_ex_data", o.ctx_get_ex_data) &&
                           resolveCrypto("CRYPTO_get_ex_new_index", newExIndex);
        o.contextSlot =
            found ? newExIndex(ExIndexSslContext, 0, nullptr, nullptr, nullptr, nullptr) : -1;
        if (o.contextSlot < 0)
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
