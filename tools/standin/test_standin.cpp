// Runs the built stand-in as a child process and talks to it over loopback.

#include "certgen.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

// Upper bound for every wait: process start-up, announced variables, network replies and log
// lines.
constexpr int kTimeoutMs = 20000;

// One running brevora-standin and the variables it announced.
class StandIn
{
public:
    ~StandIn() { stop(); }

    // Starts the child with the given arguments plus --port 0 and --exit-after 120, then reads
    // KEY=VALUE lines from its stdout until every expected variable has appeared. Lines without
    // '=' are skipped.
    bool start(const QStringList &args)
    {
        m_process.setProgram(QStringLiteral(BREVORA_STANDIN_PATH));
        m_process.setArguments(args + QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                                  QStringLiteral("--exit-after"),
                                                  QStringLiteral("120")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(kTimeoutMs))
            return false;
        // A generated authority adds a third variable, the CA path; --http and --cert runs
        // announce only the shortener and QR URLs.
        const bool generatesCa =
            !args.contains(QStringLiteral("--http")) && !args.contains(QStringLiteral("--cert"));
        const int expected = generatesCa ? 3 : 2;
        QElapsedTimer clock;
        clock.start();
        while (m_vars.size() < expected && clock.elapsed() < kTimeoutMs) {
            // Polls in 200 ms steps; if the child has exited before announcing everything, start
            // fails at once instead of waiting out the timeout.
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(200)) {
                if (m_process.state() != QProcess::Running)
                    return false;
                continue;
            }
            const QByteArray line = m_process.readLine().trimmed();
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                m_vars.insert(line.left(eq), line.mid(eq + 1));
        }
        // A child that exits after a message, such as a refused --link-host, never reaches the
        // count, so start returns false.
        return m_vars.size() == expected &&
               m_vars.value("BREVORA_SHORTENER_URL") == m_vars.value("BREVORA_QR_URL");
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // terminate() comes first; kill() is used only if the child is still running after the
        // whole timeout.
        m_process.terminate();
        if (!m_process.waitForFinished(kTimeoutMs))
            m_process.kill();
        m_process.waitForFinished(kTimeoutMs);
    }

    QByteArray base() const { return m_vars.value("BREVORA_SHORTENER_URL"); }
    QString caPath() const
    {
        return QString::fromLocal8Bit(m_vars.value("BREVORA_EXTRA_CA_CERTS"));
    }
    QProcess &process() { return m_process; }

    // Waits for `line` to appear as a whole line of the request log.
    bool logged(const QByteArray &line)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kTimeoutMs) {
            m_log += m_process.readAllStandardOutput();
            // Output accumulates across calls, so a line logged before this call is still found.
            // The surrounding newlines make the match whole-line, so "GET /a" does not match "GET
            // /ab".
            if (m_log.contains(QByteArray('\n' + line + '\n')))
                return true;
            m_process.waitForReadyRead(100);
        }
        return false;
    }

private:
    QProcess m_process;
    QHash<QByteArray, QByteArray> m_vars;
    QByteArray m_log = "\n"; // so every line, the first too, follows a newline
};

struct Reply
{
    // What get() captured: a timeout leaves status 0 with TimeoutError, and sslErrors holds every
    // error reported during the handshake.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QSslError::SslError> sslErrors;
    int status = 0;
    QByteArray reason;
    QByteArray contentType;
    QByteArray location;
    QByteArray body;
};

QByteArray encoded(const QByteArray &value)
{
    // Percent-encodes every byte except unreserved characters, so '&', '=', '+' and '?' inside a
    // value cannot end it early.
    return value.toPercentEncoding();
}

} // namespace

class TestStandIn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shorten_data();
    void shorten();
    void redirectsToTheLongAddress();
    void shortLinkAnswers_data();
    void shortLinkAnswers();
    void badRequests_data();
    void badRequests();
    void forcedFailure();
    void linkHost_data();
    void linkHost();
    void linkHostRefused_data();
    void linkHostRefused();
    void rawProtocol_data();
    void rawProtocol();
    void certificateVerdicts_data();
    void certificateVerdicts();
    void stopsCleanly_data();
    void stopsCleanly();

private:
    Reply get(const QByteArray &url, const QByteArray &userAgent = {});
    QByteArray zbar(const QByteArray &png);

    QTemporaryDir m_dir;
    QNetworkAccessManager m_nam;
    // CAs added to every request: the generated authority from initTestCase, and later certgen's
    // trusted authority from certificateVerdicts_data.
    QList<QSslCertificate> m_trusted;
    StandIn m_tls;   // generated authority
    StandIn m_plain; // plain HTTP, shortening forced to 404
    // Links that m_tls issued during earlier shorten rows, used to check that equal addresses
    // share a link and different addresses do not.
    QHash<QString, QByteArray> m_linkByAddress;
};

void TestStandIn::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Loopback requests must reach the child directly, whatever proxy the environment sets.
    m_nam.setProxy(QNetworkProxy::NoProxy);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(),
             "zbarimg not found (Debian package zbar-tools)");
    // The authority is written where --ca-out says, and that path is announced back.
    QVERIFY(m_tls.start({QStringLiteral("--ca-out"), m_dir.filePath(QStringLiteral("ca.pem"))}));
    QVERIFY(m_tls.base().startsWith("https://127.0.0.1:"));
    QCOMPARE(m_tls.caPath(), m_dir.filePath(QStringLiteral("ca.pem")));
    m_trusted = QSslCertificate::fromPath(m_tls.caPath());
    QCOMPARE(m_trusted.size(), 1);
    // The plain server answers every shortening request with 404 but still issues QR codes;
    // forcedFailure and rawProtocol rely on both.
    QVERIFY(m_plain.start(
        {QStringLiteral("--http"), QStringLiteral("--fail-shorten"), QStringLiteral("404")}));
    QVERIFY(m_plain.base().startsWith("http://127.0.0.1:"));
}

Reply TestStandIn::get(const QByteArray &url, const QByteArray &userAgent)
{
    QNetworkRequest request(QUrl::fromEncoded(url, QUrl::StrictMode));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(m_trusted);
    request.setSslConfiguration(ssl);
    // Redirects are returned as they are, so tests see the 301 and its Location.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kTimeoutMs);
    if (!userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);

    Reply result;
    // The reply is owned here and deleted on every return.
    std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
    connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
            [&result](const QList<QSslError> &errors) {
                for (const QSslError &e : errors)
                    result.sslErrors.append(e.error());
            });
    QEventLoop loop;
    connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A backstop past the transfer timeout, in case finished() never fires.
    QTimer::singleShot(kTimeoutMs + 5000, &loop, &QEventLoop::quit);
    loop.exec();
    // An unfinished reply means the backstop fired; the result then reports TimeoutError and no
    // status.
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QNetworkReply::TimeoutError;
        return result;
    }
    result.error = reply->error();
    // Error replies still fill status, reason and body; for a 4xx, error is set as well.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    result.contentType = reply->rawHeader("Content-Type");
    result.location = reply->rawHeader("Location");
    result.body = reply->readAll();
    return result;
}

QByteArray TestStandIn::zbar(const QByteArray &png)
{
    // Decodes the picture with the external zbarimg tool, a decoder independent of libqrencode.
    // Failures come back as text in angle brackets, which then appears in the failing QCOMPARE.
    const QString path = m_dir.filePath(QStringLiteral("qr.png"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return "<cannot write " + path.toLocal8Bit() + '>';
    file.close();
    QProcess zbarimg;
    zbarimg.setProcessChannelMode(QProcess::SeparateChannels);
    zbarimg.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbarimg.waitForFinished(kTimeoutMs))
        return "<zbarimg timed out>";
    QByteArray out = zbarimg.readAllStandardOutput();
    // A trailing newline is removed, so the result compares equal to the link.
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

void TestStandIn::shorten_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("leftRaw"); // characters sent unencoded, as lax clients do

    QTest::newRow("plain") << QStringLiteral("http://example.com/") << QByteArray();
    QTest::newRow("awkward characters")
        << QStringLiteral("https://example.com/a b?x=1&y=2+3#frag 100% ü") << QByteArray();
    QTest::newRow("cyrillic") << QStringLiteral("https://пример.рф/путь?q=тест&r=a+b c#якорь%")
                              << QByteArray();
    // Addresses a sloppy decoder would merge, and one sent two ways that must not split.
    QTest::newRow("plus") << QStringLiteral("http://example.com/?q=a+b") << QByteArray();
    // Sends '+' unencoded. The server must decode it to the same address as the "plus" row and
    // return the same link, while "space" and "encoded plus" must each get a different one.
    QTest::newRow("plus sent raw")
        << QStringLiteral("http://example.com/?q=a+b") << QByteArray(":/?=+");
    QTest::newRow("space") << QStringLiteral("http://example.com/?q=a b") << QByteArray();
    QTest::newRow("encoded plus") << QStringLiteral("http://example.com/?q=a%2Bb") << QByteArray();
    const QString prefix = QStringLiteral("https://пример.рф/");
    // 32767 characters in total: the prefix, then enough Cyrillic letters to fill the rest, each
    // two bytes in UTF-8 and six once percent-encoded.
    QTest::newRow("longest address")
        << prefix + QString(32767 - prefix.size(), QChar(0x436)) << QByteArray();
}

void TestStandIn::shorten()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, leftRaw);
    // toPercentEncoding leaves the row's leftRaw bytes unencoded.
    const QByteArray target = "/--?url=" + address.toUtf8().toPercentEncoding(leftRaw);
    // The data tag in the User-Agent makes each row's log line distinct.
    const QByteArray userAgent = "BrevoraTest/1.0 (" + QByteArray(QTest::currentDataTag()) + ')';

    const Reply first = get(m_tls.base() + target, userAgent);
    QCOMPARE(first.error, QNetworkReply::NoError);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.contentType, QByteArray("text/plain; charset=utf-8"));
    const QByteArray link = first.body;
    // The link must be this server's base URL plus '/' and an alphanumeric code; on failure, the
    // message shows its first 200 bytes.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QRegularExpression::escape(QString::fromLatin1(m_tls.base())) +
                                    QStringLiteral("/[0-9A-Za-z]+")))
                 .match(QString::fromLatin1(link))
                 .hasMatch(),
             link.left(200).constData());
    // The log shows the target as it was sent, still percent-encoded.
    QVERIFY(m_tls.logged("GET " + target + " UA=" + userAgent));

    // A second request for the same address, this time without a User-Agent, must return the
    // identical link.
    QCOMPARE(get(m_tls.base() + target).body, link);
    // Rows run in order, so this compares against every address shortened by earlier rows.
    for (auto it = m_linkByAddress.cbegin(); it != m_linkByAddress.cend(); ++it) {
        if (it.key() == address)
            QCOMPARE(link, it.value());
        else
            QVERIFY2(link != it.value(), qPrintable(it.key().left(100)));
    }
    m_linkByAddress.insert(address, link);

    // clean=1 is an extra parameter the server ignores; the link goes percent-encoded as the text
    // value.
    const Reply qr = get(m_tls.base() + "/qr/?clean=1&text=" + encoded(link));
    QCOMPARE(qr.status, 200);
    QCOMPARE(qr.contentType, QByteArray("image/png"));
    QImage picture;
    QVERIFY(picture.loadFromData(qr.body, "PNG"));
    QCOMPARE(picture.width(), picture.height());
    // 129 is the server's kMaxQrPixels limit.
    QVERIFY2(picture.width() >= 90 && picture.width() <= 129,
             QByteArray::number(picture.width()).constData());
    QCOMPARE(zbar(qr.body), link);
}

void TestStandIn::redirectsToTheLongAddress()
{
    // Every character of this address is printable ASCII outside the escaped set, so Location must
    // match it byte for byte.
    const QByteArray address = "http://example.com/path?q=1&r=2";
    const QByteArray link = get(m_tls.base() + "/--?url=" + encoded(address)).body;
    QVERIFY(link.startsWith(m_tls.base()));
    const Reply reply = get(link);
    QCOMPARE(reply.status, 301);
    QCOMPARE(reply.location, address);
}

// The answers a check of the link must refuse, on request.
void TestStandIn::shortLinkAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    const QByteArray address = "http://example.com/path?q=1&r=2";
    // Each row names a --short-link-answer value, with the status and Location that a GET of the
    // short link should get. Page sends no Location, so the expected header is empty.
    QTest::newRow("redirect") << QStringLiteral("redirect") << 301 << address;
    QTest::newRow("elsewhere") << QStringLiteral("elsewhere") << 301
                               << QByteArray("https://elsewhere.invalid/not-yours");
    QTest::newRow("page") << QStringLiteral("page") << 200 << QByteArray();
}

void TestStandIn::shortLinkAnswers()
{
    QFETCH(QString, how);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    // A separate plain-HTTP server for each row, stopped by its destructor when the row ends.
    StandIn server;
    QVERIFY(server.start({QStringLiteral("--http"), QStringLiteral("--short-link-answer"), how}));
    const QByteArray link =
        get(server.base() + "/--?url=" + encoded("http://example.com/path?q=1&r=2")).body;
    // The link names this server, since no --link-host was given.
    const Reply reply = get(link);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.location, location);
}

void TestStandIn::badRequests_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    // Missing or empty parameters give 400; paths that are not a code give 404.
    QTest::newRow("shorten without url") << QByteArray("/--") << 400;
    QTest::newRow("shorten with empty url") << QByteArray("/--?url=&x=1") << 400;
    QTest::newRow("qr without text") << QByteArray("/qr/?clean=1") << 400;
    // 8000 bytes exceed what a QR code holds at level M, so qrPng returns empty.
    QTest::newRow("qr text too big for a code")
        << "/qr/?clean=1&text=" + QByteArray(8000, 'x') << 400;
    // Eight characters cannot match an issued code, which always has five.
    QTest::newRow("unknown code") << QByteArray("/zzzzzzzz") << 404;
    QTest::newRow("root") << QByteArray("/") << 404;
    QTest::newRow("deeper path") << QByteArray("/a/b") << 404;
}

void TestStandIn::badRequests()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    const Reply reply = get(m_tls.base() + target);
    QCOMPARE(reply.status, status);
    // Every rejection carries a plain-text explanation.
    QVERIFY(!reply.body.isEmpty());
}

void TestStandIn::forcedFailure()
{
    const Reply shortened = get(m_plain.base() + "/--?url=" + encoded("http://example.com/"));
    // Qt reports a 404 as ContentNotFoundError but still supplies the status and the reason
    // phrase.
    QCOMPARE(shortened.error, QNetworkReply::ContentNotFoundError);
    QCOMPARE(shortened.status, 404);
    QCOMPARE(shortened.reason, QByteArray("Not Found"));
    // Only the shortening side is broken.
    QCOMPARE(get(m_plain.base() + "/qr/?clean=1&text=x").status, 200);
}

void TestStandIn::linkHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("linkBase"); // empty: the stand-in's own address

    QTest::newRow("own address") << QString() << QByteArray();
    QTest::newRow("clck.ru") << QStringLiteral("clck.ru") << QByteArray("https://clck.ru");
    QTest::newRow("with port") << QStringLiteral("short.example:8443")
                               << QByteArray("https://short.example:8443");
}

// The links name another host, the picture encodes them as named, and their
// codes still lead back to the address here.
void TestStandIn::linkHost()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, linkBase);
    StandIn server;
    QStringList args{QStringLiteral("--http")};
    if (!host.isEmpty())
        args << QStringLiteral("--link-host") << host;
    QVERIFY(server.start(args));
    // For the own-address row, the expected base is known only once the server is running.
    if (linkBase.isEmpty())
        linkBase = server.base();

    const QByteArray address = "https://example.com/articles?id=7";
    const QByteArray link = get(server.base() + "/--?url=" + encoded(address)).body;
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QRegularExpression::escape(QString::fromLatin1(linkBase)) +
                                    QStringLiteral("/[0-9A-Za-z]{5}")))
                 .match(QString::fromLatin1(link))
                 .hasMatch(),
             link.constData());
    // The code is whatever follows the base and '/', five characters by the pattern above.
    const QByteArray code = link.mid(linkBase.size() + 1);
    QCOMPARE(zbar(get(server.base() + "/qr/?clean=1&text=" + encoded(link)).body), link);
    // The link may name a host other than this server, so the code is requested here directly.
    const Reply followed = get(server.base() + '/' + code);
    QCOMPARE(followed.status, 301);
    QCOMPARE(followed.location, address);
}

void TestStandIn::linkHostRefused_data()
{
    QTest::addColumn<QString>("host");
    // Each value is malformed as a host: empty, with a scheme, a path or a user part, with a
    // space, with an empty label, or with a colon but no port.
    QTest::newRow("empty") << QString();
    QTest::newRow("scheme") << QStringLiteral("https://clck.ru");
    QTest::newRow("path") << QStringLiteral("clck.ru/x");
    QTest::newRow("user") << QStringLiteral("me@clck.ru");
    QTest::newRow("space") << QStringLiteral("clck .ru");
    QTest::newRow("empty label") << QStringLiteral("clck..ru");
    QTest::newRow("port without number") << QStringLiteral("clck.ru:");
}

// A value that would make links lead elsewhere than HOST/code stops the
// stand-in before it serves anything.
void TestStandIn::linkHostRefused()
{
    QFETCH(QString, host);
    StandIn server;
    // start fails because the child exits before announcing its variables.
    QVERIFY(!server.start({QStringLiteral("--http"), QStringLiteral("--link-host"), host}));
    QVERIFY(server.process().state() == QProcess::NotRunning ||
            server.process().waitForFinished(kTimeoutMs));
    QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
    // The refusal must be a normal exit with code 2, not a crash or a signal.
    QCOMPARE(server.process().exitCode(), 2);
}

void TestStandIn::rawProtocol_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("statusLines");
    QTest::addColumn<QByteArray>("logLine");

    // The first chunk ends between CR and LF and the second splits a header name, so the reader
    // must join lines across reads. The first request gets the forced shortening 404; the second
    // gets 200 and closes. The 0x01 in the User-Agent must be logged as \x01.
    QTest::newRow("pipelined, split mid-line")
        << QByteArrayList{"GET /--?url=a HTTP/1.1\r\nHost: x\r\nUser-Agent: r\x01w\r",
                          "\n\r\nGET /qr/?text=hi HTTP/1.1\r\nConn", "ection: close\r\n\r\n"}
        << QByteArrayList{"HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"}
        << QByteArray("GET /--?url=a UA=r\\x01w");
    // ESC and tab make a single-segment path, hence an unknown code and a 404, and they are logged
    // as \x1B and \x09.
    QTest::newRow("control characters in target")
        << QByteArrayList{"GET /a\x1b[2J\tb HTTP/1.1\r\nConnection: close\r\n\r\n"}
        << QByteArrayList{"HTTP/1.1 404 Not Found"} << QByteArray("GET /a\\x1B[2J\\x09b UA=");
    // There is no Connection header, so the server must close after the only answer, or the wait
    // for the close fails.
    QTest::newRow("HTTP/1.0 closes by default")
        << QByteArrayList{"GET /qr/?text=x HTTP/1.0\r\n\r\n"} << QByteArrayList{"HTTP/1.1 200 OK"}
        << QByteArray();
    // Lines ended by LF alone must parse like CRLF.
    QTest::newRow("bare LF line ends")
        << QByteArrayList{"GET /qr/?text=x HTTP/1.1\nConnection: close\n\n"}
        << QByteArrayList{"HTTP/1.1 200 OK"} << QByteArray();
    // The five bytes after the POST headers are "GET /", which must be skipped as the body rather
    // than parsed as a request; the POST gets 405 and the next GET 200.
    QTest::newRow("request body skipped")
        << QByteArrayList{"POST /qr/?text=x HTTP/1.1\r\nContent-Length: 5\r\n\r\nGET /",
                          "GET /qr/?text=x HTTP/1.1\r\nConnection: close\r\n\r\n"}
        << QByteArrayList{"HTTP/1.1 405 Method Not Allowed", "HTTP/1.1 200 OK"} << QByteArray();
    QTest::newRow("malformed request line")
        << QByteArrayList{"NONSENSE\r\n\r\n"} << QByteArrayList{"HTTP/1.1 400 Bad Request"}
        << QByteArray();

    // The 500 KiB line, sent in two writes, must be accepted and routed (404), while the 600 KiB
    // line in one write must be refused with 414.
    const QByteArray big(500 * 1024, 'a');
    QTest::newRow("500 KiB request line")
        << QByteArrayList{"GET /" + big.left(big.size() / 2),
                          big.mid(big.size() / 2) + " HTTP/1.1\r\nConnection: close\r\n\r\n"}
        << QByteArrayList{"HTTP/1.1 404 Not Found"} << QByteArray();
    QTest::newRow("600 KiB request line")
        << QByteArrayList{"GET /" + big + QByteArray(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n"}
        << QByteArrayList{"HTTP/1.1 414 URI Too Long"} << QByteArray();
}

// Every answer must carry Content-Length, and the stand-in must close the
// connection by itself after the last one.
void TestStandIn::rawProtocol()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, statusLines);
    QFETCH(QByteArray, logLine);

    QTcpSocket socket;
    // Talks raw HTTP to the plain server on the port taken from its announced URL.
    socket.connectToHost(QHostAddress::LocalHost, QUrl::fromEncoded(m_plain.base()).port());
    QVERIFY(socket.waitForConnected(kTimeoutMs));
    // Waits run the event loop so the stand-in's log pipe keeps draining too.
    for (const QByteArray &chunk : chunks) {
        socket.write(chunk);
        // Each chunk is fully handed to the kernel before the next is written.
        QVERIFY(QTest::qWaitFor([&] { return socket.bytesToWrite() == 0; }, kTimeoutMs));
        QTest::qWait(20); // lets the server see each chunk as its own read
    }
    // The server must close by itself: each row's last request asks to close, is HTTP/1.0 or is
    // rejected, and nothing more is sent.
    const bool closed = QTest::qWaitFor(
        [&] { return socket.state() != QAbstractSocket::ConnectedState; }, kTimeoutMs);
    // Everything is read after the close, so all of the row's responses are parsed together.
    const QByteArray received = socket.readAll();
    QVERIFY2(closed, "connection left open");

    QByteArrayList seen;
    for (QByteArray rest = received; !rest.isEmpty();) {
        // Each response is split at its blank line, its status line collected and its
        // Content-Length body skipped. Example: headEnd 60 and Content-Length 9 remove 60 + 4 + 9
        // = 73 bytes.
        const qsizetype headEnd = rest.indexOf("\r\n\r\n");
        QVERIFY2(headEnd > 0, rest.left(200).constData());
        // Header lines split on LF keep their CR, which trimmed() removes.
        const QByteArrayList head = rest.left(headEnd).split('\n');
        seen.append(head.first().trimmed());
        qint64 length = -1;
        for (const QByteArray &h : head) {
            // "content-length:" is 15 characters, so mid(15) is the value.
            if (h.toLower().startsWith("content-length:"))
                length = h.mid(15).trimmed().toLongLong();
        }
        // A response without Content-Length fails here.
        QVERIFY2(length >= 0, head.first().constData());
        rest.remove(0, headEnd + 4 + length);
    }
    QCOMPARE(seen, statusLines);
    // Rows that have a log line also check the server's escaped log output.
    if (!logLine.isEmpty())
        QVERIFY(m_plain.logged(logLine));
}

void TestStandIn::certificateVerdicts_data()
{
    QTest::addColumn<QByteArray>("certPem");
    QTest::addColumn<QByteArray>("keyPem");
    QTest::addColumn<int>("expectedError"); // QSslError::NoError: accepted

    const QStringList hosts{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
    // Two independent authorities: only the first is added to the trusted list, so leaves issued
    // by the second cannot be verified.
    const certgen::Identity authority = certgen::makeAuthority(QStringLiteral("Trusted test CA"));
    const certgen::Identity stranger = certgen::makeAuthority(QStringLiteral("Unknown test CA"));
    // Appended in the data function, which runs before certificateVerdicts, so get() trusts it.
    m_trusted.append(QSslCertificate::fromData(authority.certPem));

    const auto row = [](const char *name, const certgen::Identity &id, QSslError::SslError e) {
        QTest::newRow(name) << id.certPem << id.keyPem << int(e);
    };
    row("valid", certgen::makeLeaf(authority, hosts), QSslError::NoError);
    // Offsets are seconds from now: from -2 to -1 days is already expired, and from +1 to +2 days
    // is not yet valid.
    row("expired", certgen::makeLeaf(authority, hosts, -2 * 86400, -86400),
        QSslError::CertificateExpired);
    row("not yet valid", certgen::makeLeaf(authority, hosts, 86400, 2 * 86400),
        QSslError::CertificateNotYetValid);
    row("wrong host", certgen::makeLeaf(authority, {QStringLiteral("wrong.example")}),
        QSslError::HostNameMismatch);
    row("self-signed", certgen::makeSelfSigned(hosts), QSslError::SelfSignedCertificate);
    row("untrusted authority", certgen::makeLeaf(stranger, hosts),
        QSslError::UnableToGetLocalIssuerCertificate);
}

// certgen's material, served by the stand-in's --cert/--key, judged by Qt's
// own verification against the trusted authority.
void TestStandIn::certificateVerdicts()
{
    QFETCH(QByteArray, certPem);
    QFETCH(QByteArray, keyPem);
    QFETCH(int, expectedError);

    // The key must load as an EC key before it is served.
    QVERIFY(!QSslKey(keyPem, QSsl::Ec).isNull());
    const QString certPath = m_dir.filePath(QStringLiteral("leaf.pem"));
    const QString keyPath = m_dir.filePath(QStringLiteral("leaf.key"));
    // Truncate makes each row fully overwrite the previous row's files.
    for (const auto &[path, pem] : {std::pair{certPath, certPem}, std::pair{keyPath, keyPem}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(pem), pem.size());
    }
    StandIn server;
    // With --cert no authority is generated, so start expects only two variables.
    QVERIFY(server.start({QStringLiteral("--cert"), certPath, QStringLiteral("--key"), keyPath}));

    const Reply reply = get(server.base() + "/qr/?clean=1&text=x");
    if (expectedError == QSslError::NoError) {
        // sslErrors is compared as a whole, so any error at all fails the valid row.
        QCOMPARE(reply.sslErrors, QList<QSslError::SslError>{});
        QCOMPARE(reply.status, 200);
    } else {
        QCOMPARE(reply.error, QNetworkReply::SslHandshakeFailedError);
        // Verification may list several errors; the expected one must be among them, and the first
        // is printed on failure.
        QVERIFY2(reply.sslErrors.contains(QSslError::SslError(expectedError)),
                 QByteArray::number(reply.sslErrors.value(0)).constData());
    }
}

void TestStandIn::stopsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

// Also checks that the authority written to the default place goes away again.
void TestStandIn::stopsCleanly()
{
    QFETCH(int, signal);
    StandIn server;
    // No arguments: TLS with an authority generated in the default place, whose path is announced.
    QVERIFY(server.start({}));
    const QString ca = server.caPath();
    QVERIFY(QFile::exists(ca));
    // The signal is sent with ::kill rather than through QProcess, so SIGINT can be tested as well
    // as SIGTERM.
    QCOMPARE(::kill(pid_t(server.process().processId()), signal), 0);
    QVERIFY(server.process().waitForFinished(kTimeoutMs));
    QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
    // Both signals must end in a normal exit with code 0, after which the authority file must be
    // gone.
    QCOMPARE(server.process().exitCode(), 0);
    QVERIFY(!QFile::exists(ca));
}

// A QCoreApplication is enough for networking, processes and timers.
QTEST_GUILESS_MAIN(TestStandIn)
#include "test_standin.moc"
