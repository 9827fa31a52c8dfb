/*
 * Parses HTTP/1.x requests out of a growing byte buffer and offers lookups on the finished
 * request. next() first drops blank lines, then reads the request line, then header lines up to an
 * empty line, then a body of Content-Length bytes. At any step it returns NeedMore if the buffer
 * holds too little, or refuses with a status if a limit or the syntax is broken. A Ready request
 * copies its head and body out, and only the bytes after it stay buffered for the next call.
 * Header lookups scan the list in arrival order and ignore case.
 */
#include "httprequest.h"

namespace {

// Lines are split at '\n', so this strips the '\r' of a CRLF ending; a bare LF ending is also
// accepted.
QByteArray chomp(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    // Returns the first match. A missing header and an empty value both give empty, so hasHeader
    // is needed to tell them apart.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray HttpRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

std::optional<QByteArray> HttpRequest::queryValue(const QByteArray &key) const
{
    const qsizetype q = target.indexOf('?');
    if (q < 0)
        return std::nullopt;
    for (const QByteArray &pair : target.mid(q + 1).split('&')) {
        // The key is matched together with its '=', so key "a" matches "a=1" but not "ab=1". A
        // bare "a" with no '=' never matches, and the first matching pair wins.
        if (pair.startsWith(QByteArray(key + '=')))
            return QByteArray::fromPercentEncoding(pair.mid(key.size() + 1));
    }
    return std::nullopt;
}

HttpRequestReader::Status HttpRequestReader::refuse(Error *error, int status, const char *why)
{
    // Emptying the buffer makes every later call return NeedMore until new bytes are appended.
    m_buffer.clear();
    *error = {status, why};
    return Status::Malformed;
}

HttpRequestReader::Status HttpRequestReader::next(HttpRequest *request, Error *error)
{
    // Stray blank lines between requests are allowed.
    qsizetype start = 0;
    while (start < m_buffer.size() && (m_buffer[start] == '\r' || m_buffer[start] == '\n'))
        ++start;
    m_buffer.remove(0, start);
    if (m_buffer.isEmpty())
        return Status::NeedMore;

    const qsizetype lineEnd = m_buffer.indexOf('\n');
    // Before a newline arrives, the whole buffer counts against the limit, so an endless line is
    // refused early instead of buffered.
    if (lineEnd < 0 ? m_buffer.size() > m_limits.requestLine : lineEnd > m_limits.requestLine)
        return refuse(error, 414, "request line too long");
    if (lineEnd < 0)
        return Status::NeedMore;

    HttpRequest parsed;
    const QList<QByteArray> fields = chomp(m_buffer.left(lineEnd)).split(' ');
    if (fields.size() != 3 || fields[0].isEmpty() || fields[1].isEmpty() ||
        !fields[2].startsWith("HTTP/1."))
        return refuse(error, 400, "malformed request line");
    parsed.method = fields[0];
    parsed.target = fields[1];
    parsed.version = fields[2];

    qsizetype pos = lineEnd + 1;
    for (;;) {
        const qsizetype nl = m_buffer.indexOf('\n', pos);
        // The size is counted from the request line's '\n'. For "GET / HTTP/1.1\r\nHost:
        // x\r\n\r\n", the '\n' at index 15 starts the count, and the head ends at 27 bytes.
        if ((nl < 0 ? m_buffer.size() : nl) - lineEnd > m_limits.headerBlock)
            return refuse(error, 431, "header block too large");
        if (nl < 0)
            return Status::NeedMore;
        const QByteArray line = chomp(m_buffer.mid(pos, nl - pos));
        pos = nl + 1;
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        // colon is -1 when the line has no colon and 0 when the name is empty; both are refused.
        if (colon <= 0)
            return refuse(error, 400, "malformed header");
        parsed.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    // A body is read only by Content-Length, so chunked framing is refused outright.
    if (parsed.hasHeader("Transfer-Encoding"))
        return refuse(error, 501, "request bodies are not supported");
    qint64 bodyLength = 0;
    if (parsed.hasHeader("Content-Length")) {
        bool ok = false;
        bodyLength = parsed.header("Content-Length").toLongLong(&ok);
        if (!ok || bodyLength < 0)
            return refuse(error, 400, "bad Content-Length");
        if (bodyLength > m_limits.body)
            return refuse(error, 413, "body too large");
    }
    // pos now points just past the blank line, so the body is waited for before anything is
    // consumed from the buffer.
    if (m_buffer.size() - pos < bodyLength)
        return Status::NeedMore;

    // Deep copies of exact size: the buffer's spare capacity must not live on
    // in every request a test keeps.
    parsed.head = QByteArray(m_buffer.constData(), pos);
    parsed.body = QByteArray(m_buffer.constData() + pos, bodyLength);
    m_buffer =
        QByteArray(m_buffer.constData() + pos + bodyLength, m_buffer.size() - pos - bodyLength);
    *request = std::move(parsed);
    return Status::Ready;
}
