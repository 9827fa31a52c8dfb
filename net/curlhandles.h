#pragma once

#include "curlapi.h"

#include <QByteArray>
#include <QString>

#include <type_traits>

// Owning wrappers of libcurl's easy, share and list handles. Options are set
// through set<OPTION>(value): the kind of value an option takes is checked
// when compiling (libcurl numbers its options by that kind), and each result
// is checked when running, so no option silently fails to apply.
namespace curlopt {

constexpr bool takesLong(long option)
{
    return option < CURLOPTTYPE_OBJECTPOINT;
}
// Strings, lists and callbacks' data: libcurl tells them apart only by name.
constexpr bool takesPointer(long option)
{
    return option >= CURLOPTTYPE_OBJECTPOINT && option < CURLOPTTYPE_FUNCTIONPOINT;
}
constexpr bool takesBlob(long option)
{
    return option >= CURLOPTTYPE_BLOB && option < CURLOPTTYPE_BLOB + 10000;
}

// The callback type each function option takes; an option left out here
// does not compile.
template <auto Option> struct Callback;
#define BREVORA_CURL_CALLBACK(option, function)                                                    \
    template <> struct Callback<option>                                                            \
    {                                                                                              \
        using type = function;                                                                     \
    };
BREVORA_CURL_CALLBACK(CURLOPT_HEADERFUNCTION, curl_write_callback)
BREVORA_CURL_CALLBACK(CURLOPT_WRITEFUNCTION, curl_write_callback)
BREVORA_CURL_CALLBACK(CURLOPT_OPENSOCKETFUNCTION, curl_opensocket_callback)
BREVORA_CURL_CALLBACK(CURLOPT_SOCKOPTFUNCTION, curl_sockopt_callback)
BREVORA_CURL_CALLBACK(CURLOPT_CLOSESOCKETFUNCTION, curl_closesocket_callback)
BREVORA_CURL_CALLBACK(CURLOPT_SSL_CTX_FUNCTION, curl_ssl_ctx_callback)
BREVORA_CURL_CALLBACK(CURLMOPT_SOCKETFUNCTION, curl_socket_callback)
BREVORA_CURL_CALLBACK(CURLMOPT_TIMERFUNCTION, curl_multi_timer_callback)
#undef BREVORA_CURL_CALLBACK

} // namespace curlopt

class CurlSlist final
{
public:
    explicit CurlSlist(const CurlApi &api)
        : m_api(api)
    {}
    ~CurlSlist() { clear(); }
    CurlSlist(const CurlSlist &) = delete;
    CurlSlist &operator=(const CurlSlist &) = delete;

    // False, with the list as it was, when libcurl could not copy the line.
    bool append(const QByteArray &line);
    void clear();
    curl_slist *get() const { return m_list; }
    // Where libcurl may hand over a list of its own, to be freed here.
    curl_slist **receive()
    {
        clear();
        return &m_list;
    }

private:
    const CurlApi &m_api;
    curl_slist *m_list = nullptr;
};

class CurlShare final
{
public:
    explicit CurlShare(const CurlApi &api)
        : m_api(api)
        , m_handle(api.share_init())
    {}
    ~CurlShare();
    CurlShare(const CurlShare &) = delete;
    CurlShare &operator=(const CurlShare &) = delete;

    bool isValid() const { return m_handle; }
    CURLSH *handle() const { return m_handle; }
    bool share(curl_lock_data data);

private:
    const CurlApi &m_api;
    CURLSH *m_handle;
};

class CurlEasy final
{
public:
    explicit CurlEasy(const CurlApi &api)
        : m_api(api)
        , m_handle(api.easy_init())
    {}
    ~CurlEasy();
    CurlEasy(const CurlEasy &) = delete;
    CurlEasy &operator=(const CurlEasy &) = delete;

    bool isValid() const { return m_handle; }
    CURL *handle() const { return m_handle; }

    template <CURLoption Option> bool set(long value)
    {
        static_assert(curlopt::takesLong(Option), "this option takes no number");
        return check(Option, m_api.easy_setopt(m_handle, Option, value));
    }
    template <CURLoption Option> bool set(const char *text)
    {
        static_assert(curlopt::takesPointer(Option), "this option takes no string");
        return check(Option, m_api.easy_setopt(m_handle, Option, text));
    }
    template <CURLoption Option> bool set(curl_slist *list)
    {
        static_assert(curlopt::takesPointer(Option), "this option takes no list");
        return check(Option, m_api.easy_setopt(m_handle, Option, list));
    }
    template <CURLoption Option> bool set(void *data)
    {
        static_assert(curlopt::takesPointer(Option), "this option takes no pointer");
        return check(Option, m_api.easy_setopt(m_handle, Option, data));
    }
    template <CURLoption Option> bool set(curl_blob *blob)
    {
        static_assert(curlopt::takesBlob(Option), "this option takes no blob");
        return check(Option, m_api.easy_setopt(m_handle, Option, blob));
    }
    template <CURLoption Option, typename Function> bool set(Function *callback)
    {
        static_assert(std::is_same_v<Function *, typename curlopt::Callback<Option>::type>,
                      "not this option's callback type");
        return check(Option, m_api.easy_setopt(m_handle, Option, callback));
    }
    template <CURLINFO Info> bool get(long *value) const
    {
        static_assert((Info & CURLINFO_TYPEMASK) == CURLINFO_LONG, "this is no number");
        return m_api.easy_getinfo(m_handle, Info, value) == CURLE_OK;
    }
    // Apart from get(long *): curl_off_t may be long itself.
    template <CURLINFO Info> bool getSize(curl_off_t *value) const
    {
        static_assert((Info & CURLINFO_TYPEMASK) == CURLINFO_OFF_T, "this is no size");
        return m_api.easy_getinfo(m_handle, Info, value) == CURLE_OK;
    }
    template <CURLINFO Info> bool get(curl_tlssessioninfo **session) const
    {
        static_assert(Info == CURLINFO_TLS_SSL_PTR, "this is no TLS session");
        return m_api.easy_getinfo(m_handle, Info, session) == CURLE_OK;
    }
    template <CURLINFO Info> bool get(curl_certinfo **info) const
    {
        static_assert(Info == CURLINFO_CERTINFO, "this is no certificate list");
        return m_api.easy_getinfo(m_handle, Info, info) == CURLE_OK;
    }
    template <CURLINFO Info> bool get(curl_slist **list) const
    {
        static_assert((Info & CURLINFO_TYPEMASK) == CURLINFO_SLIST, "this is no list");
        return m_api.easy_getinfo(m_handle, Info, list) == CURLE_OK;
    }

    // Which setting failed last, and libcurl's reason.
    QString lastError() const { return m_lastError; }

private:
    bool check(CURLoption option, CURLcode code);

    const CurlApi &m_api;
    CURL *m_handle;
    QString m_lastError;
};
