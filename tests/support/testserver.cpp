/*
 * Serves HTTP or HTTPS on a loopback port the system picks, and builds the PNG bytes and
 * certificates the tests feed through it. Each accepted socket gets an HttpRequestReader in
 * m_pending, fed on readyRead; each complete request is counted, kept unless
 * setKeepRequests(false), and passed to the handler, which answers with respond. Counters, kept
 * requests and the handler sit under m_mutex, so a test thread can read them while the server runs
 * in a ServerThread. The PNG helpers build on one another: rawPng joins pngChunk and zlibStream
 * output, and the splicing helpers insert chunks at byte 33, just past the header chunk.
 */
#include "testserver.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <zlib.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef BREVORA_TEST_PKI_COMPILED_IN
// Made for Schannel, which takes no EC key from Qt (tests/pkihost).
constexpr QSsl::KeyAlgorithm TestKeyAlgorithm = QSsl::Rsa;
#else
// QSslKey parses the PEM as this algorithm, so it has to match the key type the identity was made
// with.
constexpr QSsl::KeyAlgorithm TestKeyAlgorithm = QSsl::Ec;
#endif

// Qt's TLS server hands a connection over only after its handshake; this one
// also counts it at the TCP accept.
class CountingSslServer final : public QSslServer
{
public:
    // onAccept runs on the server's thread for every TCP accept, before any TLS handshake starts.
    CountingSslServer(std::function<void()> onAccept, QObject *parent)
        : QSslServer(parent)
        , m_onAccept(std::move(onAccept))
    {}

protected:
    // QSslServer reports a connection as pending only once its handshake is done, so counting here
    // also catches clients that connect and never finish the handshake.
    void incomingConnection(qintptr socket) override
    {
        m_onAccept();
        QSslServer::incomingConnection(socket);
    }

private:
    std::function<void()> m_onAccept;
};

} // namespace

QString loopbackName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("localhost");
#else
    return QStringLiteral("127.0.0.1");
#endif
}

QString otherLoopbackName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("127.0.0.1");
#else
    return QStringLiteral("localhost");
#endif
}

// m_tls is fixed here from whether an identity was given; it chooses baseUrl's scheme and where
// acceptedCount takes its number.
TestServer::TestServer(Handler handler, std::optional<certgen::Identity> tls, QObject *parent)
    : QObject(parent)
    , m_tls(tls.has_value())
    , m_handler(std::move(handler))
{
    if (tls) {
        // Ends the whole test run: under Wine a TLS server could not present its certificate.
        if (!canServeTls())
            qFatal("TestServer: no TLS server here; ask TestServer::tlsWherePossible()");
        auto *server = new CountingSslServer(
            [this] {
                QMutexLocker lock(&m_mutex);
                ++m_accepted;
            },
            this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(tls->certPem));
        config.setPrivateKey(QSslKey(tls->keyPem, TestKeyAlgorithm));
        // The server asks the client for no certificate.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    // For TLS this fires after the handshake, for plain TCP at accept, so m_connections counts
    // handshaken connections in the first case.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TestServer::onConnection);
    // Port 0 lets the system pick a free port; port() reads back the chosen one.
    m_server->listen(QHostAddress::LocalHost, 0);
}

TestServer::~TestServer() = default;

bool TestServer::underWine()
{
#ifdef Q_OS_WIN
    // Checked once per process; a function-local static is initialised only once even across
    // threads.
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        // Wine's ntdll exports wine_get_version; Windows' own does not.
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
    }();
    return wine;
#else
    return false;
#endif
}

bool TestServer::canServeTls()
{
    return !underWine();
}

std::optional<certgen::Identity> TestServer::tlsWherePossible()
{
    if (!canServeTls())
        return std::nullopt;
    return TestPki::instance().server;
}

QList<TestRequest> TestServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int TestServer::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

int TestServer::acceptedCount() const
{
    QMutexLocker lock(&m_mutex);
    // Without TLS, accept and pending connection are the same moment, so m_connections serves for
    // both.
    return m_tls ? m_accepted : m_connections;
}

int TestServer::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_requestCount;
}

// Moving the server also moves its children, the listening server and accepted sockets, so their
// slots run on the new thread from then on.
ServerThread::ServerThread(TestServer *server)
    : m_thread(new QThread)
    , m_server(server)
{
    server->moveToThread(m_thread);
    m_thread->start();
}

// Deleting through a blocking queued call runs the delete on the server's thread and returns only
// when it is done; quitting the thread first would leave the queued call unrun and this one
// waiting forever.
ServerThread::~ServerThread()
{
    // The server and its sockets go in their own thread, then the thread.
    QMetaObject::invokeMethod(
        m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
    // quit and wait end the event loop before the QThread object is deleted, as deleting a running
    // QThread is not allowed.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

quint16 TestServer::port() const
{
    return m_server->serverPort();
}

QUrl TestServer::baseUrl() const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    // A host name, not the listening address, so a TLS client checks it against the certificate's
    // names.
    url.setHost(loopbackName());
    url.setPort(port());
    return url;
}

void TestServer::onConnection()
{
    // One signal can stand for several queued connections, so the queue is drained until it
    // returns null.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        {
            QMutexLocker lock(&m_mutex);
            ++m_connections;
        }
        // Owned by the TestServer, so deleting the server, as ServerThread's destructor does,
        // takes open sockets with it.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The reader and any half-read request go with the socket; deleteLater because the
            // socket is still emitting disconnected.
            m_pending.remove(socket);
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected raise no signal for them, so they are
        // read now.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void TestServer::setTlsVersion(QSsl::SslProtocol version)
{
    // Only a server built with an identity is a QSslServer; for a plain one the cast gives null.
    auto *server = qobject_cast<QSslServer *>(m_server);
    Q_ASSERT(server);
    QSslConfiguration config = server->sslConfiguration();
    // Each new connection takes its configuration from the server, so sockets already open keep
    // their version.
    config.setProtocol(version);
    server->setSslConfiguration(config);
}

void TestServer::setHandler(Handler handler)
{
    // Takes the same lock onReadyRead holds while copying the handler, so a swap is never half
    // seen.
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
}

void TestServer::onReadyRead(QTcpSocket *socket)
{
    // operator[] makes an empty reader on a socket's first bytes; the reader keeps partial
    // requests between calls.
    HttpRequestReader &reader = m_pending[socket];
    reader.append(socket->readAll());
    // One read can hold several pipelined requests, so requests are taken until the reader needs
    // more bytes.
    for (;;) {
        TestRequest request;
        HttpRequestReader::Error error;
        const HttpRequestReader::Status status = reader.next(&request, &error);
        if (status == HttpRequestReader::Status::NeedMore)
            return;
        if (status == HttpRequestReader::Status::Malformed) {
            // A request the client should never have sent: the test sees no
            // request and the client a refusal.
            respond(socket, error.status, error.why, error.why);
            socket->disconnectFromHost();
            return;
        }
        // The handler is copied under the lock and called outside it, so it may take its time or
        // call setHandler without deadlocking on the non-recursive mutex.
        Handler handler;
        {
            QMutexLocker lock(&m_mutex);
            ++m_requestCount;
            if (m_keepRequests)
                m_requests.append(request);
            handler = m_handler;
        }
        // With no handler the request is still counted and kept but never answered.
        if (handler)
            handler(request, socket);
    }
}

void TestServer::respond(QTcpSocket *socket, int status, const QByteArray &reason,
                         const QByteArray &body,
                         const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    bool hasType = false;
    for (const auto &[key, value] : headers) {
        out += key + ": " + value + "\r\n";
        // Compared case-insensitively because HTTP header names are.
        hasType = hasType || key.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    if (!hasType)
        out += "Content-Type: text/plain; charset=utf-8\r\n";
    // Content-Length always comes from the body: a body "abc" gives Content-Length: 3.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // The write is buffered and the socket stays open, so the connection can carry further
    // requests.
    socket->write(out);
}

QByteArray makePng(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Dots on even rows only, the start column alternating: y = 0 and 4 mark x = 0, 2, 4…; y = 2
    // marks x = 1, 3, 5…; odd rows stay white.
    for (int y = 0; y < size.height(); y += 2)
        for (int x = (y / 2) % 2; x < size.width(); x += 2)
            image.setPixel(x, y, color.rgb());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

namespace {

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    // Most significant byte first, as PNG stores integers: 13 gives 00 00 00 0D.
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

} // namespace

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The CRC covers type and data, not the length field; crc32(0, Z_NULL, 0) gives zlib's
    // starting value.
    const QByteArray body = type + data;
    const auto crc =
        quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(body.constData()),
                        uInt(body.size())));
    return bigEndian32(quint32(data.size())) + body + bigEndian32(crc);
}

QByteArray withDeclaredSize(QByteArray png, quint32 width, quint32 height)
{
    // Signature (8), then the header chunk: length (4), "IHDR", 13 bytes of
    // data starting with width and height, CRC (4); 33 bytes in all.
    const QByteArray header = bigEndian32(width) + bigEndian32(height) + png.mid(8 + 4 + 4 + 8, 5);
    return png.left(8) + pngChunk("IHDR", header) + png.mid(33);
}

QByteArray zlibStream(int count, const std::function<QByteArray(int)> &piece)
{
    // Zero-initialised so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    QByteArray out;
    char buffer[64 * 1024];
    for (int i = 0; i < count; ++i) {
        // in must outlive the deflate calls below, as next_in points into it.
        QByteArray in = piece(i);
        z.next_in = reinterpret_cast<Bytef *>(in.data());
        z.avail_in = uInt(in.size());
        // Only the last piece finishes the stream; with count 0 deflate is never called and the
        // result is empty.
        const int flush = i + 1 == count ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean deflate has more to give, so it is called again until some
        // space is left over.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

QByteArray rawPng(QSize size, int depth, int colourType, const QByteArray &chunks,
                  const std::function<QByteArray(int)> &row)
{
    QByteArray header = bigEndian32(quint32(size.width())) + bigEndian32(quint32(size.height()));
    // Compression, filter and interlace all zero, making the 13-byte header data.
    header.append(char(depth)).append(char(colourType)).append(3, char(0));
    // All rows go into one IDAT chunk, zlibStream calling row(y) once for each y below the height.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + chunks +
           pngChunk("IDAT", zlibStream(size.height(), row)) + pngChunk("IEND", {});
}

QByteArray withChunksAfterHeader(const QByteArray &png, const QByteArray &chunks)
{
    // 33 is the 8-byte signature plus the 25-byte header chunk.
    return png.left(33) + chunks + png.mid(33);
}

QByteArray makeTextBombPng(const QByteArray &png, int count, int inflatedSize)
{
    // Every chunk holds the same stream: one deflate run makes them all.
    constexpr int Piece = 100000;
    const QByteArray text(Piece, 'a');
    // Pieces are rounded up: 7900000 gives 79 pieces of 100000; 250000 gives three, the last
    // 50000.
    const QByteArray stream = zlibStream((inflatedSize + Piece - 1) / Piece, [&](int i) {
        return text.left(qMin(Piece, inflatedSize - i * Piece));
    });
    // zTXt data: keyword, its null terminator, compression method 0, then the stream.
    const QByteArray chunk = pngChunk("zTXt", QByteArray("Comment\0\0", 9) + stream);
    QByteArray chunks;
    chunks.reserve(chunk.size() * count);
    for (int i = 0; i < count; ++i)
        chunks += chunk;
    return withChunksAfterHeader(png, chunks);
}

QByteArray makePng16(QSize size, QColor color)
{
    // Each 8-bit value is written as both bytes of a 16-bit one, v * 257: 20 becomes 0x1414.
    const auto pixel = [](QColor c) {
        QByteArray bytes;
        for (const int v : {c.red(), c.green(), c.blue(), 255})
            bytes.append(char(v)).append(char(v)); // v * 257 in 16 bits
        return bytes;
    };
    // makePng's rows come in three kinds: dots from the first column, dots
    // from the second, and plain white.
    QByteArray kinds[3];
    for (int k = 0; k < 3; ++k) {
        kinds[k] = QByteArray(1, char(0)); // no filter
        for (int x = 0; x < size.width(); ++x)
            kinds[k] += k < 2 && x % 2 == k ? pixel(color) : pixel(Qt::white);
    }
    // Colour type 6 is RGBA. Odd rows take the white kind; even rows alternate kinds 0 and 1 by y
    // / 2, as in makePng: y = 0 gives 0, y = 2 gives 1. Only these three rows exist in memory.
    return rawPng(size, 16, 6, {}, [&](int y) { return kinds[y % 2 ? 2 : (y / 2) % 2]; });
}

#ifdef BREVORA_TEST_PKI_COMPILED_IN

namespace {

// One of the identities the build machine made (tests/pkihost).
certgen::Identity compiledIn(const char *name)
{
    certgen::Identity identity;
    for (auto [suffix, pem] :
         {std::pair{".crt", &identity.certPem}, std::pair{".key", &identity.keyPem}}) {
        // Read from the Qt resource tree; a missing file ends the run.
        QFile file(QLatin1String(":/testpki/") + QLatin1String(name) + QLatin1String(suffix));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("test certificates: %s is missing", qPrintable(file.fileName()));
        *pem = file.readAll();
    }
    return identity;
}

} // namespace

const TestPki &TestPki::instance()
{
    // Authority and server are read once, on first use; bad identities are read on each call.
    static const TestPki pki{compiledIn("authority"), compiledIn("server")};
    return pki;
}

certgen::Identity TestPki::badServer(Bad kind) const
{
    switch (kind) {
    case Bad::SelfSigned:
        return compiledIn("self-signed");
    case Bad::Expired:
        return compiledIn("expired");
    case Bad::WrongHost:
        return compiledIn("wrong-host");
    case Bad::UntrustedAuthority:
        // Breaking out and returning after the switch gives every path a return while the switch
        // has no default.
        break;
    }
    return compiledIn("untrusted-authority");
}

#else

const TestPki &TestPki::instance()
{
    // Made once, on first use, with certgen's default key type.
    static const TestPki pki = [] {
        TestPki p;
        p.authority = certgen::makeAuthority(QStringLiteral("Brevora Test Authority"));
        p.server = certgen::makeLeaf(p.authority,
                                     {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
        return p;
    }();
    return pki;
}

certgen::Identity TestPki::badServer(Bad kind) const
{
    const QStringList hosts{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
    switch (kind) {
    case Bad::SelfSigned:
        return certgen::makeSelfSigned(hosts);
    case Bad::Expired:
        // Offsets in seconds from now: valid from ten days ago until a minute ago.
        return certgen::makeLeaf(authority, hosts, -10 * 86400, -60);
    case Bad::WrongHost:
        return certgen::makeLeaf(authority, {QStringLiteral("other.example")});
    case Bad::UntrustedAuthority:
        break;
    }
    // A fresh authority on each call, one no client trusts, signing a leaf for the right names.
    return certgen::makeLeaf(certgen::makeAuthority(QStringLiteral("Stranger")), hosts);
}

#endif

void TestPki::addBadServerRows()
{
    // Column types need the metatypes declared in the header.
    QTest::addColumn<Bad>("bad");
    QTest::addColumn<Failure::Kind>("kind"); // what the client must call it
    using Kind = Failure::Kind;
    QTest::newRow("self-signed") << Bad::SelfSigned << Kind::CertificateUntrusted;
    QTest::newRow("expired") << Bad::Expired << Kind::CertificateExpired;
    QTest::newRow("wrong host name") << Bad::WrongHost << Kind::CertificateWrongHost;
    // An untrusted issuer and a self-signed leaf are reported alike.
    QTest::newRow("untrusted authority") << Bad::UntrustedAuthority << Kind::CertificateUntrusted;
}

QString TestPki::authorityFile() const
{
    // One folder per process, removed when the program exits.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("authority.pem"));
    QFile file(path);
    // Written only by the first call; later calls find the file and return the same path.
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.write(authority.certPem);
    return path;
}
