#include "standin.h"

#include "httprequest.h"

#include <QBuffer>
#include <QImage>
#include <QSslSocket>

#include <qrencode.h>

#include <cstdio>
#include <memory>

namespace {

// A 32767-character Cyrillic address percent-encodes to about 300 KB.
// The window shows the picture at natural size in a 129 px wide area.
constexpr int kMaxQrPixels = 129;
// Blank modules on each side of the symbol; qrPng adds 2 * kQuietZone to the code width before
// choosing the scale.
constexpr int kQuietZone = 4;

// Case-insensitive membership test on a comma-separated header value: each field is trimmed before
// comparing, so "Keep-Alive, Close" contains "close". An empty list yields one empty field, which
// matches only an empty token.
bool hasToken(const QByteArray &list, const QByteArray &token)
{
    const QList<QByteArray> fields = list.split(',');
    for (const QByteArray &part : fields) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The raw (still percent-encoded) value of the first `key=` in a query.
QByteArray queryValue(const QByteArray &query, const QByteArray &key)
{
    // Matching on `key=` rather than `key` keeps "url" from matching a field such as "urls=...",
    // and fields without '=' are skipped. A missing key and an empty value both return an empty
    // array, and callers treat them alike.
    const QByteArray prefix = key + '=';
    const QList<QByteArray> fields = query.split('&');
    for (const QByteArray &part : fields) {
        if (part.startsWith(prefix))
            return part.mid(prefix.size());
    }
    return {};
}

// Sequential numbers scrambled by a multiplier coprime to 62^5: short, distinct
// and not obviously sequential.
QByteArray codeFor(quint64 n)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr quint64 space = 62ull * 62 * 62 * 62 * 62;
    // Multiplying by a number coprime to the modulus permutes 0..62^5-1, so distinct n below 62^5
    // (916132832) give distinct codes. For n = 1 the product is already below the modulus, so v =
    // 387420489.
    quint64 v = (n * 387420489ull) % space;
    QByteArray code(5, '0');
    // Fills from the right, the least significant base-62 digit last, so every code is exactly
    // five characters, padded on the left with '0'.
    for (int i = 4; i >= 0; --i, v /= 62)
        code[i] = digits[v % 62];
    return code;
}

// One client connection: buffers input, parses requests in order, answers each.
class Connection : public QObject
{
public:
    // The Connection is a child of the server and the socket a child of the Connection, so
    // deleting the server or the Connection also deletes the socket.
    Connection(StandIn *server, QTcpSocket *socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        // A normal close deletes the Connection, and the socket with it, once control returns to
        // the event loop.
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QAbstractSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    // A plain close ends in disconnected(); anything else is worth a note.
                    if (error == QAbstractSocket::RemoteHostClosedError)
                        return;
                    // Any other error is logged, the socket is dropped without flushing, and the
                    // Connection is scheduled for deletion.
                    std::fprintf(stderr, "connection: %s\n", qPrintable(m_socket->errorString()));
                    m_socket->abort();
                    deleteLater();
                });
    }

private:
    void onReadyRead()
    {
        // After a closing response, further input is read and discarded, so it neither piles up in
        // the socket nor gets parsed.
        if (m_closing) {
            m_socket->readAll();
            return;
        }
        // Input can hold part of a request or several pipelined ones. The loop answers each
        // complete request in order and stops when the reader needs more bytes or a response
        // closed the connection.
        m_reader.append(m_socket->readAll());
        while (!m_closing && parseOne()) {
        }
    }

    // Handles one complete request from the buffer; false when more input is needed.
    bool parseOne()
    {
        HttpRequest request;
        HttpRequestReader::Error error;
        // Only Ready fills `request`; Malformed supplies the status and text that are answered
        // before closing.
        switch (m_reader.next(&request, &error)) {
        case HttpRequestReader::Status::NeedMore:
            return false;
        case HttpRequestReader::Status::Malformed:
            return reject(error.status, error.why.constData());
        case HttpRequestReader::Status::Ready:
            break;
        }

        // Logs the method, the target and the User-Agent with control bytes escaped, so a client
        // cannot split or forge lines in the log that tests wait on.
        emitLine(escapeControls(request.method) + ' ' + escapeControls(request.target) +
                 " UA=" + escapeControls(request.header("User-Agent")));

        const QByteArray connection = request.header("Connection");
        // HTTP/1.1 stays open unless the client sends Connection: close; HTTP/1.0 closes unless it
        // asks for keep-alive. A 1.0 request with no Connection header therefore gets Connection:
        // close and ends the loop.
        const bool close = hasToken(connection, "close") ||
                           (request.version == "HTTP/1.0" && !hasToken(connection, "keep-alive"));

        StandIn::Response response;
        // HEAD goes through the same route as GET, so it gets the same status and Content-Length;
        // send() leaves out only the body.
        if (request.method == "GET" || request.method == "HEAD")
            response = m_server->route(request.target);
        else
            response = StandIn::plain(405, "only GET and HEAD are served");
        send(response, request.method == "HEAD", close);
        // Returning false after a closing response stops onReadyRead from parsing any pipelined
        // request behind it.
        return !close;
    }

    // Answers a malformed request with its status and text, then closes the connection; returning
    // false ends the parse loop.
    bool reject(int status, const char *why)
    {
        std::fprintf(stderr, "rejected: %d %s\n", status, why);
        send(StandIn::plain(status, why), false, true);
        return false;
    }

    void send(const StandIn::Response &response, bool headOnly, bool close)
    {
        // 1xx, 204 and 304 answers carry no body and no Content-Type, and their Content-Length is
        // 0.
        const bool bodyless =
            response.status < 200 || response.status == 204 || response.status == 304;
        const QByteArray body = bodyless ? QByteArray() : response.body;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                         StandIn::reasonPhrase(response.status) + "\r\n";
        if (!bodyless)
            out += "Content-Type: " + response.contentType + "\r\n";
        if (!response.location.isEmpty())
            out += "Location: " + response.location + "\r\n";
        // Content-Length gives the size of the body a GET would receive, even for HEAD, where the
        // body is then left out.
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        if (!headOnly)
            out += body;
        m_socket->write(out);
        // m_closing makes onReadyRead drop later input, and the disconnected() that follows the
        // close deletes the Connection.
        if (close) {
            m_closing = true;
            m_socket->disconnectFromHost(); // after the pending bytes are written
        }
    }

    StandIn *m_server;
    QTcpSocket *m_socket;
    // Holds the bytes received so far across readyRead signals, including any partial request.
    HttpRequestReader m_reader;
    bool m_closing = false;
};

} // namespace

void emitLine(const QByteArray &line)
{
    // fwrite writes the bytes as they are, so embedded NUL bytes are kept.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray escapeControls(const QByteArray &value)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 0x00–0x1F and DEL become \xNN with uppercase hex, e.g. ESC as \x1B and tab as
        // \x09; bytes 0x80 and above pass through, so UTF-8 text stays readable.
        if (u < 0x20 || u == 0x7f) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray qrPng(const QByteArray &text)
{
    // Version 0 lets libqrencode pick the smallest version that holds the bytes at level M; a null
    // result, when none does, becomes the empty return. The deleter frees the QRcode on every
    // return path.
    std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char *>(text.constData()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code)
        return {};
    // Example: a width-21 code plus two 4-module quiet zones is 29 modules, and 129 / 29 gives
    // scale 4, so the image is a 116 px square. Codes wider than 121 modules still get scale 1 and
    // exceed 129 px.
    const int modules = code->width + 2 * kQuietZone;
    const int scale = qMax(1, kMaxQrPixels / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    // Starting all white means the quiet zone and the light modules need no drawing.
    image.fill(0xff);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each module byte marks a dark module; the other bits are ignored.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                // Each dark module becomes a scale×scale black block, offset by the quiet zone.
                uchar *row = image.scanLine((y + kQuietZone) * scale + dy);
                std::fill_n(row + (x + kQuietZone) * scale, scale, uchar(0));
            }
        }
    }
    QByteArray png;
    // The PNG is encoded into memory; a failed save gives an empty result, which qr() reports like
    // oversized text.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

StandIn::StandIn(Options options, QObject *parent)
    : QTcpServer(parent)
    , m_options(std::move(options))
{}

QByteArray StandIn::baseUrl() const
{
    // Always names the IPv4 loopback address, whatever address listen() was given.
    return (m_options.tls ? QByteArrayLiteral("https") : QByteArrayLiteral("http")) +
           "://127.0.0.1:" + QByteArray::number(serverPort());
}

void StandIn::incomingConnection(qintptr descriptor)
{
    // Each descriptor gets a new socket; with TLS, the socket takes the configured certificate
    // settings before any bytes flow.
    QTcpSocket *socket = nullptr;
    if (m_options.tls) {
        auto *tls = new QSslSocket;
        tls->setSslConfiguration(m_options.ssl);
        socket = tls;
    } else {
        socket = new QTcpSocket;
    }
    // If the descriptor cannot be adopted, the socket is freed and the client gets no answer.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The Connection is created before startServerEncryption, so its handlers are connected before
    // the handshake begins.
    new Connection(this, socket);
    if (m_options.tls)
        static_cast<QSslSocket *>(socket)->startServerEncryption();
}

StandIn::Response StandIn::plain(int status, const QByteArray &text)
{
    // Keeps the default text/plain content type and an empty Location; callers adjust fields
    // afterwards.
    Response r;
    r.status = status;
    r.body = text;
    return r;
}

StandIn::Response StandIn::route(const QByteArray &target)
{
    QByteArray path = target;
    // Accept absolute-form targets too.
    if (path.startsWith("http://") || path.startsWith("https://")) {
        const qsizetype slash = path.indexOf('/', path.indexOf("//") + 2);
        path = slash < 0 ? QByteArrayLiteral("/") : path.mid(slash);
    }
    QByteArray query;
    // Only the first '?' splits, so the query keeps any later '?' characters.
    if (const qsizetype q = path.indexOf('?'); q >= 0) {
        query = path.mid(q + 1);
        path.truncate(q);
    }
    if (path == "/--")
        return shorten(query);
    if (path == "/qr/" || path == "/qr")
        return qr(query);
    // Any other single-segment path, such as "/abc12", is taken as a code, while "/" and "/a/b"
    // fall through to 404. "/--" and "/qr" are checked first and never reach follow.
    if (path.size() > 1 && path.indexOf('/', 1) < 0)
        return follow(path.mid(1));
    return plain(404, "not found");
}

StandIn::Response StandIn::shorten(const QByteArray &query)
{
    // A nonzero failShorten answers every shortening request with that status, before the query is
    // read.
    if (m_options.failShorten)
        return plain(m_options.failShorten, "forced failure");
    // Exact decoding: '+' stays '+', as it is in a URL.
    const QByteArray address = QByteArray::fromPercentEncoding(queryValue(query, "url"));
    if (address.isEmpty())
        return plain(400, "missing url");
    // operator[] inserts an empty entry for a new address, which is then filled. A repeated
    // address finds its code and gets the same link, and m_issued advances only for new addresses.
    QByteArray &code = m_codeByAddress[address];
    if (code.isEmpty()) {
        code = codeFor(++m_issued);
        m_addressByCode.insert(code, address);
    }
    const QByteArray linkBase =
        m_options.linkHost.isEmpty() ? baseUrl() : "https://" + m_options.linkHost;
    return plain(200, linkBase + '/' + code);
}

StandIn::Response StandIn::qr(const QByteArray &query)
{
    if (m_options.failQr)
        return plain(m_options.failQr, "forced failure");
    // A missing or empty text parameter gets 400; other parameters, such as clean=1, are ignored.
    const QByteArray text = QByteArray::fromPercentEncoding(queryValue(query, "text"));
    if (text.isEmpty())
        return plain(400, "missing text");
    Response r;
    r.body = qrPng(text);
    // An empty PNG means the text did not fit or encoding failed; both are answered with 400.
    if (r.body.isEmpty())
        return plain(400, "text does not fit in a QR code");
    r.contentType = QByteArrayLiteral("image/png");
    return r;
}

namespace {

// The address as a URI: bytes a URI cannot hold as they are (non-ASCII,
// spaces, controls) percent-encoded, everything else, '%' too, as given, so
// the Location names the very address that was shortened.
QByteArray locationOf(const QByteArray &address)
{
    QByteArray location;
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: a space becomes %20 and UTF-8 'ü' (C3 BC) becomes %C3%BC, while '%', '?', '&'
        // and '#' are copied. QByteArray::number gives unpadded lowercase hex, so rightJustified
        // and toUpper turn 0x9 into "09".
        if (byte > 0x20 && byte < 0x7F && !QByteArray("\"<>\\^`{|}").contains(c))
            location += c;
        else
            location += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
    }
    return location;
}

} // namespace

StandIn::Response StandIn::follow(const QByteArray &code) const
{
    // Codes are looked up exactly as received, with no percent-decoding.
    const auto it = m_addressByCode.constFind(code);
    if (it == m_addressByCode.cend())
        return plain(404, "unknown link");
    using LinkAnswer = Options::LinkAnswer;
    // Page answers 200 with an HTML body and no Location; the other two answers are 301s.
    if (m_options.linkAnswer == LinkAnswer::Page) {
        Response page = plain(200, "<html><body>Реклама, а потом ваша ссылка</body></html>");
        page.contentType = QByteArrayLiteral("text/html; charset=utf-8");
        return page;
    }
    Response r = plain(301, "moved");
    // Keep the header one line of printable ASCII whatever the address holds.
    r.location = m_options.linkAnswer == LinkAnswer::Elsewhere ? QByteArray(ElsewhereAddress)
                                                               : locationOf(it.value());
    return r;
}

QByteArray StandIn::reasonPhrase(int status)
{
    // Maps the statuses used here, and those a forced failure may pick, to their reason phrases;
    // any other number gets "Unknown", which still forms a valid status line.
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 204:
        return QByteArrayLiteral("No Content");
    case 301:
        return QByteArrayLiteral("Moved Permanently");
    case 302:
        return QByteArrayLiteral("Found");
    case 304:
        return QByteArrayLiteral("Not Modified");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 401:
        return QByteArrayLiteral("Unauthorized");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 408:
        return QByteArrayLiteral("Request Timeout");
    case 410:
        return QByteArrayLiteral("Gone");
    case 413:
        return QByteArrayLiteral("Content Too Large");
    case 414:
        return QByteArrayLiteral("URI Too Long");
    case 429:
        return QByteArrayLiteral("Too Many Requests");
    case 431:
        return QByteArrayLiteral("Request Header Fields Too Large");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 501:
        return QByteArrayLiteral("Not Implemented");
    case 502:
        return QByteArrayLiteral("Bad Gateway");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    case 504:
        return QByteArrayLiteral("Gateway Timeout");
    default:
        return QByteArrayLiteral("Unknown");
    }
}
