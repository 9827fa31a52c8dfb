#pragma once

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

// One request as it arrived on the wire.
struct HttpRequest
{
    QByteArray head; // request line and headers, exactly as received
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first field of that name, in any case; empty when there is none.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QByteArray path() const;
    // The value of key in the query, percent-decoded byte for byte ("+" stays
    // "+"), or nothing when the key is absent.
    std::optional<QByteArray> queryValue(const QByteArray &key) const;
};

// Takes a connection's bytes as they come and hands out its requests in
// order. Strict, with limits, as a server facing anyone must be: a request it
// cannot read is an error with the status to answer, and the connection is
// then to be closed.
class HttpRequestReader final
{
public:
    struct Limits
    {
        qsizetype requestLine = 512 * 1024;
        qsizetype headerBlock = 64 * 1024;
        qsizetype body = 1024 * 1024;
    };
    struct Error
    {
        int status = 0;
        QByteArray why;
    };
    enum class Status { NeedMore, Ready, Malformed };

    HttpRequestReader() = default;
    explicit HttpRequestReader(Limits limits)
        : m_limits(limits)
    {}

    void append(const QByteArray &bytes) { m_buffer += bytes; }
    // The next whole request, or NeedMore; after Malformed the rest of the
    // input is dropped.
    Status next(HttpRequest *request, Error *error);

private:
    Status refuse(Error *error, int status, const char *why);

    Limits m_limits;
    QByteArray m_buffer;
};
