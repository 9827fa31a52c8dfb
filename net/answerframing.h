#pragma once

#include <QByteArray>

#include <optional>

// Where an answer's body ends, read exactly as libcurl 7.88 reads it, so
// that what we take as whole is what libcurl delivered as whole. Pure: it
// sees only the facts recorded for one transfer.

// The Transfer-Encoding fields of one transfer, interim answers included:
// libcurl keeps its "chunked" mark from an interim answer too.
class TransferCodings
{
public:
    // One field's value, a list of codings.
    void add(const QByteArray &value);

    bool present() const { return m_count > 0; }
    // libcurl's reading: any coding spelled exactly "chunked" (case aside)
    // makes it read chunks.
    bool dechunked() const { return m_chunkedCount > 0; }
    // RFC 9112 §6.3: chunked counts only as the final coding, applied once.
    bool chunkedOnlyLast() const { return m_chunkedCount == 1 && m_lastIsChunked; }
    // Every coding is one whose bytes we can read: chunked, which libcurl
    // undoes, or identity. Others (gzip) libcurl leaves as they came, with
    // content decoding off, and no request of ours asks for them.
    bool readable() const { return m_otherCount == 0; }
    // The codings as received, for a message.
    QByteArray text() const { return m_text; }

private:
    int m_count = 0;
    int m_chunkedCount = 0;
    int m_otherCount = 0;
    bool m_lastIsChunked = false;
    QByteArray m_text;
};

enum class BodyEnd {
    None,    // 204 and 304 carry no body
    Length,  // as many bytes as libcurl took Content-Length to say
    Chunks,  // the last chunk
    Close,   // the connection's close: over TLS whole only with close_notify
    Unclear, // libcurl and RFC 9112 would read it differently
};

// status: the final answer's; curlLength: libcurl's CURLINFO_CONTENT_LENGTH_DOWNLOAD_T
// at the end of the headers, -1 when it reads no length (none sent, or one
// a transfer coding overrides).
BodyEnd bodyEnd(int status, const TransferCodings &codings, qint64 curlLength);

// Whether a transfer that libcurl ended without error holds the whole body:
// one that ends at the close needs, over TLS, the close_notify of the very
// connection that carried it.
bool bodyIsWhole(BodyEnd end, bool overTls, bool closeNotifyOnItsConnection);

// Adds one Content-Length field to what the answer's earlier ones said. Each
// holds a number or a list of them; they must all agree, or where the body
// ends is anyone's guess. False when one is not plain digits or they differ.
bool addContentLength(std::optional<qint64> &length, const QByteArray &value);
