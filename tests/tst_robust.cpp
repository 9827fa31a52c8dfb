// Hostile servers, bad input and long runs, played against the real window
// and client on the offscreen platform with real servers on loopback.
#include "errorbox.h"
#include "mainwindow.h"
#include "picturebox.h"
#include "shortener.h"
#include "testserver.h"
#include "windowfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

enum class Stage { Shorten, Qr };

enum class Hostile {
    HugeDeclared,
    HugeFast,
    HugeDribbled,
    NeverAnswers,
    ByteEverySecond,
    CloseMidHeaders,
    CloseMidBody,
    RedirectLoop,
    RedirectToFile,
    RedirectToFtp,
    RedirectToJavascript,
    RedirectToPlainHttp,
    PngBomb,
    PngTruncated,
    PngBadCrc,
    PngTextBomb,
    Png16BitHuge,
    EmptyBody,
    Html200,
    LinkWithControl,
    LinkWithBidi,
    LinkWithSpace,
    Interim102,
    Interim103,
    HugeReasonPhrase,
    HundredAndOneFields,
    OneHugeField,
    SetCookieFlood,
    ChunkSizeNotHex,
    ChunkSizeNegative,
    ChunkSizeHuge,
    ChunkedLinkCutShort,
    BigErrorPage,
    BigRedirectBody,
    Http10NotFound,
    StatusLowerCase,
    StatusTwoSpaces,
    StatusFourDigits,
    StatusCode600,
    StatusNoSpaceBeforeReason,
    StatusNoReason,
    StatusNoReasonWithSpace,
    StatusBrokenAfterInterim,
    NoStatusLine,
    LengthsDiffer,
    LengthListDiffers,
    LengthRepeated,
    LengthListRepeated,
    LengthNotANumber,
    LengthNegative,
    LengthEmpty,
    PartialContent,
    TlsCutWithoutLength,
    TlsClosedWithoutLength,
    TlsCutWithLength,
    RedirectWithCredentials,
    RedirectWithUserOnly,
    ResetAtRequest,
    ClosedWithoutAnswer,
};

constexpr qint64 GiB = 1024LL * 1024 * 1024;

// Kibibytes from /proc/self/status (tests only; the program reads no such thing).
qint64 statusField(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void resetPeakMemory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// Bytes the socket still holds; a TLS socket keeps encrypted ones apart.
qint64 pending(QTcpSocket *socket)
{
    const auto *tls = qobject_cast<QSslSocket *>(socket);
    return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

// Streams `total` bytes of body as fast as the peer reads them, or in slices
// on a timer, never holding more than a few slices, stopping when the peer
// goes away.
void stream(QTcpSocket *socket, qint64 total, std::chrono::milliseconds every, qint64 slice)
{
    auto sent = std::make_shared<qint64>(0);
    const QByteArray block(slice, 'A');
    auto pump = [socket, sent, total, block](bool once) {
        while (*sent < total && pending(socket) < 4 * block.size() &&
               socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(block);
            *sent += block.size();
            if (once)
                break;
        }
    };
    if (every == 0ms) {
        if (auto *tls = qobject_cast<QSslSocket *>(socket))
            QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket,
                             [pump] { pump(false); });
        else
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [pump] { pump(false); });
        pump(false);
    } else {
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [pump] { pump(true); });
        timer->start(every);
    }
}

// Sends the bytes, then ends the TCP connection with no TLS close_notify, as
// a cut on the path would.
void writeThenCut(QTcpSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    socket->flush();
    auto cut = [socket, done = std::make_shared<bool>(false)] {
        if (!*done && pending(socket) == 0) {
            *done = true;
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        }
    };
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket, cut);
    cut();
}

} // namespace

Q_DECLARE_METATYPE(Stage)
Q_DECLARE_METATYPE(Hostile)

class RobustTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void hostileServer_data();
    void hostileServer();
    void tlsFailures_data();
    void tlsFailures();
    void cookies_stayWithTheirHost();
    void badInput_reachesTheServerAsOneWellFormedLine_data();
    void badInput_reachesTheServerAsOneWellFormedLine();
    void thousandCommands_holdMemoryAndDescriptors();
    void oneFullCommand();
    void deceptiveLinks_areRefused_data();
    void deceptiveLinks_areRefused();

private:
    void makeForm(const QUrl &shortener = {}, const QUrl &qr = {});
    QString takeError();
    void respondNormally(const TestRequest &r, QTcpSocket *s);
    void playHostile(Hostile hostile, const TestRequest &r, QTcpSocket *s);
    void playHostileFraming(Hostile hostile, const TestRequest &r, QTcpSocket *s);
    // A good answer from a server that misbehaves in some other way.
    void respondGood(const TestRequest &r, QTcpSocket *s,
                     const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    template <typename T = QWidget> T *child(const char *name) { return m_fx.child<T>(name); }

    WindowFixture m_fx;
    QByteArray m_png;
    QByteArray m_png16BitHuge; // slow to make, so made once with the table
    std::atomic<int> m_links = 0;
    QByteArray m_goodPng; // what a hostile answer that must succeed sends
};

void RobustTest::init()
{
    m_png = makePng(QSize(87, 87));
    m_goodPng = makePng(QSize(77, 77));
    m_fx.shortener = [this](const TestRequest &r, QTcpSocket *s) { respondNormally(r, s); };
    m_fx.qr = m_fx.shortener;
    // The server runs beside the client, as a real one would: a flood then
    // fills the client's buffers instead of waiting for its event loop.
    m_fx.startServices(true, true);
    makeForm();
}

void RobustTest::makeForm(const QUrl &shortener, const QUrl &qr)
{
    m_fx.makeForm(shortener, qr);
}

void RobustTest::cleanup()
{
    m_fx.tearDown();
}

QString RobustTest::takeError()
{
    const auto box = m_fx.takeBox(0ms);
    return box ? box->text : QString();
}

void RobustTest::respondNormally(const TestRequest &r, QTcpSocket *s)
{
    if (r.path() == "/qr/")
        TestServer::respond(s, 200, "OK", m_png, {{"Content-Type", "image/png"}});
    else
        TestServer::respond(s, 200, "OK", "https://sho.rt/" + QByteArray::number(++m_links));
}

void RobustTest::playHostile(Hostile hostile, const TestRequest &r, QTcpSocket *s)
{
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Connection: close\r\n\r\n";
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const auto redirect = [&](const QByteArray &to) {
        TestServer::respond(s, 302, "Found", {}, {{"Location", to}});
    };
    switch (hostile) {
    case Hostile::HugeDeclared:
        s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(GiB) + "\r\n\r\n");
        stream(s, GiB, 0ms, 64 * 1024);
        break;
    case Hostile::HugeFast:
        s->write(chunked);
        stream(s, GiB, 0ms, 64 * 1024);
        break;
    case Hostile::HugeDribbled:
        s->write(chunked);
        stream(s, GiB, 2ms, 64 * 1024);
        break;
    case Hostile::NeverAnswers:
        break;
    case Hostile::ByteEverySecond: {
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        stream(s, 1000, 1000ms, 1);
        break;
    }
    case Hostile::CloseMidHeaders:
        s->write("HTTP/1.1 200 OK\r\nContent-Le");
        s->flush();
        s->disconnectFromHost();
        break;
    case Hostile::ResetAtRequest: {
        const linger now{1, 0};
        ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        s->abort();
        break;
    }
    case Hostile::ClosedWithoutAnswer:
        s->disconnectFromHost();
        break;
    case Hostile::CloseMidBody:
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhttps://sh");
        s->flush();
        s->disconnectFromHost();
        break;
    case Hostile::RedirectLoop:
        redirect(r.target);
        break;
    case Hostile::RedirectToFile:
        redirect("file:///etc/passwd");
        break;
    case Hostile::RedirectToFtp:
        redirect("ftp://127.0.0.1/x");
        break;
    case Hostile::RedirectToJavascript:
        redirect("javascript:alert(1)");
        break;
    case Hostile::RedirectToPlainHttp:
        redirect("http://127.0.0.1:" + QByteArray::number(m_fx.server()->port()) + r.target);
        break;
    case Hostile::PngBomb:
        TestServer::respond(s, 200, "OK", withDeclaredSize(m_png, 100000, 100000));
        break;
    case Hostile::PngTruncated:
        TestServer::respond(s, 200, "OK", m_png.left(m_png.size() * 2 / 3));
        break;
    case Hostile::PngBadCrc: {
        QByteArray png = m_png;
        const qsizetype data = png.indexOf("IDAT") + 8;
        png[data] = char(png[data] ^ 0x5a);
        TestServer::respond(s, 200, "OK", png);
        break;
    }
    case Hostile::PngTextBomb:
        TestServer::respond(s, 200, "OK", makeTextBombPng(m_goodPng));
        break;
    case Hostile::Png16BitHuge:
        TestServer::respond(s, 200, "OK", m_png16BitHuge);
        break;
    case Hostile::EmptyBody:
        TestServer::respond(s, 200, "OK", {});
        break;
    case Hostile::Html200:
        TestServer::respond(s, 200, "OK", "<!DOCTYPE html><html><body>Проверка</body></html>",
                            {{"Content-Type", "text/html; charset=utf-8"}});
        break;
    case Hostile::LinkWithControl:
        TestServer::respond(s, 200, "OK", "https://sho.rt/a\x1b[2Jb");
        break;
    case Hostile::LinkWithBidi:
        TestServer::respond(s, 200, "OK",
                            "https://sho.rt/\xe2\x80\xae"
                            "fdp.exe");
        break;
    case Hostile::LinkWithSpace:
        TestServer::respond(s, 200, "OK", "https://sho.rt/a b");
        break;
    case Hostile::Interim102:
    case Hostile::Interim103:
        // The final answer comes a while after the interim one, as from a
        // real server that is still working.
        s->write(hostile == Hostile::Interim102
                     ? QByteArray("HTTP/1.1 102 Processing\r\n\r\n")
                     : QByteArray("HTTP/1.1 103 Early Hints\r\n"
                                  "Link: </style.css>; rel=preload; as=style\r\n\r\n"));
        QTimer::singleShot(100ms, s, [this, r, s] { respondGood(r, s); });
        break;
    case Hostile::HugeReasonPhrase:
        s->write("HTTP/1.1 404 ");
        stream(s, 300 * 1024 * 1024, 0ms, 64 * 1024);
        break;
    case Hostile::HundredAndOneFields: {
        QList<std::pair<QByteArray, QByteArray>> fields;
        for (int i = 0; i < 101 - 2; ++i) // Content-Type and -Length make 101
            fields.append({"X-Field-" + QByteArray::number(i), "value"});
        respondGood(r, s, fields);
        break;
    }
    case Hostile::OneHugeField:
        respondGood(r, s, {{"X-Huge", QByteArray(128 * 1024, 'h')}});
        break;
    case Hostile::SetCookieFlood: {
        QList<std::pair<QByteArray, QByteArray>> cookies;
        for (int i = 0; i < 100; ++i)
            cookies.append({"Set-Cookie", "c" + QByteArray::number(i) + '=' +
                                              QByteArray(4000, 'v') + "; Path=/"});
        respondGood(r, s, cookies);
        break;
    }
    case Hostile::ChunkSizeNotHex:
        s->write(chunkedHead + "zz\r\nhttps://sho.rt/abc\r\n0\r\n\r\n");
        break;
    case Hostile::ChunkSizeNegative:
        s->write(chunkedHead + "-10\r\nhttps://sho.rt/abc\r\n0\r\n\r\n");
        break;
    case Hostile::ChunkSizeHuge:
        s->write(chunkedHead + "ffffffffffffffffffff\r\nhttps://sho.rt/abc\r\n0\r\n\r\n");
        break;
    case Hostile::ChunkedLinkCutShort:
        // Eighteen bytes: the link whole, then no valid chunk.
        s->write(chunkedHead + "12\r\nhttps://sho.rt/abc\r\nzz\r\n");
        break;
    case Hostile::BigErrorPage:
        TestServer::respond(s, 403, "Forbidden", "<html>" + QByteArray(100 * 1024, 'x'),
                            {{"Content-Type", "text/html"}});
        break;
    case Hostile::BigRedirectBody:
        if (r.target.contains("moved=1"))
            respondGood(r, s);
        else
            TestServer::respond(s, 302, "Found", "<html>" + QByteArray(100 * 1024, 'x'),
                                {{"Location", r.target + "&moved=1"}});
        break;
    case Hostile::Http10NotFound:
        s->write("HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
        s->disconnectFromHost();
        break;
    default:
        playHostileFraming(hostile, r, s);
        break;
    }
}

// Answers whose first line or length is wrong, or whose end is in doubt.
void RobustTest::playHostileFraming(Hostile hostile, const TestRequest &r, QTcpSocket *s)
{
    // The good answer, under the given status line and fields; "LENGTH"
    // stands for the body's size.
    const auto good = [&](const QByteArray &statusLine,
                          QByteArray fields = "Content-Length: LENGTH") -> QByteArray {
        const bool qr = r.path() == "/qr/";
        const QByteArray body = qr ? m_goodPng : "https://sho.rt/" + QByteArray::number(++m_links);
        fields.replace("LENGTH", QByteArray::number(body.size()));
        return statusLine + "\r\n" + fields + (fields.isEmpty() ? "" : "\r\n") +
               (qr ? "Content-Type: image/png\r\n" : "") + "\r\n" + body;
    };
    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray credentials = "https://user:secret@127.0.0.1:";
    switch (hostile) {
    case Hostile::StatusLowerCase:
        s->write(good("http/1.1 200 OK"));
        break;
    case Hostile::StatusTwoSpaces:
        s->write(good("HTTP/1.1  200 OK"));
        break;
    case Hostile::StatusFourDigits:
        s->write(good("HTTP/1.1 2000 OK"));
        break;
    case Hostile::StatusCode600:
        s->write(good("HTTP/1.1 600 OK"));
        break;
    case Hostile::StatusNoSpaceBeforeReason:
        s->write(good("HTTP/1.1 200OK"));
        break;
    case Hostile::StatusNoReason:
        s->write(good("HTTP/1.1 200"));
        break;
    case Hostile::StatusNoReasonWithSpace:
        s->write(good("HTTP/1.1 200 "));
        break;
    case Hostile::StatusBrokenAfterInterim:
        s->write("HTTP/1.1 103 Early Hints\r\n\r\n" + good("HTTP/1.1 200 O\x01K"));
        break;
    case Hostile::NoStatusLine:
        s->write("SSH-2.0-OpenSSH_9.2\r\n\r\n");
        break;
    case Hostile::LengthsDiffer:
        s->write(good(ok, "Content-Length: LENGTH\r\nContent-Length: 5"));
        break;
    case Hostile::LengthListDiffers:
        s->write(good(ok, "Content-Length: 5, LENGTH"));
        break;
    case Hostile::LengthRepeated:
        s->write(good(ok, "Content-Length: LENGTH\r\nContent-Length: LENGTH"));
        break;
    case Hostile::LengthListRepeated:
        s->write(good(ok, "Content-Length: LENGTH ,LENGTH,\tLENGTH"));
        break;
    case Hostile::LengthNotANumber:
        s->write(good(ok, "Content-Length: twelve"));
        break;
    case Hostile::LengthNegative:
        s->write(good(ok, "Content-Length: -LENGTH"));
        break;
    case Hostile::LengthEmpty:
        s->write(good(ok, "Content-Length:"));
        break;
    case Hostile::PartialContent:
        s->write(good("HTTP/1.1 206 Partial Content",
                      "Content-Range: bytes 0-9/LENGTH\r\nContent-Length: LENGTH"));
        break;
    case Hostile::TlsCutWithoutLength:
        writeThenCut(s, good(ok, "Connection: close"));
        break;
    case Hostile::TlsClosedWithoutLength:
        s->write(good(ok, "Connection: close"));
        s->disconnectFromHost();
        break;
    case Hostile::TlsCutWithLength:
        writeThenCut(s, good(ok));
        break;
    case Hostile::RedirectWithCredentials:
    case Hostile::RedirectWithUserOnly: {
        QByteArray to = credentials + QByteArray::number(m_fx.server()->port()) + r.target;
        if (hostile == Hostile::RedirectWithUserOnly)
            to.replace(":secret", "");
        if (r.header("Authorization").isEmpty())
            TestServer::respond(s, 302, "Found", {}, {{"Location", to}});
        else
            respondGood(r, s); // the credentials went out; the row fails on success
        break;
    }
    default:
        QFAIL("no such case");
    }
}

void RobustTest::respondGood(const TestRequest &r, QTcpSocket *s,
                             const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    if (r.path() == "/qr/")
        TestServer::respond(
            s, 200, "OK", m_goodPng,
            QList<std::pair<QByteArray, QByteArray>>{{"Content-Type", "image/png"}} + headers);
    else
        TestServer::respond(s, 200, "OK", "https://sho.rt/" + QByteArray::number(++m_links),
                            headers);
}

void RobustTest::hostileServer_data()
{
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<Hostile>("hostile");
    // None: the command succeeds all the same, with the good link and
    // picture; EmptyAnswer: it ends quietly; anything else: that error box.
    QTest::addColumn<Failure::Kind>("kind");
    // Part of the engine's own message, where it has one.
    QTest::addColumn<QString>("detail");
    // The whole request's time limit: short only where the row expects it
    // to strike, so a slow sanitizer build never trips it elsewhere.
    QTest::addColumn<int>("limitMs");

    using Kind = Failure::Kind;
    const auto rows = [](Stage stage) {
        return [stage](const char *name, Hostile h, Kind kind, const QString &detail = {}) {
            const char *prefix = stage == Stage::Shorten ? "link: " : "picture: ";
            const int limitMs =
                kind == Kind::TimeLimit || kind == Kind::AnswerUnfinished ? 1500 : 60000;
            QTest::newRow(QByteArray(QByteArray(prefix) + name).constData())
                << stage << h << kind << detail << limitMs;
        };
    };
    for (const Stage stage : {Stage::Shorten, Stage::Qr}) {
        const auto row = rows(stage);
        const bool link = stage == Stage::Shorten;
        row("1 GiB declared", Hostile::HugeDeclared, Kind::BodyTooLarge);
        row("1 GiB fast", Hostile::HugeFast, Kind::BodyTooLarge);
        row("1 GiB dribbled", Hostile::HugeDribbled, Kind::BodyTooLarge);
        row("never answers", Hostile::NeverAnswers, Kind::TimeLimit);
        row("a byte a second", Hostile::ByteEverySecond, Kind::AnswerUnfinished);
        row("closes mid-headers", Hostile::CloseMidHeaders, Kind::HeadersCutShort);
        row("closes mid-body", Hostile::CloseMidBody, Kind::AnswerCutShort,
            QStringLiteral("closed"));
        row("resets the connection at the request", Hostile::ResetAtRequest, Kind::ConnectionLost,
            QStringLiteral("reset"));
        row("closes without an answer", Hostile::ClosedWithoutAnswer, Kind::NoAnswer);
        // Fifteen redirects end with empty content: no link, so nothing to
        // say; for the picture, empty content is no PNG.
        row("redirect loop", Hostile::RedirectLoop, link ? Kind::EmptyAnswer : Kind::PictureEmpty);
        row("redirect to file:", Hostile::RedirectToFile, Kind::RedirectTarget);
        row("redirect to ftp:", Hostile::RedirectToFtp, Kind::RedirectTarget);
        row("redirect to javascript:", Hostile::RedirectToJavascript, Kind::RedirectTarget);
        row("https redirected to http", Hostile::RedirectToPlainHttp, Kind::RedirectToPlainHttp);
        row("empty body", Hostile::EmptyBody, link ? Kind::EmptyAnswer : Kind::PictureEmpty);
        row("HTML page with 200", Hostile::Html200, link ? Kind::NotALink : Kind::PictureNotPng);

        // What a server's HTTP may do wrong, or do right in an unusual way;
        // the engine must answer each at once, never with the time limit.
        row("102 Processing, then the answer", Hostile::Interim102, Kind::None);
        row("103 Early Hints, then the answer", Hostile::Interim103, Kind::None);
        row("300 MB reason phrase", Hostile::HugeReasonPhrase, Kind::HeadersTooLarge);
        row("101 header fields", Hostile::HundredAndOneFields, Kind::None);
        row("one 128 KiB header field", Hostile::OneHugeField, Kind::HeadersTooLarge);
        row("400 KB of Set-Cookie", Hostile::SetCookieFlood, Kind::HeadersTooLarge);
        const QString badChunk = QStringLiteral("chunked");
        row("chunk size zz", Hostile::ChunkSizeNotHex, Kind::BadChunk, badChunk);
        row("chunk size -10", Hostile::ChunkSizeNegative, Kind::BadChunk, badChunk);
        row("chunk size past 64 bits", Hostile::ChunkSizeHuge, Kind::BadChunk, badChunk);
        row("a whole link, then a broken chunk", Hostile::ChunkedLinkCutShort, Kind::BadChunk,
            badChunk);
        row("403 with a 100 KB page", Hostile::BigErrorPage, Kind::Status,
            QStringLiteral("HTTP/1.1 403 Forbidden"));
        row("302 with a 100 KB body", Hostile::BigRedirectBody, Kind::None);
        row("HTTP/1.0 404", Hostile::Http10NotFound, Kind::Status,
            QStringLiteral("HTTP/1.0 404 Not Found"));

        // The status line is read as written, and a success is never an error.
        row("status line in lower case", Hostile::StatusLowerCase, Kind::BadStatusLine);
        row("two spaces before the code", Hostile::StatusTwoSpaces, Kind::BadStatusLine);
        row("four-digit code", Hostile::StatusFourDigits, Kind::BadStatusLine);
        row("code 600", Hostile::StatusCode600, Kind::BadStatusLine);
        row("no space before the reason", Hostile::StatusNoSpaceBeforeReason, Kind::BadStatusLine);
        row("no reason", Hostile::StatusNoReason, Kind::None);
        row("no reason after the space", Hostile::StatusNoReasonWithSpace, Kind::None);
        row("control character after an interim answer", Hostile::StatusBrokenAfterInterim,
            Kind::BadStatusLine);
        row("no status line at all", Hostile::NoStatusLine, Kind::BadStatusLine);

        // A body is taken only when where it ends is certain.
        row("two lengths that differ", Hostile::LengthsDiffer, Kind::DuplicateField);
        row("a list of lengths that differ", Hostile::LengthListDiffers, Kind::BadLength);
        row("the same length twice", Hostile::LengthRepeated, Kind::DuplicateField);
        row("a list of one length", Hostile::LengthListRepeated, Kind::None);
        // libcurl refuses these lines before the client sees them.
        row("length not a number", Hostile::LengthNotANumber, Kind::BadHeaderLine);
        row("negative length", Hostile::LengthNegative, Kind::BadHeaderLine);
        row("empty length", Hostile::LengthEmpty, Kind::BadHeaderLine);
        row("206 Partial Content", Hostile::PartialContent, Kind::PartialAnswer);
        row("no length, cut without TLS close", Hostile::TlsCutWithoutLength, Kind::AnswerCutShort);
        row("no length, TLS closed", Hostile::TlsClosedWithoutLength, Kind::None);
        row("length, then cut without TLS close", Hostile::TlsCutWithLength, Kind::None);

        row("redirect with user and password", Hostile::RedirectWithCredentials,
            Kind::RedirectWithCredentials);
        row("redirect with a user name", Hostile::RedirectWithUserOnly,
            Kind::RedirectWithCredentials);
    }
    const auto qrRow = rows(Stage::Qr);
    qrRow("PNG declaring 100000 x 100000", Hostile::PngBomb, Kind::PictureTooLarge);
    qrRow("truncated PNG", Hostile::PngTruncated, Kind::PictureTruncated);
    qrRow("PNG with a bad CRC", Hostile::PngBadCrc, Kind::PictureBadCrc, QStringLiteral("IDAT"));
    // A valid picture whose text would take gigabytes: shown, without its text.
    qrRow("PNG with 200 zTXt chunks of 7.9 MB", Hostile::PngTextBomb, Kind::None);
    m_png16BitHuge = makePng16(QSize(4096, 4096));
    qrRow("16-bit PNG of 4096 x 4096", Hostile::Png16BitHuge, Kind::PictureTooManyBytes);
    const auto linkRow = rows(Stage::Shorten);
    linkRow("control characters", Hostile::LinkWithControl, Kind::NotALink);
    linkRow("bidi override", Hostile::LinkWithBidi, Kind::NotALink);
    linkRow("space inside", Hostile::LinkWithSpace, Kind::NotALink);
}

void RobustTest::hostileServer()
{
    QFETCH(Stage, stage);
    QFETCH(Hostile, hostile);
    QFETCH(Failure::Kind, kind);
    QFETCH(QString, detail);
    QFETCH(int, limitMs);

    // A first, good command leaves a QR picture that must survive.
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/first")));
    const QImage before = child<PictureBox>("Image1")->picture();
    const QRect beforeGeometry = child("Image1")->geometry();
    const QString firstLink = child<QLineEdit>("bsSkinEdit2")->text();
    QVERIFY(!firstLink.isEmpty());

    auto &target = stage == Stage::Shorten ? m_fx.shortener : m_fx.qr;
    target = [this, hostile](const TestRequest &r, QTcpSocket *s) { playHostile(hostile, r, s); };

    const qint64 rssBefore = statusField("VmRSS:");
    resetPeakMemory();
    const bool flood = hostile == Hostile::HugeFast || hostile == Hostile::HugeDeclared;
    m_fx.job()->setTimeLimit(std::chrono::milliseconds(limitMs));
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/second"), 15s, flood ? 500ms : 0ms));
    m_fx.job()->setTimeLimit(Shortener::DefaultTimeLimit);
    const qint64 peakGrowthKiB = statusField("VmHWM:") - rssBefore;

    const QString error = takeError();
    const QList<Failure> failures = m_fx.takeFailures();
    const QString link = child<QLineEdit>("bsSkinEdit2")->text();
    if (kind == Failure::Kind::None) {
        QCOMPARE(failures.size(), 0);
        QCOMPARE(error, QString());
        QCOMPARE(link, QStringLiteral("https://sho.rt/") + QString::number(m_links));
        QCOMPARE(child<PictureBox>("Image1")->picture().size(),
                 stage == Stage::Qr ? QSize(77, 77) : QSize(87, 87));
    } else {
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().kind, kind);
        QVERIFY2(failures.first().detail.contains(detail), qPrintable(failures.first().detail));
        // The box says what the table says, or nothing for an empty answer.
        QCOMPARE(error, kind == Failure::Kind::EmptyAnswer
                            ? QString()
                            : errorBoxText({failureText(failures.first())}));
        if (stage == Stage::Shorten) {
            QCOMPARE(link, QString());
        } else {
            QVERIFY(link.startsWith(QStringLiteral("https://sho.rt/")));
            QVERIFY(link != firstLink);
        }
        QCOMPARE(child("Image1")->geometry(), beforeGeometry);
        QCOMPARE(child<PictureBox>("Image1")->picture(), before);
    }
#if defined(__SANITIZE_ADDRESS__)
    // Redzones and the quarantine of freed blocks inflate every figure; the
    // plain build holds the bound.
    Q_UNUSED(peakGrowthKiB);
#else
    // What reaches the picture check is at most 8 MiB on the wire and 16 MiB
    // decoded.
    const bool pictureCheck = hostile == Hostile::PngBomb || hostile == Hostile::PngTruncated ||
                              hostile == Hostile::PngBadCrc || hostile == Hostile::PngTextBomb ||
                              hostile == Hostile::Png16BitHuge;
    const qint64 peakBoundKiB = (pictureCheck ? 40 : 100) * 1024;
    QVERIFY2(peakGrowthKiB < peakBoundKiB, qPrintable(QString::number(peakGrowthKiB)));
#endif

    // The window is ready for the next command.
    target = [this](const TestRequest &r, QTcpSocket *s) { respondNormally(r, s); };
    m_png = makePng(QSize(93, 93));
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/third")));
    QCOMPARE(takeError(), QString());
    // Its own link: nothing of the hostile answer was left on a connection.
    QCOMPARE(child<QLineEdit>("bsSkinEdit2")->text(),
             QStringLiteral("https://sho.rt/") + QString::number(m_links));
    QCOMPARE(child("Image1")->size(), QSize(93, 93));
}

void RobustTest::tlsFailures_data()
{
    TestPki::addBadServerRows();
}

void RobustTest::tlsFailures()
{
    QFETCH(TestPki::Bad, bad);
    QFETCH(Failure::Kind, kind);
    const certgen::Identity identity = TestPki::instance().badServer(bad);
    TestServer refused([this](const TestRequest &r, QTcpSocket *s) { respondNormally(r, s); },
                       identity);

    // Shortening against the bad server; then the QR service behind it.
    for (const bool qrOnly : {false, true}) {
        makeForm(qrOnly ? m_fx.server()->baseUrl() : refused.baseUrl(), refused.baseUrl());
        QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
        const QString error = takeError();
        const QList<Failure> failures = m_fx.takeFailures();
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().kind, kind);
        // The table's Russian sentence, the engine's words after it.
        QCOMPARE(error, errorBoxText({failureText(failures.first())}));
        QVERIFY2(error.startsWith(failureText(Failure(kind))), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("SSL")), qPrintable(error));
        QCOMPARE(child<QLineEdit>("bsSkinEdit2")->text().isEmpty(), !qrOnly);
        QCOMPARE(child<PictureBox>("Image1")->picture().size(), QSize(256, 256));
    }
    QVERIFY(refused.requests().isEmpty());
}

void RobustTest::cookies_stayWithTheirHost()
{
    // The shortener sets a cookie for itself and one for a foreign domain;
    // the QR service, on another host name, must see neither.
    m_fx.shortener = [this](const TestRequest &r, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK", "https://sho.rt/" + QByteArray::number(++m_links),
                            {{"Set-Cookie", "sid=1; Path=/"},
                             {"Set-Cookie", "evil=1; Domain=localhost; Path=/"},
                             {"Set-Cookie", "wide=1; Domain=.rt; Path=/"}});
        Q_UNUSED(r);
    };
    QUrl qrBase = m_fx.server()->baseUrl();
    qrBase.setHost(QStringLiteral("localhost"));
    makeForm(m_fx.server()->baseUrl(), qrBase);
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/a")));
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/b")));
    QCOMPARE(takeError(), QString());
    QList<QByteArray> toShortener, toQr;
    for (const TestRequest &r : m_fx.server()->requests())
        (r.path() == "/--" ? toShortener : toQr).append(r.header("Cookie"));
    QCOMPARE(toShortener, (QList<QByteArray>{QByteArray(), QByteArray("sid=1")}));
    QCOMPARE(toQr, (QList<QByteArray>{QByteArray(), QByteArray()}));
}

void RobustTest::badInput_reachesTheServerAsOneWellFormedLine_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("sent"); // null: refused with a warning, nothing sent
    // Past the 32767 characters a line edit takes by default, where an emoji
    // straddles the old limit; the request stays within its own.
    QString longest = QStringLiteral("https://example.com/");
    while (longest.size() < 32766)
        longest += QChar(char16_t(u'a' + longest.size() % 26));
    for (int i = 0; i < 500; ++i)
        longest += QStringLiteral("😀");
    longest += QString(20000, QLatin1Char('z'));
    QTest::newRow("pasted past 32767 characters") << longest << true << longest;
    QTest::newRow("only spaces") << QStringLiteral("    ") << false << QString();
    // White space around an address, as chats and documents give it.
    QTest::newRow("pasted with spaces, tab and line break around")
        << QStringLiteral("  \thttps://example.com/a b\r\n") << true
        << QStringLiteral("https://example.com/a b");
    QTest::newRow("no-break spaces around") << QStringLiteral("\u00a0https://example.com/x\u2003")
                                            << false << QStringLiteral("https://example.com/x");
    QTest::newRow("pasted CR/LF inside")
        << QStringLiteral("http://a.b/x\r\nHost: evil\r\n\r\nGET / HTTP/1.1") << true << QString();
    QTest::newRow("NUL and controls")
        << (QStringLiteral("http://a.b/") + QChar(0) + QStringLiteral("\x01\x7f")) << false
        << QString();
    QTest::newRow("tab inside") << QStringLiteral("http://a.b/x\ty") << false << QString();
    // What nobody sees: dropped around, refused inside.
    QTest::newRow("bidi") << QStringLiteral("http://a.b/\u202Eexe.txt\u2066") << false << QString();
    QTest::newRow("invisible characters around")
        << QStringLiteral("\u200bhttps://example.com/x\ufeff\u2060") << true
        << QStringLiteral("https://example.com/x");
    QTest::newRow("zero-width space inside")
        << QStringLiteral("https://example.com/a\u200bb") << true << QString();
    QTest::newRow("line separator inside")
        << QStringLiteral("https://example.com/a\u2028b") << true << QString();
    // The service would choose the scheme.
    QTest::newRow("no scheme") << QStringLiteral("example.com/a") << false << QString();
    QTest::newRow("cyrillic and others")
        << QStringLiteral("https://пример.рф/путь?q=日本語&e=😀#frag") << true
        << QStringLiteral("https://пример.рф/путь?q=日本語&e=😀#frag");
}

void RobustTest::badInput_reachesTheServerAsOneWellFormedLine()
{
    QFETCH(QString, input);
    QFETCH(bool, paste);
    QFETCH(QString, sent);
    auto *field = child<QLineEdit>("bsSkinEdit1");
    QSignalSpy finished(m_fx.form(), &MainWindow::commandFinished);
    if (paste) {
        QGuiApplication::clipboard()->setText(input);
        field->clear();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    } else {
        field->setText(input);
    }
    // The field holds what the user gave it.
    QCOMPARE(field->text(), input);
    QTest::keyClick(field, Qt::Key_Return);
    if (sent.isNull()) {
        // Refused before anything is sent, the address left as it was.
        const auto box = m_fx.takeBox();
        QVERIFY(box);
        QVERIFY2(box->text.startsWith(QStringLiteral("Адрес содержит")) ||
                     box->text.startsWith(QStringLiteral("Адрес должен начинаться")) ||
                     box->text.startsWith(QStringLiteral("Введите адрес")),
                 qPrintable(box->text));
        QCOMPARE(field->text(), input);
        QVERIFY(m_fx.server()->requests().isEmpty());
        return;
    }
    QVERIFY(finished.wait(20000));
    QCOMPARE(takeError(), QString());
    // What was sent is what the field shows now.
    QCOMPARE(field->text(), sent);

    const TestRequest request = m_fx.server()->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
    const QByteArray requestLine = request.head.left(request.head.indexOf("\r\n"));
    for (const char c : requestLine)
        QVERIFY(c > 0x20 || c == ' ');
    QCOMPARE(requestLine.count(' '), 2);
    QVERIFY(request.header("Host").startsWith("127.0.0.1:"));
    QCOMPARE(request.headers.size(), request.head.count("\r\n") - 2);
    QCOMPARE(QString::fromUtf8(request.queryValue("url").value_or("<missing>")), sent);
    QCOMPARE(m_fx.server()->requests().size(), 2);
}

void RobustTest::thousandCommands_holdMemoryAndDescriptors()
{
    const auto command = [this](int i) {
        return m_fx.runCommand(QStringLiteral("http://example.com/") + QString::number(i));
    };
    m_fx.server()->setKeepRequests(false);
    for (int i = 0; i < 100; ++i)
        QVERIFY(command(i));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 rss = statusField("VmRSS:");
    const int descriptors = openDescriptors();
    for (int i = 100; i < 1000; ++i)
        QVERIFY(command(i));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(takeError(), QString());
    QCOMPARE(m_fx.server()->requestCount(), 2000);

    const qint64 growthKiB = statusField("VmRSS:") - rss;
    qInfo("resident growth over 900 commands: %lld KiB, descriptors %d -> %d", growthKiB,
          descriptors, openDescriptors());
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in quarantine; resident size says
    // nothing there. LeakSanitizer checks the same ground at exit.
    Q_UNUSED(growthKiB);
#else
    QVERIFY2(growthKiB < 4 * 1024, qPrintable(QString::number(growthKiB)));
#endif
    QVERIFY(openDescriptors() <= descriptors + 2);
    QCOMPARE(m_fx.job()->openConnections(), 0);
}

// Run alone under valgrind by CTest: one whole command, then the window closes.
void RobustTest::oneFullCommand()
{
    // valgrind is slow; the short limit of the other cases would cut it off.
    m_fx.job()->setTimeLimit(Shortener::DefaultTimeLimit);
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/"), 120s));
    QCOMPARE(takeError(), QString());
    QCOMPARE(child("Image1")->size(), QSize(87, 87));
}

void RobustTest::deceptiveLinks_areRefused_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("user information") << QByteArray("https://sho.rt@evil.test/3Abc");
    QTest::newRow("look-alike slash in the host") << QByteArray("https://sho.rt\u2215evil.test/x");
    QTest::newRow("mixed-script host") << QByteArray("https://\u0455ho.rt/3Abc");
    QTest::newRow("IPv4 as a hexadecimal number") << QByteArray("http://0x7f.1/3Abc");
    QTest::newRow("Hangul filler") << QByteArray("https://sho.rt/3Abc\u3164");
    QTest::newRow("combining grapheme joiner") << QByteArray("https://sho.rt/3A\u034fbc");
    QTest::newRow("escaped dot-dot segment") << QByteArray("https://sho.rt/3Abc/%2e%2e/evil");
}

void RobustTest::deceptiveLinks_areRefused()
{
    QFETCH(QByteArray, body);
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/first")));
    const QImage before = child<PictureBox>("Image1")->picture();
    QVERIFY(!child<QLineEdit>("bsSkinEdit2")->text().isEmpty());
    const int qrRequests = m_fx.requestsTo("/qr/");
    m_fx.takeFailures();

    m_fx.shortener = [body](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK", body, {{"Content-Type", "text/plain; charset=utf-8"}});
    };
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/second")));
    const QList<Failure> failures = m_fx.takeFailures();
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().kind, Failure::Kind::DeceptiveLink);
    QCOMPARE(takeError(), errorBoxText({failureText(failures.first())}));
    QCOMPARE(child<QLineEdit>("bsSkinEdit2")->text(), QString());
    QCOMPARE(child<PictureBox>("Image1")->picture(), before);
    QCOMPARE(m_fx.requestsTo("/qr/"), qrRequests);
}

QTEST_MAIN(RobustTest)
#include "tst_robust.moc"
