// The HTTP client against real servers on loopback, mostly over TLS with an
// authority made for the test. Its rules have tables of their own beside it.
#include "cookiebounds.h"
#include "httpclient.h"
#include "services.h"
#include "testserver.h"

#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

// For rows about the connection made ahead of a request.
#define SKIP_UNLESS_WARM_UP_IS_AVAILABLE()                                                         \
    do {                                                                                           \
        if (!HttpClient::warmUpAvailable())                                                        \
            QSKIP("no warm-up here: libcurl before 8.0 cannot take a connected socket on "         \
                  "Windows");                                                                      \
    } while (false)

namespace {

#ifdef Q_OS_WIN
using Descriptor = SOCKET;
using AddressLength = int;
constexpr int ShutSending = SD_SEND;
void closeDescriptor(Descriptor fd)
{
    ::closesocket(fd);
}
#else
using Descriptor = int;
using AddressLength = socklen_t;
constexpr int ShutSending = SHUT_WR;
void closeDescriptor(Descriptor fd)
{
    ::close(fd);
}
#endif

// Closing the socket then sends a reset rather than a FIN.
void resetOnClose(const QTcpSocket *socket)
{
    const linger now{1, 0};
    ::setsockopt(Descriptor(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char *>(&now), sizeof now);
}

// TCP's end of sending, with no TLS close before it.
void shutDownSending(const QTcpSocket *socket)
{
    ::shutdown(Descriptor(socket->socketDescriptor()), ShutSending);
}

// A loopback port just given up: nothing listens there.
quint16 portJustGivenUp()
{
    const Descriptor fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressLength length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    closeDescriptor(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

} // namespace

class HttpClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sendsTheBrowserHeadersOverHttp11();
    void queryValueReachesTheServerWhole();
    void redirects_followedUpTo14_15thYieldsEmptyContent();
    void redirects_relativeAndAcrossHosts();
    void statusErrors_data();
    void statusErrors();
    void badRedirectTargets_data();
    void badRedirectTargets();
    void redirects_reportedWhenAsked_data();
    void redirects_reportedWhenAsked();
    void cookies_returnOnlyToTheirHost();
    void tls_untrustedOrWrongCertificatesFail_data();
    void tls_untrustedOrWrongCertificatesFail();
    void engineFailures_areNamedInRussian_data();
    void engineFailures_areNamedInRussian();
    void refusedSetting_failsTheRequest();
    void silentServer_endsAtTheTimeLimit_data();
    void silentServer_endsAtTheTimeLimit();
    void oversizedBody_isRefused_data();
    void oversizedBody_isRefused();
    void keepsTheConnectionBetweenRequests_data();
    void keepsTheConnectionBetweenRequests();
    void failedRequest_neverLeavesItsConnectionForTheNext_data();
    void failedRequest_neverLeavesItsConnectionForTheNext();
    void proxyVariables_areIgnored();
    void cookies_areCappedLikeABrowsers();
    void overlongRequestAddress_isRefusedBeforeSending();
    void answerFraming_data();
    void answerFraming();
    void closeNotify_countsOnlyOnTheAnswersOwnConnection_data();
    void closeNotify_countsOnlyOnTheAnswersOwnConnection();
    void redirects_sendOnlyTheBrowserFieldsAcrossHosts();
    void warmSocketClosedByTheServer_isReplacedOnce_data();
    void warmSocketClosedByTheServer_isReplacedOnce();
    void warmUp_lookupThatLostItsWarmUp_isDropped_data();
    void warmUp_lookupThatLostItsWarmUp_isDropped();
    void warmUp_twoClientsByName_eachGetsItsOwn();
    void connectThatNeverCompletes_leavesNoSocketCounted_data();
    void connectThatNeverCompletes_leavesNoSocketCounted();

private:
    HttpClient::Result run(HttpClient &client, const QUrl &url, qint64 maxBody = 1 << 20);
    void trust(HttpClient &client) { client.setExtraCaFile(TestPki::instance().authorityFile()); }
    static std::optional<certgen::Identity> tls() { return TestServer::tlsWherePossible(); }
};

HttpClient::Result HttpClientTest::run(HttpClient &client, const QUrl &url, qint64 maxBody)
{
    std::optional<HttpClient::Result> result;
    client.get(url, maxBody, [&](const HttpClient::Result &r) { result = r; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 20000)) {
        HttpClient::Result late;
        late.failure = Failure(Failure::Kind::Network, QStringLiteral("test: no answer in time"));
        return late;
    }
    return *result;
}

static QUrl at(const TestServer &server, const char *pathAndQuery)
{
    return QUrl::fromEncoded(server.baseUrl().toEncoded() + pathAndQuery);
}

// The same server by its other name: another host to the client.
static QUrl atOtherName(const TestServer &server, const char *pathAndQuery)
{
    QUrl base = server.baseUrl();
    base.setHost(otherLoopbackName());
    return QUrl::fromEncoded(base.toEncoded() + pathAndQuery);
}

void HttpClientTest::sendsTheBrowserHeadersOverHttp11()
{
    TestServer server(
        [](const TestRequest &, QTcpSocket *s) { TestServer::respond(s, 200, "OK", "body"); },
        tls());
    HttpClient client;
    trust(client);
    client.setUserAgent("Agent/1.0");
    const auto result = run(client, at(server, "/--?url=x"));
    QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
    QCOMPARE(result.body, QByteArray("body"));
    QCOMPARE(server.requests().size(), 1);
    const TestRequest request = server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
    QCOMPARE(request.target, QByteArray("/--?url=x"));
    QCOMPARE(request.header("Accept"),
             QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Agent/1.0"));
    QCOMPARE(request.header("Host"), server.baseUrl().authority().toUtf8());
    // Compressed answers would slip past the size limit.
    QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    QCOMPARE(request.header("Connection"), QByteArray("keep-alive"));
    // Nothing else: an engine's extras would set us apart from a browser.
    QStringList names;
    for (const auto &[name, value] : request.headers)
        names.append(QString::fromLatin1(name).toLower());
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("accept"), QStringLiteral("accept-encoding"),
                                 QStringLiteral("connection"), QStringLiteral("host"),
                                 QStringLiteral("user-agent")}));
}

void HttpClientTest::queryValueReachesTheServerWhole()
{
    TestServer server(
        [](const TestRequest &, QTcpSocket *s) { TestServer::respond(s, 200, "OK", "x"); }, tls());
    HttpClient client;
    trust(client);
    const QString address =
        QStringLiteral("https://example.com/a?b=1&c=2+3%41 #frag&x=пример\r\nX-Injected: 1");
    const auto result = run(client, services::shortenUrl(server.baseUrl(), address));
    QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
    const TestRequest request = server.requests().first();
    QCOMPARE(QString::fromUtf8(request.queryValue("url").value_or("<none>")), address);
    QVERIFY(request.header("X-Injected").isEmpty());
    QCOMPARE(request.head.count("\r\n"), request.headers.size() + 2);
}

void HttpClientTest::redirects_followedUpTo14_15thYieldsEmptyContent()
{
    // /chain/N redirects N more times, then answers.
    TestServer server(
        [](const TestRequest &r, QTcpSocket *s) {
            const int left = r.path().mid(7).toInt();
            if (left > 0)
                TestServer::respond(s, 302, "Found", "moved",
                                    {{"Location", "/chain/" + QByteArray::number(left - 1)}});
            else
                TestServer::respond(s, 200, "OK", "arrived");
        },
        tls());
    HttpClient client;
    trust(client);

    auto result = run(client, at(server, "/chain/14"));
    QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
    QCOMPARE(result.body, QByteArray("arrived"));
    QCOMPARE(server.requests().size(), 15);

    result = run(client, at(server, "/chain/15"));
    QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
    QVERIFY(result.body.isEmpty());
    // The 15th redirect is not followed.
    QCOMPARE(server.requests().size(), 15 + 15);

    // A loop ends the same way.
    TestServer loop([](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 301, "Moved Permanently", {}, {{"Location", "/again"}});
    });
    result = run(client, at(loop, "/start"));
    QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
    QVERIFY(result.body.isEmpty());
    QCOMPARE(loop.requests().size(), 15);
}

void HttpClientTest::redirects_relativeAndAcrossHosts()
{
    TestServer target([](const TestRequest &r, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK", "target saw " + r.target);
    });
    TestServer origin([&](const TestRequest &r, QTcpSocket *s) {
        if (r.path() == "/dir/first")
            TestServer::respond(s, 307, "Temporary Redirect", {}, {{"Location", "second?a=1"}});
        else
            TestServer::respond(s, 303, "See Other", {},
                                {{"Location", at(target, "/end?b=2").toEncoded()}});
    });
    HttpClient client;
    const auto result = run(client, at(origin, "/dir/first"));
    QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
    QCOMPARE(result.body, QByteArray("target saw /end?b=2"));
    QCOMPARE(origin.requests().size(), 2);
    QCOMPARE(origin.requests().at(1).target, QByteArray("/dir/second?a=1"));
}

void HttpClientTest::statusErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QList<std::pair<QByteArray, QByteArray>>>("headers");
    QTest::addColumn<QString>("message");
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    QTest::newRow("404") << 404 << QByteArray("Not Found") << Headers{}
                         << QStringLiteral("HTTP/1.1 404 Not Found");
    QTest::newRow("500") << 500 << QByteArray("Internal Server Error") << Headers{}
                         << QStringLiteral("HTTP/1.1 500 Internal Server Error");
    QTest::newRow("304 even with Location")
        << 304 << QByteArray("Not Modified") << Headers{{"Location", "/x"}}
        << QStringLiteral("HTTP/1.1 304 Not Modified");
    QTest::newRow("302 without Location")
        << 302 << QByteArray("Found") << Headers{} << QStringLiteral("HTTP/1.1 302 Found");
    QTest::newRow("401 asks for credentials")
        << 401 << QByteArray("Unauthorized") << Headers{{"WWW-Authenticate", "Basic realm=\"x\""}}
        << QStringLiteral("HTTP/1.1 401 Unauthorized");
}

void HttpClientTest::statusErrors()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    QFETCH(Headers, headers);
    QFETCH(QString, message);
    TestServer server(
        [&](const TestRequest &, QTcpSocket *s) {
            TestServer::respond(s, status, reason, "page", headers);
        },
        tls());
    HttpClient client;
    trust(client);
    const auto result = run(client, at(server, "/"));
    QCOMPARE(result.failure.kind, Failure::Kind::Status);
    QCOMPARE(result.failure.detail, message);
    QVERIFY(result.body.isEmpty());
}

void HttpClientTest::badRedirectTargets_data()
{
    QTest::addColumn<QByteArray>("location"); // PORT: the server's own
    QTest::addColumn<Failure::Kind>("kind");
    using Kind = Failure::Kind;
    QTest::newRow("file") << QByteArray("file:///etc/passwd") << Kind::RedirectTarget;
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/x") << Kind::RedirectTarget;
    QTest::newRow("javascript") << QByteArray("javascript:alert(1)") << Kind::RedirectTarget;
    QTest::newRow("https to http")
        << QByteArray("http://127.0.0.1:1/downgrade") << Kind::RedirectToPlainHttp;
    // libcurl would send these as an Authorization field.
    QTest::newRow("user and password")
        << QByteArray("https://user:secret@127.0.0.1:PORT/x") << Kind::RedirectWithCredentials;
    QTest::newRow("user") << QByteArray("https://user@127.0.0.1:PORT/x")
                          << Kind::RedirectWithCredentials;
    QTest::newRow("empty password")
        << QByteArray("https://user:@localhost:PORT/x") << Kind::RedirectWithCredentials;
    QTest::newRow("empty user information")
        << QByteArray("https://@127.0.0.1:PORT/x") << Kind::RedirectWithCredentials;
    QTest::newRow("password only")
        << QByteArray("//:secret@127.0.0.1:PORT/x") << Kind::RedirectWithCredentials;
}

// Asked to report redirects, the client ends at the first answer: a
// redirect is the result, its Location as sent (even one it would refuse to
// follow), its body dropped; anything else is as without asking.
void HttpClientTest::redirects_reportedWhenAsked_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<Failure::Kind>("failure");
    QTest::newRow("301") << 301 << QByteArray("https://example.com/a%2Fb?x=1")
                         << Failure::Kind::None;
    QTest::newRow("308, relative, as sent") << 308 << QByteArray("../b/./c") << Failure::Kind::None;
    QTest::newRow("to plain http")
        << 302 << QByteArray("http://example.com/") << Failure::Kind::None;
    QTest::newRow("to javascript:")
        << 307 << QByteArray("javascript:alert(1)") << Failure::Kind::None;
    QTest::newRow("304 is no redirect")
        << 304 << QByteArray("https://example.com/") << Failure::Kind::Status;
    QTest::newRow("404") << 404 << QByteArray() << Failure::Kind::Status;
}

void HttpClientTest::redirects_reportedWhenAsked()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(Failure::Kind, failure);
    TestServer server(
        [&](const TestRequest &, QTcpSocket *s) {
            QList<std::pair<QByteArray, QByteArray>> fields;
            if (!location.isEmpty())
                fields.append({"Location", location});
            TestServer::respond(s, status, "Whatever", "a body nobody reads", fields);
        },
        tls());
    HttpClient client;
    trust(client);
    std::optional<HttpClient::Result> result;
    client.get(
        at(server, "/s/abc"), 1024, [&](const HttpClient::Result &r) { result = r; },
        HttpClient::Redirects::Report);
    QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    QCOMPARE(result->failure.kind, failure);
    QCOMPARE(server.requestCount(), 1);
    if (failure == Failure::Kind::None) {
        QCOMPARE(result->status, status);
        QCOMPARE(result->location, location);
        QCOMPARE(result->statusLine,
                 QByteArray("HTTP/1.1 ") + QByteArray::number(status) + " Whatever");
        QCOMPARE(result->body, QByteArray());
    }
}

void HttpClientTest::badRedirectTargets()
{
    QFETCH(QByteArray, location);
    QFETCH(Failure::Kind, kind);
    if (kind == Failure::Kind::RedirectToPlainHttp)
        SKIP_UNLESS_TLS_IS_SERVED();
    TestServer server(
        [&](const TestRequest &, QTcpSocket *s) {
            TestServer::respond(s, 302, "Found", {}, {{"Location", location}});
        },
        tls());
    location.replace("PORT", QByteArray::number(server.port()));
    HttpClient client;
    trust(client);
    const auto result = run(client, at(server, "/"));
    QCOMPARE(result.failure.kind, kind);
    QCOMPARE(server.requests().size(), 1);
}

void HttpClientTest::cookies_returnOnlyToTheirHost()
{
    TestServer server([](const TestRequest &r, QTcpSocket *s) {
        if (r.path() == "/set")
            TestServer::respond(s, 200, "OK", "set",
                                {{"Set-Cookie", "session=abc; Path=/"},
                                 {"Set-Cookie", "foreign=1; Domain=example.com; Path=/"}});
        else
            TestServer::respond(s, 200, "OK", r.header("Cookie"));
    });
    HttpClient client;
    QVERIFY(run(client, at(server, "/set")).ok());
    // Closing every connection leaves the cookies be.
    client.disconnectFromHost();
    QCOMPARE(run(client, at(server, "/echo")).body, QByteArray("session=abc"));

    // The other name is another host as far as cookies go.
    const auto result = run(client, atOtherName(server, "/echo"));
    QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
    QCOMPARE(result.body, QByteArray());
    const QList<QByteArray> held = client.cookies();
    QCOMPARE(held.size(), 1);
    QVERIFY2(held.constFirst().contains("\tsession\tabc"), held.constFirst().constData());
}

void HttpClientTest::tls_untrustedOrWrongCertificatesFail_data()
{
    TestPki::addBadServerRows();
}

// The table's Russian sentence for the kind, then the engine's own words.
static void verifyNamedFailure(const Failure &failure, Failure::Kind kind)
{
    QCOMPARE(failure.kind, kind);
    const QString text = failureText(failure);
    const QString sentence = failureText(Failure(kind));
    QVERIFY2(text.startsWith(sentence) && sentence.at(0).script() == QChar::Script_Cyrillic,
             qPrintable(text));
    QVERIFY2(!failure.detail.isEmpty() && text.contains(failure.detail), qPrintable(text));
}

void HttpClientTest::tls_untrustedOrWrongCertificatesFail()
{
    SKIP_UNLESS_TLS_IS_SERVED();
    QFETCH(TestPki::Bad, bad);
    QFETCH(Failure::Kind, kind);
    const certgen::Identity identity = TestPki::instance().badServer(bad);
    TestServer server(
        [](const TestRequest &, QTcpSocket *s) { TestServer::respond(s, 200, "OK", "secret"); },
        identity);
    HttpClient client;
    trust(client);
    const auto result = run(client, at(server, "/"));
    QVERIFY(!result.ok());
    verifyNamedFailure(result.failure, kind);
    QVERIFY(result.body.isEmpty());
    QVERIFY(server.requests().isEmpty());
}

enum class Peer { ClosedPort, InvalidName, UnresolvableName, Reset, ClosedSilently };
Q_DECLARE_METATYPE(Peer)

void HttpClientTest::engineFailures_areNamedInRussian_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<bool>("overTls");
    QTest::addColumn<Failure::Kind>("kind");
    using Kind = Failure::Kind;
    QTest::newRow("closed port") << Peer::ClosedPort << false << Kind::ConnectFailed;
    QTest::newRow("closed port, https") << Peer::ClosedPort << true << Kind::ConnectFailed;
    QTest::newRow("name under .invalid") << Peer::InvalidName << true << Kind::HostNotFound;
    // A name longer than DNS allows cannot even be asked about; the
    // resolver says so without a query.
    QTest::newRow("name the resolver refuses")
        << Peer::UnresolvableName << false << Kind::HostNotFound;
    QTest::newRow("reset at the request") << Peer::Reset << false << Kind::ConnectionLost;
    QTest::newRow("reset at the request, TLS") << Peer::Reset << true << Kind::ConnectionLost;
    QTest::newRow("closed without an answer") << Peer::ClosedSilently << false << Kind::NoAnswer;
}

void HttpClientTest::engineFailures_areNamedInRussian()
{
    QFETCH(Peer, peer);
    QFETCH(bool, overTls);
    QFETCH(Failure::Kind, kind);
    // The rows that reach the server need it to speak TLS.
    if (overTls && (peer == Peer::Reset || peer == Peer::ClosedSilently))
        SKIP_UNLESS_TLS_IS_SERVED();
    if (peer == Peer::Reset && TestServer::underWine())
        QSKIP("Wine closes a socket gracefully even with SO_LINGER 0: no reset to see");
    TestServer server(
        [&](const TestRequest &, QTcpSocket *s) {
            if (peer == Peer::Reset) {
                resetOnClose(s);
                s->abort();
            } else {
                s->disconnectFromHost();
            }
        },
        overTls ? tls() : std::nullopt);
    const QByteArray scheme = overTls ? "https://" : "http://";
    QUrl url = at(server, "/");
    if (peer == Peer::ClosedPort) {
        const quint16 port = portJustGivenUp();
        QVERIFY(port != 0);
        url = QUrl::fromEncoded(scheme + "127.0.0.1:" + QByteArray::number(port) + "/");
    } else if (peer == Peer::InvalidName) {
        url = QUrl::fromEncoded(scheme + "clck.invalid/--?url=x");
    } else if (peer == Peer::UnresolvableName) {
        const QByteArray label(63, 'a');
        url = QUrl::fromEncoded(scheme + label + '.' + label + '.' + label + '.' + label +
                                ".example/");
    }
    QVERIFY(url.isValid());
    HttpClient client;
    trust(client);
    if (peer == Peer::InvalidName) {
        // Not even a warm-up looks it up, let alone connects.
        client.warmUp(url);
        QVERIFY(!client.isWarm());
        QCOMPARE(client.openSockets(), 0);
    }
    const auto result = run(client, url);
    verifyNamedFailure(result.failure, kind);
    QCOMPARE(client.openSockets(), 0);
    if (peer == Peer::Reset || peer == Peer::ClosedSilently)
        QCOMPARE(server.requestCount(), 1);
    else
        QCOMPARE(server.acceptedCount(), 0);
}

void HttpClientTest::refusedSetting_failsTheRequest()
{
    // libcurl takes no string option past 8 MB: the request fails, named,
    // rather than going out without the setting.
    TestServer server(
        [](const TestRequest &, QTcpSocket *s) { TestServer::respond(s, 200, "OK", "x"); });
    HttpClient client;
    client.setUserAgent(QByteArray(9 * 1024 * 1024, 'a'));
    const auto result = run(client, at(server, "/"));
    verifyNamedFailure(result.failure, Failure::Kind::EngineFailed);
    QCOMPARE(server.acceptedCount(), 0);
    client.setUserAgent("Mozilla/5.0");
    QVERIFY(run(client, at(server, "/")).ok());
}

void HttpClientTest::silentServer_endsAtTheTimeLimit_data()
{
    // What the server sends at once, then a byte every 100 ms (none when
    // empty); and what the client must say once its time is up.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<bool>("dribble");
    QTest::addColumn<Failure::Kind>("kind");
    using Kind = Failure::Kind;
    QTest::newRow("accepts, never answers") << QByteArray() << false << Kind::TimeLimit;
    QTest::newRow("a header line a byte at a time")
        << QByteArray("HTTP/1.1 200 OK\r\nX-Slow: ") << true << Kind::AnswerUnfinished;
    QTest::newRow("body short of its length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc") << false
        << Kind::AnswerUnfinished;
    QTest::newRow("body dribbled")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n") << true
        << Kind::AnswerUnfinished;
    QTest::newRow("chunks without the last")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n") << false
        << Kind::AnswerUnfinished;
}

void HttpClientTest::silentServer_endsAtTheTimeLimit()
{
    QFETCH(QByteArray, first);
    QFETCH(bool, dribble);
    QFETCH(Failure::Kind, kind);
    TestServer server(
        [&](const TestRequest &, QTcpSocket *s) {
            s->write(first);
            if (!dribble)
                return;
            auto *timer = new QTimer(s);
            QObject::connect(timer, &QTimer::timeout, s, [s] { s->write("x"); });
            timer->start(100);
        },
        tls());
    HttpClient client;
    trust(client);
    client.setTimeLimit(1s);
    const auto result = run(client, at(server, "/"));
    QCOMPARE(result.failure.kind, kind);
    QCOMPARE(result.failure.limit, 1);
    QVERIFY(result.body.isEmpty());
}

void HttpClientTest::oversizedBody_isRefused_data()
{
    QTest::addColumn<bool>("declared");
    QTest::newRow("declared length") << true;
    QTest::newRow("streamed without length") << false;
}

void HttpClientTest::oversizedBody_isRefused()
{
    QFETCH(bool, declared);
    TestServer server([&](const TestRequest &, QTcpSocket *s) {
        if (declared) {
            TestServer::respond(s, 200, "OK", QByteArray(5000, 'a'));
        } else {
            s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(5000, 'a'));
            s->disconnectFromHost();
        }
    });
    HttpClient client;
    const auto result = run(client, at(server, "/"), 4096);
    QCOMPARE(result.failure.kind, Failure::Kind::BodyTooLarge);
    QCOMPARE(result.failure.limit, 4096);
    QVERIFY(run(client, at(server, "/"), 5000).ok());
}

void HttpClientTest::keepsTheConnectionBetweenRequests_data()
{
    QTest::addColumn<QByteArray>("answer"); // empty: "x" by its length
    QTest::newRow("by length") << QByteArray();
    // libcurl hands chunks over undecoded, yet still ends the answer at its
    // last chunk, trailers and all, not at the connection's close.
    QTest::newRow("chunked, with a trailer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "1;e=1\r\nx\r\n0\r\nExpires: 0\r\n\r\n");
}

void HttpClientTest::keepsTheConnectionBetweenRequests()
{
    QFETCH(QByteArray, answer);
    TestServer server(
        [&](const TestRequest &, QTcpSocket *s) {
            if (answer.isEmpty())
                TestServer::respond(s, 200, "OK", "x");
            else
                s->write(answer);
        },
        tls());
    HttpClient client;
    trust(client);
    QCOMPARE(run(client, at(server, "/a")).body, QByteArray("x"));
    QCOMPARE(run(client, at(server, "/b")).body, QByteArray("x"));
    QCOMPARE(server.connectionCount(), 1);
    client.disconnectFromHost();
    QVERIFY(run(client, at(server, "/c")).ok());
    QCOMPARE(server.connectionCount(), 2);
}

void HttpClientTest::failedRequest_neverLeavesItsConnectionForTheNext_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Failure::Kind>("failure"); // None: cancelled
    QTest::newRow("error page cut short") << QByteArray("/big-error") << Failure::Kind::Status;
    QTest::newRow("time limit") << QByteArray("/silent") << Failure::Kind::TimeLimit;
    QTest::newRow("body over the limit") << QByteArray("/big") << Failure::Kind::BodyTooLarge;
    QTest::newRow("cancelled") << QByteArray("/cancel") << Failure::Kind::None;
}

void HttpClientTest::failedRequest_neverLeavesItsConnectionForTheNext()
{
    QFETCH(QByteArray, path);
    QFETCH(Failure::Kind, failure);
    // Whatever the server still meant to send on the failed connection
    // must never be read as the next request's answer.
    TestServer server(
        [](const TestRequest &r, QTcpSocket *s) {
            if (r.path() == "/big-error") {
                TestServer::respond(s, 500, "Oops", QByteArray(200 * 1024, 'e'));
                TestServer::respond(s, 200, "OK", "stale");
            } else if (r.path() == "/big") {
                TestServer::respond(s, 200, "OK", QByteArray(5000, 'b'));
            } else if (r.path() == "/next") {
                TestServer::respond(s, 200, "OK", "fresh");
            }
        },
        tls());
    HttpClient client;
    trust(client);
    // Short only where the row expects the limit to strike.
    client.setTimeLimit(failure == Failure::Kind::TimeLimit ? 1s : 60s);
    if (failure == Failure::Kind::None) {
        client.get(at(server, path.constData()), 4096,
                   [](const HttpClient::Result &) { QFAIL("a cancelled request reported"); });
        QTRY_COMPARE(server.requestCount(), 1);
        client.cancel();
    } else {
        QCOMPARE(run(client, at(server, path.constData()), 4096).failure.kind, failure);
    }
    QCOMPARE(client.openSockets(), 0);
    const auto next = run(client, at(server, "/next"));
    QVERIFY2(next.ok(), qPrintable(failureText(next.failure)));
    QCOMPARE(next.body, QByteArray("fresh"));
    QCOMPARE(server.connectionCount(), 2);
}

void HttpClientTest::proxyVariables_areIgnored()
{
    // A "proxy" that would answer for everyone.
    TestServer proxy(
        [](const TestRequest &, QTcpSocket *s) { TestServer::respond(s, 200, "OK", "proxied"); });
    TestServer server(
        [](const TestRequest &, QTcpSocket *s) { TestServer::respond(s, 200, "OK", "direct"); });
    const QByteArray proxyUrl = proxy.baseUrl().toEncoded();
    const char *variables[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                               "all_proxy"};
    for (const char *name : variables)
        qputenv(name, proxyUrl);
    HttpClient client;
    const auto result = run(client, at(server, "/"));
    for (const char *name : variables)
        qunsetenv(name);
    QCOMPARE(result.body, QByteArray("direct"));
    QCOMPARE(proxy.requestCount(), 0);
}

void HttpClientTest::cookies_areCappedLikeABrowsers()
{
    // Every answer sets fifty new cookies of 4000 bytes and one too large to
    // keep; under another name for the same server, a host sets one of its own.
    int answers = 0;
    TestServer server([&](const TestRequest &r, QTcpSocket *s) {
        if (r.path() == "/own") {
            TestServer::respond(s, 200, "OK", r.header("Cookie"), {{"Set-Cookie", "own=1"}});
            return;
        }
        QList<std::pair<QByteArray, QByteArray>> cookies;
        for (int i = 0; i < 50; ++i)
            cookies.append({"Set-Cookie", "a" + QByteArray::number(answers) + "_" +
                                              QByteArray::number(i) + '=' + QByteArray(4000, 'v') +
                                              "; Path=/"});
        cookies.append({"Set-Cookie", "huge=" + QByteArray(5000, 'h') + "; Path=/"});
        ++answers;
        TestServer::respond(s, 200, "OK", "x", cookies);
    });
    const QUrl neighbour = atOtherName(server, "/own");
    HttpClient client;
    QVERIFY(run(client, neighbour).ok());
    for (int i = 0; i < 40; ++i)
        QVERIFY(run(client, at(server, "/")).ok());

    // Held: the flooding host's newest, the neighbour's own; never the
    // oversized one.
    const QList<QByteArray> held = client.cookies();
    QCOMPARE(held.size(), MaxCookiesPerDomain + 1);
    const QByteArray all = held.join('\n');
    QVERIFY(all.contains("\ta39_0\t") && all.contains("\ta39_49\t"));
    QVERIFY(!all.contains("\ta38_"));
    QVERIFY(!all.contains("\thuge\t"));
    QVERIFY(all.contains("\town\t1"));

    // A request carries no more than a browser's header would. Which of the
    // held cookies fill it is libcurl's rule, the one browsers follow: longer
    // paths first, then the earlier set; so only the newest held go out.
    qsizetype largest = 0;
    for (const TestRequest &r : server.requests())
        largest = std::max(largest, r.header("Cookie").size());
    QVERIFY2(largest < 8190, qPrintable(QString::number(largest)));
    const QByteArray last = server.requests().constLast().header("Cookie");
    QVERIFY2(last.startsWith("a38_"), last.left(40).constData());
    QVERIFY(!last.contains("own="));

    // The flood never pushed the neighbour's cookie out.
    QCOMPARE(run(client, neighbour).body, QByteArray("own=1"));
}

void HttpClientTest::overlongRequestAddress_isRefusedBeforeSending()
{
    TestServer server(
        [](const TestRequest &, QTcpSocket *s) { TestServer::respond(s, 200, "OK", "x"); }, tls());
    HttpClient client;
    trust(client);
    const QByteArray path = "/?x=" + QByteArray(HttpClient::MaxUrlBytes, 'a');
    const auto result = run(client, at(server, path.constData()));
    QCOMPARE(result.failure.kind, Failure::Kind::RequestTooLong);
    QCOMPARE(server.connectionCount(), 0);
}

enum class Ending { KeepOpen, TlsClose, Cut };
Q_DECLARE_METATYPE(Ending)

// Ends a server's side of a connection as a row asks: TLS's close_notify
// then TCP's end, or TCP's end alone, as a cut on the path looks.
static void endConnection(QTcpSocket *s, Ending ending)
{
    if (ending == Ending::TlsClose) {
        s->disconnectFromHost();
    } else if (ending == Ending::Cut) {
        QVERIFY(s->flush());
        QTRY_COMPARE(qobject_cast<QSslSocket *>(s)->encryptedBytesToWrite(), 0);
        shutDownSending(s);
    }
}

// The TLS versions whose ends rows are played over.
static const std::pair<const char *, QSsl::SslProtocol> TlsVersions[] = {
    {"TLS 1.2", QSsl::TlsV1_2},
    {"TLS 1.3", QSsl::TlsV1_3},
};

void HttpClientTest::answerFraming_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<Failure::Kind>("kind");
    QTest::addColumn<QByteArray>("body"); // on success; the status detail on Status
    QTest::addColumn<QSsl::SslProtocol>("version");

    using Kind = Failure::Kind;
    // A row whose answer ends at the close is played over each TLS version.
    const auto row = [](const char *name, const QByteArray &answer, Kind kind,
                        const QByteArray &body = "hello", Ending ending = Ending::KeepOpen) {
        if (ending == Ending::KeepOpen) {
            QTest::newRow(name) << answer << ending << kind << body << QSsl::SecureProtocols;
            return;
        }
        for (const auto &[versionName, version] : TlsVersions)
            QTest::addRow("%s, %s", name, versionName)
                << answer << ending << kind << body << version;
    };
    const QByteArray fields = "\r\nContent-Length: 5\r\n\r\nhello";
    row("plain", "HTTP/1.1 200 OK" + fields, Kind::None);
    row("HTTP/1.0", "HTTP/1.0 200 OK" + fields, Kind::None);
    row("no reason", "HTTP/1.1 200" + fields, Kind::None);
    row("no reason after the space", "HTTP/1.1 200 " + fields, Kind::None);
    row("reason with tab and 8-bit bytes", "HTTP/1.1 200 \tGut \xc3\xa9" + fields, Kind::None);
    row("lower case", "http/1.1 200 OK" + fields, Kind::BadStatusLine);
    row("two spaces", "HTTP/1.1  200 OK" + fields, Kind::BadStatusLine);
    row("space before the line", " HTTP/1.1 200 OK" + fields, Kind::BadStatusLine);
    row("no minor version", "HTTP/2 200 OK" + fields, Kind::BadStatusLine);
    row("code 099", "HTTP/1.1 099 OK" + fields, Kind::BadStatusLine);
    row("code 20", "HTTP/1.1 20 OK" + fields, Kind::BadStatusLine);
    row("control in the reason", "HTTP/1.1 200 O\x1bK" + fields, Kind::BadStatusLine);
    row("no status line", "hello", Kind::BadStatusLine);
    row("broken line after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1  200 OK" + fields,
        Kind::BadStatusLine);
    row("broken 1xx line", "HTTP/1.1 1000 Continue\r\n\r\nHTTP/1.1 200 OK" + fields,
        Kind::BadStatusLine);
    row("404 without reason", "HTTP/1.1 404" + fields, Kind::Status, "HTTP/1.1 404");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // A field read here comes once, whatever its values.
    row("length twice, same", ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
        Kind::DuplicateField);
    row("length list, same", ok + "Content-Length: 5,5 , 5\r\n\r\nhello", Kind::None);
    row("length twice, differing", ok + "Content-Length: 5\r\nContent-Length: 3\r\n\r\nhello",
        Kind::DuplicateField);
    row("length list, differing", ok + "Content-Length: 3, 5\r\n\r\nhello", Kind::BadLength);
    row("length with an empty item", ok + "Content-Length: 5,\r\n\r\nhello", Kind::BadLength);
    row("length with leading zeros", ok + "Content-Length: 0000000000000000000005\r\n\r\nhello",
        Kind::None);
    // libcurl refuses these lines itself, before they reach the client.
    row("length in words", ok + "Content-Length: five\r\n\r\nhello", Kind::BadHeaderLine);
    row("length negative", ok + "Content-Length: -5\r\n\r\nhello", Kind::BadHeaderLine);
    row("length empty", ok + "Content-Length:\r\n\r\nhello", Kind::BadHeaderLine);
    row("field without a colon", ok + "Content-Length 5\r\n\r\nhello", Kind::BadHeaderLine);
    row("NUL in a field", ok + "X-A: " + '\0' + "\r\nContent-Length: 5\r\n\r\nhello",
        Kind::BadHeaderLine);
    row("length with a sign", ok + "Content-Length: +5\r\n\r\nhello", Kind::BadLength);
    row("length past 64 bits", ok + "Content-Length: 99999999999999999999\r\n\r\nhello",
        Kind::BadLength);
    row("206 Partial Content",
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4/10" + fields,
        Kind::PartialAnswer);

    const QByteArray unframed = ok + "Connection: close\r\n\r\nhello";
    row("no length, TLS closed", unframed, Kind::None, "hello", Ending::TlsClose);
    row("no length, cut", unframed, Kind::AnswerCutShort, {}, Ending::Cut);
    row("length, cut after the body", "HTTP/1.1 200 OK" + fields, Kind::None, "hello", Ending::Cut);

    // Transfer codings, as libcurl reads them: only "chunked" reads chunks.
    const QByteArray chunks = "\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    row("chunked", ok + "Transfer-Encoding: chunked" + chunks, Kind::None);
    row("CHUNKED", ok + "Transfer-Encoding: CHUNKED" + chunks, Kind::None);
    row("chunked, cut after the last chunk", ok + "Transfer-Encoding: chunked" + chunks, Kind::None,
        "hello", Ending::Cut);
    row("chunked beside a wrong length",
        ok + "Content-Length: 2\r\nTransfer-Encoding: chunked" + chunks, Kind::None);
    row("trailers change nothing",
        ok + "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5\r\nhello\r\n0\r\nTransfer-Encoding: gzip\r\nContent-Length: 99\r\n"
             "Content-Type: text/plain; charset=koi8-r\r\n\r\n",
        Kind::None);
    // Chunks as libcurl reads them, its leniencies too. ChunkDecoder reads
    // each piece before libcurl does; what it takes libcurl must take too,
    // or a broken chunk would read as a broken connection.
    const QByteArray te = ok + "Transfer-Encoding: chunked\r\n\r\n";
    row("chunk extensions", te + "5;a=\"b\"\r\nhello\r\n0;c\r\n\r\n", Kind::None);
    row("CRs before a chunk's LF", te + "5\r\nhello\r\r\r\n0\r\n\r\n", Kind::None);
    row("bare LFs in chunks", te + "5\nhello\n0\n\n", Kind::None);
    row("16 hex digits", te + "0000000000000005\r\nhello\r\n0\r\n\r\n", Kind::None);
    row("17 hex digits", te + "00000000000000005\r\nhello\r\n0\r\n\r\n", Kind::BadChunk, {});
    row("chunk longer than its size", te + "4\r\nhello\r\n0\r\n\r\n", Kind::BadChunk, {});
    row("trailer line of 4093 bytes",
        te + "5\r\nhello\r\n0\r\n" + QByteArray(4093, 't') + "\r\n\r\n", Kind::None);
    row("trailer line of 4094 bytes",
        te + "5\r\nhello\r\n0\r\n" + QByteArray(4094, 't') + "\r\n\r\n", Kind::BadChunk, {});
    row("chunked, gzip", ok + "Transfer-Encoding: chunked, gzip" + chunks, Kind::UnclearFraming,
        {});
    row("chunked twice", ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked" + chunks,
        Kind::DuplicateField, {});
    // The rest read to the close, as libcurl does; identity is taken
    // with TLS's own end, and codings no request of ours asked for are
    // refused, since their bytes would come as they were sent.
    for (const char *coding : {"x-chunked", "notchunked", "chunked;q=1", "identity", "gzip"}) {
        const QByteArray field = ok + "Transfer-Encoding: " + coding + "\r\n";
        const bool identity = qstrcmp(coding, "identity") == 0;
        const Kind refused = identity ? Kind::AnswerCutShort : Kind::BadCoding;
        const QByteArray cut = QByteArray(coding) + ", length beside it, cut";
        row(cut.constData(), field + "Content-Length: 5\r\n\r\nhello", refused, {}, Ending::Cut);
        const QByteArray closed = QByteArray(coding) + ", TLS closed";
        row(closed.constData(), field + "\r\nhello", identity ? Kind::None : Kind::BadCoding,
            identity ? "hello" : QByteArray(), Ending::TlsClose);
    }
}

void HttpClientTest::answerFraming()
{
    QFETCH(QByteArray, answer);
    QFETCH(Ending, ending);
    QFETCH(Failure::Kind, kind);
    QFETCH(QByteArray, body);
    QFETCH(QSsl::SslProtocol, version);
    // Over plain HTTP the TCP close is the answer's end: these rows tell
    // TLS's close from a cut.
    if (ending != Ending::KeepOpen)
        SKIP_UNLESS_TLS_IS_SERVED();
    TestServer server(
        [&](const TestRequest &, QTcpSocket *s) {
            s->write(answer);
            endConnection(s, ending);
        },
        tls());
    if (ending != Ending::KeepOpen)
        server.setTlsVersion(version);
    HttpClient client;
    trust(client);
    const auto result = run(client, at(server, "/"));
    QVERIFY2(result.failure.kind == kind, qPrintable(failureText(result.failure)));
    QVERIFY(!failureText(result.failure).isEmpty() || kind == Failure::Kind::None);
    if (kind == Failure::Kind::Status)
        QCOMPARE(result.failure.detail.toLatin1(), body);
    else if (kind == Failure::Kind::None)
        QCOMPARE(result.body, body);
    else
        QVERIFY(result.body.isEmpty());
}

void HttpClientTest::closeNotify_countsOnlyOnTheAnswersOwnConnection_data()
{
    QTest::addColumn<bool>("otherHost"); // the redirect leads to the server's other name
    QTest::addColumn<Ending>("ending");  // of the final answer, which has no length
    QTest::addColumn<QSsl::SslProtocol>("version");
    for (const auto &[versionName, version] : TlsVersions) {
        for (const bool otherHost : {false, true}) {
            const char *where = otherHost ? "to another host" : "to the same host";
            QTest::addRow("%s, cut, %s", where, versionName) << otherHost << Ending::Cut << version;
            QTest::addRow("%s, TLS closed, %s", where, versionName)
                << otherHost << Ending::TlsClose << version;
        }
    }
}

void HttpClientTest::closeNotify_countsOnlyOnTheAnswersOwnConnection()
{
    QFETCH(bool, otherHost);
    QFETCH(Ending, ending);
    QFETCH(QSsl::SslProtocol, version);
    SKIP_UNLESS_TLS_IS_SERVED();
    // The redirect comes on a kept-alive connection that the server then
    // ends in good order, close_notify and all, while the client is on its
    // way to the next answer; that answer is cut short, or ended properly.
    QUrl target;
    TestServer server(
        [&](const TestRequest &r, QTcpSocket *s) {
            if (r.path() == "/a") {
                s->write("HTTP/1.1 302 Found\r\nLocation: " + target.toEncoded() +
                         "\r\nContent-Length: 0\r\n\r\n");
                QTimer::singleShot(50, s, [s] { s->disconnectFromHost(); });
                return;
            }
            QTimer::singleShot(300, s, [s, ending] {
                s->write("HTTP/1.1 200 OK\r\n\r\nhel");
                endConnection(s, ending);
            });
        },
        tls());
    server.setTlsVersion(version);
    target = otherHost ? atOtherName(server, "/b") : at(server, "/b");
    HttpClient client;
    trust(client);
    const auto result = run(client, at(server, "/a"));
    if (ending == Ending::Cut) {
        QVERIFY2(result.failure.kind == Failure::Kind::AnswerCutShort,
                 qPrintable(failureText(result.failure)));
        QVERIFY(result.body.isEmpty());
    } else {
        QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
        QCOMPARE(result.body, QByteArray("hel"));
    }
}

void HttpClientTest::redirects_sendOnlyTheBrowserFieldsAcrossHosts()
{
    // The server's name sets a cookie and sends the client to its other
    // name, which sets its own and sends it back.
    const std::optional<certgen::Identity> identity = tls();
    const QByteArray scheme = identity ? "https://" : "http://";
    const QByteArray host = loopbackName().toUtf8();
    const QByteArray otherHost = otherLoopbackName().toUtf8();
    TestServer server(
        [=](const TestRequest &r, QTcpSocket *s) {
            const QByteArray port = QByteArray::number(s->localPort());
            if (r.path() == "/a")
                TestServer::respond(s, 302, "Found", {},
                                    {{"Set-Cookie", "a=1; Path=/"},
                                     {"Location", scheme + otherHost + ':' + port + "/b"}});
            else if (r.path() == "/b")
                TestServer::respond(s, 307, "Temporary Redirect", {},
                                    {{"Set-Cookie", "b=1; Path=/"},
                                     {"Location", scheme + host + ':' + port + "/c"}});
            else
                TestServer::respond(s, 200, "OK", "done");
        },
        identity);
    HttpClient client;
    trust(client);
    client.setUserAgent("Agent/1.0");
    const auto result = run(client, at(server, "/a"));
    QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
    QCOMPARE(result.body, QByteArray("done"));

    const QStringList fixed = {QStringLiteral("accept"), QStringLiteral("accept-encoding"),
                               QStringLiteral("connection"), QStringLiteral("host"),
                               QStringLiteral("user-agent")};
    const QList<TestRequest> requests = server.requests();
    QCOMPARE(requests.size(), 3);
    for (const TestRequest &request : requests) {
        QStringList names;
        for (const auto &[name, value] : request.headers)
            names.append(QString::fromLatin1(name).toLower());
        names.sort();
        QStringList expected = fixed;
        if (request.path() == "/c") {
            expected.append(QStringLiteral("cookie"));
            expected.sort();
        }
        QCOMPARE(names, expected);
        QCOMPARE(request.header("User-Agent"), QByteArray("Agent/1.0"));
    }
    QCOMPARE(requests.at(1).header("Host"), otherHost + ':' + QByteArray::number(server.port()));
    QCOMPARE(requests.at(2).header("Cookie"), QByteArray("a=1"));

    // Credentials in the address asked for go nowhere either.
    QUrl withUser = at(server, "/a");
    withUser.setUserInfo(QStringLiteral("user:secret"));
    QCOMPARE(run(client, withUser).failure.kind, Failure::Kind::InvalidServiceAddress);
    QCOMPARE(server.requests().size(), 3);
}

enum class Drop { Fin, Reset, AfterAnswerStarted };
Q_DECLARE_METATYPE(Drop)

void HttpClientTest::warmSocketClosedByTheServer_isReplacedOnce_data()
{
    QTest::addColumn<bool>("overTls");
    QTest::addColumn<Drop>("drop");
    QTest::addColumn<bool>("everyTime"); // every connection, not just the first
    QTest::newRow("FIN, TLS") << true << Drop::Fin << false;
    QTest::newRow("RST, TLS") << true << Drop::Reset << false;
    QTest::newRow("FIN, plain") << false << Drop::Fin << false;
    QTest::newRow("RST, plain") << false << Drop::Reset << false;
    QTest::newRow("FIN on every connection") << true << Drop::Fin << true;
    QTest::newRow("after part of an answer") << true << Drop::AfterAnswerStarted << false;
}

void HttpClientTest::warmSocketClosedByTheServer_isReplacedOnce()
{
    QFETCH(bool, overTls);
    QFETCH(Drop, drop);
    QFETCH(bool, everyTime);
    // The rows that differ from a plain one only in TLS; the others run
    // over plain HTTP where TLS is not served.
    if (overTls && drop != Drop::AfterAnswerStarted && !everyTime)
        SKIP_UNLESS_TLS_IS_SERVED();
    SKIP_UNLESS_WARM_UP_IS_AVAILABLE();
    // The connection goes just as the request arrives on it: the same as a
    // server that drops idle connections, only without the race.
    QTcpSocket *first = nullptr;
    TestServer server(
        [&](const TestRequest &, QTcpSocket *s) {
            if (!first)
                first = s;
            if (s != first && !everyTime) {
                TestServer::respond(s, 200, "OK", "fresh");
                return;
            }
            if (drop == Drop::AfterAnswerStarted) {
                s->write("HTTP/1.1 200 OK\r\nContent-Le");
                s->flush();
            } else if (drop == Drop::Reset) {
                resetOnClose(s);
            }
            s->abort();
        },
        overTls ? tls() : std::nullopt);
    HttpClient client;
    trust(client);
    const QUrl url = at(server, "/");
    client.warmUp(url);
    QTRY_VERIFY(client.isWarm());
    QCOMPARE(server.acceptedCount(), 1);

    const auto result = run(client, url);
    if (everyTime || drop == Drop::AfterAnswerStarted) {
        QVERIFY(!result.ok());
        QVERIFY(!failureText(result.failure).isEmpty());
        // Once only, and never once an answer has begun.
        QCOMPARE(server.acceptedCount(), drop == Drop::AfterAnswerStarted ? 1 : 2);
    } else {
        QVERIFY2(result.ok(), qPrintable(failureText(result.failure)));
        QCOMPARE(result.body, QByteArray("fresh"));
        QCOMPARE(server.acceptedCount(), 2);
    }
    QCOMPARE(client.openSockets(), result.ok() ? 1 : 0);
}

void HttpClientTest::warmUp_lookupThatLostItsWarmUp_isDropped_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("another warm-up") << QStringLiteral("replaced");
    QTest::newRow("connections closed") << QStringLiteral("closed");
    QTest::newRow("client deleted") << QStringLiteral("deleted");
}

void HttpClientTest::warmUp_lookupThatLostItsWarmUp_isDropped()
{
    // A name, so the host is looked up on another thread and answers later;
    // by then the warm-up it was for is gone. A second warm-up by name,
    // started after, shows when lookups have had their time.
    SKIP_UNLESS_WARM_UP_IS_AVAILABLE();
    QFETCH(QString, ending);
    const auto silent = [](const TestRequest &, QTcpSocket *) {};
    TestServer forsaken(silent);
    TestServer later(silent);
    const auto byName = [](const TestServer &server) {
        return QUrl::fromEncoded("http://localhost:" + QByteArray::number(server.port()) + "/");
    };
    auto client = std::make_unique<HttpClient>();
    HttpClient witness;
    HttpClient *warming = &witness;
    client->warmUp(byName(forsaken));
    if (ending == QLatin1String("replaced"))
        warming = client.get();
    else if (ending == QLatin1String("closed"))
        client->disconnectFromHost();
    else
        client.reset();
    warming->warmUp(byName(later));
    QTRY_VERIFY(warming->isWarm());
    QTRY_COMPARE(later.acceptedCount(), 1);
    QCOMPARE(forsaken.acceptedCount(), 0);
    if (client) {
        QCOMPARE(client->isWarm(), warming == client.get());
        QCOMPARE(client->openSockets(), warming == client.get() ? 1 : 0);
    }
}

void HttpClientTest::warmUp_twoClientsByName_eachGetsItsOwn()
{
    // Names are looked up one at a time on one thread for every client; each
    // answer must reach the client that asked, or it connects to the other's
    // port.
    SKIP_UNLESS_WARM_UP_IS_AVAILABLE();
    const auto silent = [](const TestRequest &, QTcpSocket *) {};
    TestServer first(silent);
    TestServer second(silent);
    HttpClient one;
    HttpClient other;
    one.warmUp(QUrl::fromEncoded("http://localhost:" + QByteArray::number(first.port()) + "/"));
    other.warmUp(QUrl::fromEncoded("http://localhost:" + QByteArray::number(second.port()) + "/"));
    QTRY_VERIFY(one.isWarm());
    QTRY_VERIFY(other.isWarm());
    QTRY_COMPARE(first.acceptedCount(), 1);
    QTRY_COMPARE(second.acceptedCount(), 1);
    QCOMPARE(one.openSockets(), 1);
    QCOMPARE(other.openSockets(), 1);
}

void HttpClientTest::connectThatNeverCompletes_leavesNoSocketCounted_data()
{
    QTest::addColumn<bool>("cancelled"); // or ended by the time limit
    QTest::newRow("time limit") << false;
    QTest::newRow("cancelled") << true;
}

void HttpClientTest::connectThatNeverCompletes_leavesNoSocketCounted()
{
    // A listener whose backlog is full and which never accepts: the
    // kernel drops further connection attempts, so the request's connect
    // never completes. libcurl closes such a socket without telling.
#ifdef Q_OS_WIN
    QSKIP("Windows answers a connect to a full backlog with a reset; no connect hangs there");
#else
    QFETCH(bool, cancelled);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    QCOMPARE(::listen(listener, 0), 0);
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    std::vector<int> fillers;
    const auto closeFillers = qScopeGuard([&fillers] {
        for (const int fd : fillers)
            ::close(fd);
    });
    for (int i = 0; i < 2; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        QVERIFY(fd >= 0);
        fillers.push_back(fd);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    const QUrl url =
        QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port)) + "/");

    HttpClient client;
    client.setTimeLimit(1s);
    if (cancelled) {
        client.get(url, 1024,
                   [](const HttpClient::Result &) { QFAIL("a cancelled request reported"); });
        QTRY_COMPARE(client.openSockets(), 1);
        client.cancel();
    } else {
        QCOMPARE(run(client, url).failure.kind, Failure::Kind::TimeLimit);
    }
    QCOMPARE(client.openSockets(), 0);
#endif
}

QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_httpclient.moc"
