// The HTTP client against real servers on loopback, mostly over TLS with an
// authority made for the test; first its reading of a status line, which
// needs no server.
#include "answerframing.h"
#include "answerhead.h"
#include "chainprobe.h"
#include "chunkdecoder.h"
#include "cookiebounds.h"
#include "httpclient.h"
#include "redirects.h"
#include "services.h"
#include "statusline.h"
#include "testserver.h"
#include "transferfailure.h"

#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <curl/curl.h>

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
    void statusLine_isSanitised_data();
    void statusLine_isSanitised();
    void statusCode_readStrictly_data();
    void statusCode_readStrictly();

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
    void bodyEnd_asLibcurlReadsIt_data();
    void bodyEnd_asLibcurlReadsIt();
    void redirectStep_followsOnlyWhereItMay_data();
    void redirectStep_followsOnlyWhereItMay();
    void cookiesToKeep_newestAndTheAskedHostsFirst_data();
    void cookiesToKeep_newestAndTheAskedHostsFirst();
    void answerHead_readsTheFinalAnswersHead_data();
    void answerHead_readsTheFinalAnswersHead();
    void judgeHead_refusesOrDropsAtTheHeadsEnd_data();
    void judgeHead_refusesOrDropsAtTheHeadsEnd();
    void transferFailure_namedFromFacts_data();
    void transferFailure_namedFromFacts();
    void systemsCertificateCheck_namesTheRefusal_data();
    void systemsCertificateCheck_namesTheRefusal();
    void certificatesOf_takesEachCertField();
    void engineMessage_oneCleanLine_data();
    void engineMessage_oneCleanLine();
    void chunkDecoder_asLibcurlReadsChunks_data();
    void chunkDecoder_asLibcurlReadsChunks();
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

void HttpClientTest::statusLine_isSanitised_data()
{
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QString>("message");
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found")
                         << QStringLiteral("HTTP/1.1 404 Not Found");
    QTest::newRow("the version as received")
        << QByteArray("HTTP/1.0 404 Not Found") << QStringLiteral("HTTP/1.0 404 Not Found");
    QTest::newRow("line break dropped") << QByteArray("HTTP/1.1 304 Not Modified\r\n")
                                        << QStringLiteral("HTTP/1.1 304 Not Modified");
    QTest::newRow("no reason") << QByteArray("HTTP/1.1 500") << QStringLiteral("HTTP/1.1 500");
    QTest::newRow("reason of spaces")
        << QByteArray("HTTP/1.1 500   ") << QStringLiteral("HTTP/1.1 500");
    QTest::newRow("controls and bidi stripped")
        << QByteArray("HTTP/1.1 403 Forbid\x1b[2Jden\xe2\x80\xae!")
        << QStringLiteral("HTTP/1.1 403 Forbid[2Jden!");
    QTest::newRow("long reason cut")
        << "HTTP/1.1 400 " + QByteArray(100000, 'x')
        << (QStringLiteral("HTTP/1.1 400 ") + QString(120, QLatin1Char('x')));
    QTest::newRow("garbage version and code kept short and printable")
        << QByteArray("HTTP/1.1\x01\x02xxxxxxxxxxxxxxx 4044\x7f reason")
        << QStringLiteral("HTTP/1.1 404 reason");
}

void HttpClientTest::statusLine_isSanitised()
{
    QFETCH(QByteArray, statusLine);
    QFETCH(QString, message);
    QCOMPARE(statusLineMessage(statusLine), message);
}

void HttpClientTest::statusCode_readStrictly_data()
{
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<int>("code"); // 0: not a status line
    const auto row = [](const QByteArray &line, int code) {
        QTest::newRow(line.toPercentEncoding(" /.").constData()) << line << code;
    };
    row("HTTP/1.1 200 OK", 200);
    row("HTTP/1.0 404 Not Found", 404);
    row("HTTP/1.1 200", 200);
    row("HTTP/1.1 200 ", 200);
    row("HTTP/1.1 200  OK", 200); // the reason may start with a space
    row("HTTP/1.1 500 \tTab and \xd0\x9e\xd0\xba", 500);
    row("HTTP/9.9 100 Continue", 100);
    row("HTTP/1.1 599 Last", 599);
    row("http/1.1 200 OK", 0);
    row("HTTP/1.1  200 OK", 0);
    row(" HTTP/1.1 200 OK", 0);
    row("HTTP/1.1\t200 OK", 0);
    row("HTTP/1 200 OK", 0);
    row("HTTP/2 200", 0);
    row("HTTP/1.10 200 OK", 0);
    row("HTTP/1.1 20 OK", 0);
    row("HTTP/1.1 2000 OK", 0);
    row("HTTP/1.1 200OK", 0);
    row("HTTP/1.1 099 Low", 0);
    row("HTTP/1.1 600 High", 0);
    row("HTTP/1.1 -20 OK", 0);
    row("HTTP/1.1 200 O\x1bK", 0);
    row("HTTP/1.1 200 OK\x7f", 0);
    row(QByteArray("HTTP/1.1 200 O\0K", 17), 0);
    row("HTTP/1.1 200 OK\r", 0);
    row("", 0);
    row("HTTP/", 0);
}

void HttpClientTest::statusCode_readStrictly()
{
    QFETCH(QByteArray, statusLine);
    QFETCH(int, code);
    QCOMPARE(statusCodeOf(statusLine), code);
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
Q_DECLARE_METATYPE(BodyEnd)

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

void HttpClientTest::bodyEnd_asLibcurlReadsIt_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<QByteArray>>("codings"); // one Transfer-Encoding field each
    QTest::addColumn<qint64>("curlLength");
    QTest::addColumn<BodyEnd>("end");
    QTest::addColumn<bool>("readable"); // no coding but chunked and identity
    const auto row = [](const char *name, int status, const QList<QByteArray> &codings,
                        qint64 curlLength, BodyEnd end) {
        bool readable = true;
        for (const QByteArray &field : codings)
            for (const QByteArray &coding : field.split(','))
                if (const QByteArray c = coding.trimmed().toLower();
                    !c.isEmpty() && c != "chunked" && c != "identity")
                    readable = false;
        QTest::newRow(name) << status << codings << curlLength << end << readable;
    };
    row("length", 200, {}, 5, BodyEnd::Length);
    row("no length", 200, {}, -1, BodyEnd::Close);
    row("204 without length", 204, {}, -1, BodyEnd::None);
    row("304 with codings", 304, {"chunked"}, -1, BodyEnd::None);
    row("chunked", 200, {"chunked"}, -1, BodyEnd::Chunks);
    row("CHUNKED", 200, {"CHUNKED"}, -1, BodyEnd::Chunks);
    row("chunked with blanks", 200, {" \tchunked \t"}, -1, BodyEnd::Chunks);
    row("gzip, chunked", 200, {"gzip, chunked"}, -1, BodyEnd::Chunks);
    row("gzip then chunked, two fields", 200, {"gzip", "chunked"}, -1, BodyEnd::Chunks);
    row("empty items around chunked", 200, {",, chunked ,"}, -1, BodyEnd::Chunks);
    // Read to the close by libcurl; RFC 9112 agrees.
    row("x-chunked", 200, {"x-chunked"}, -1, BodyEnd::Close);
    row("notchunked", 200, {"notchunked"}, -1, BodyEnd::Close);
    row("chunked;q=1", 200, {"chunked;q=1"}, -1, BodyEnd::Close);
    row("chunked with a parameter", 200, {"chunked ;foo=bar"}, -1, BodyEnd::Close);
    row("identity", 200, {"identity"}, -1, BodyEnd::Close);
    row("gzip", 200, {"gzip"}, -1, BodyEnd::Close);
    row("gzip beside a length", 200, {"gzip"}, 5, BodyEnd::Close);
    row("empty field", 200, {""}, -1, BodyEnd::Close);
    // libcurl would read chunks where RFC 9112 reads to the close, or
    // chunks twice: neither reading is certain.
    row("chunked, gzip", 200, {"chunked, gzip"}, -1, BodyEnd::Unclear);
    row("chunked then gzip, two fields", 200, {"chunked", "gzip"}, -1, BodyEnd::Unclear);
    row("chunked twice", 200, {"chunked, chunked"}, -1, BodyEnd::Unclear);
    row("chunked in two fields", 200, {"chunked", "chunked"}, -1, BodyEnd::Unclear);
}

void HttpClientTest::bodyEnd_asLibcurlReadsIt()
{
    QFETCH(int, status);
    QFETCH(QList<QByteArray>, codings);
    QFETCH(qint64, curlLength);
    QFETCH(BodyEnd, end);
    QFETCH(bool, readable);
    TransferCodings read;
    for (const QByteArray &field : std::as_const(codings))
        read.add(field);
    QCOMPARE(bodyEnd(status, read, curlLength), end);
    QCOMPARE(read.readable(), readable);
    // Only an end at the close depends on TLS's own end.
    for (const bool overTls : {false, true})
        for (const bool closeNotify : {false, true})
            QCOMPARE(bodyIsWhole(end, overTls, closeNotify), end == BodyEnd::Unclear ? false
                                                             : end == BodyEnd::Close
                                                                 ? !overTls || closeNotify
                                                                 : true);
}

Q_DECLARE_METATYPE(RedirectStep::Action)

void HttpClientTest::redirectStep_followsOnlyWhereItMay_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<int>("redirects"); // followed before this answer
    QTest::addColumn<RedirectStep::Action>("action");
    QTest::addColumn<QString>("target"); // where Follow leads
    QTest::addColumn<Failure::Kind>("failure");

    using Action = RedirectStep::Action;
    using Kind = Failure::Kind;
    const QString from = QStringLiteral("https://sho.rt/a/b?x=1");
    const auto follow = [&](const char *name, int status, const QByteArray &location,
                            const char *target, int redirects = 0) {
        QTest::newRow(name) << from << status << location << redirects << Action::Follow
                            << QString::fromLatin1(target) << Kind::None;
    };
    const auto other = [&](const char *name, int status, const QByteArray &location, Action action,
                           Kind failure = Kind::None, int redirects = 0) {
        QTest::newRow(name) << from << status << location << redirects << action << QString()
                            << failure;
    };
    for (const int status : {300, 301, 302, 303, 307, 308})
        follow(QByteArray::number(status).constData(), status, "/c", "https://sho.rt/c");
    follow("relative path", 302, "c?y=2", "https://sho.rt/a/c?y=2");
    follow("another host", 302, "https://qr.example:8443/p", "https://qr.example:8443/p");
    follow("no scheme, another host", 302, "//qr.example/p", "https://qr.example/p");
    follow("the 14th", 302, "/c", "https://sho.rt/c", MaxRedirects - 2);

    other("304 with Location", 304, "/c", Action::NotRedirect);
    other("302 without Location", 302, {}, Action::NotRedirect);
    other("404 with Location", 404, "/c", Action::NotRedirect);
    other("201 with Location", 201, "/c", Action::NotRedirect);
    other("the 15th", 302, "/c", Action::EndEmpty, Kind::None, MaxRedirects - 1);
    // The count comes first: the end of a long chain is no refusal.
    other("the 15th to file:", 302, "file:///etc/passwd", Action::EndEmpty, Kind::None,
          MaxRedirects - 1);

    other("file", 302, "file:///etc/passwd", Action::Refuse, Kind::RedirectTarget);
    other("ftp", 302, "ftp://sho.rt/x", Action::Refuse, Kind::RedirectTarget);
    other("javascript", 302, "javascript:alert(1)", Action::Refuse, Kind::RedirectTarget);
    other("scheme without host", 302, "https://", Action::Refuse, Kind::RedirectTarget);
    // Where a browser goes, as the link check reads it too.
    follow("three slashes", 302, "https:///qr.example/p", "https://qr.example/p");
    follow("backslashes for slashes", 302, "https:\\\\qr.example\\p", "https://qr.example/p");
    follow("backslashes, no scheme", 302, "\\\\qr.example/p", "https://qr.example/p");
    follow("tab and line break dropped", 302, "/c\td\r\n", "https://sho.rt/cd");
    follow("the same scheme without slashes", 302, "https:c", "https://sho.rt/a/c");
    other("another scheme without slashes", 302, "http:evil.test", Action::Refuse,
          Kind::RedirectToPlainHttp);
    other("user and password", 302, "https://u:p@sho.rt/", Action::Refuse,
          Kind::RedirectWithCredentials);
    other("empty user information", 302, "https://@sho.rt/", Action::Refuse,
          Kind::RedirectWithCredentials);
    other("https to http", 302, "http://sho.rt/", Action::Refuse, Kind::RedirectToPlainHttp);
    QTest::newRow("http to https")
        << QStringLiteral("http://sho.rt/") << 302 << QByteArray("https://sho.rt/") << 0
        << Action::Follow << QStringLiteral("https://sho.rt/") << Kind::None;
    QTest::newRow("http to http") << QStringLiteral("http://sho.rt/") << 302
                                  << QByteArray("http://qr.example/") << 0 << Action::Follow
                                  << QStringLiteral("http://qr.example/") << Kind::None;
}

void HttpClientTest::redirectStep_followsOnlyWhereItMay()
{
    QFETCH(QString, from);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(int, redirects);
    QFETCH(RedirectStep::Action, action);
    QFETCH(QString, target);
    QFETCH(Failure::Kind, failure);
    const RedirectStep step = redirectStep(QUrl(from), status, location, redirects);
    QCOMPARE(step.action, action);
    QCOMPARE(step.failure, failure);
    if (action == RedirectStep::Action::Follow)
        QCOMPARE(step.target.toString(), target);
}

void HttpClientTest::cookiesToKeep_newestAndTheAskedHostsFirst_data()
{
    QTest::addColumn<QList<QByteArray>>("held"); // as libcurl lists them
    QTest::addColumn<QByteArray>("host");        // the host just asked
    QTest::addColumn<QList<QByteArray>>("kept");

    // `count` cookies of one domain, as libcurl writes them: named
    // <tag><i>, the domain as given (a leading dot for a domain cookie).
    const auto cookies = [](const QByteArray &domain, const QByteArray &tag, int count,
                            int from = 0) {
        QList<QByteArray> lines;
        for (int i = from; i < from + count; ++i)
            lines.append(domain + "\tTRUE\t/\tFALSE\t0\t" + tag + QByteArray::number(i) + "\tv");
        return lines;
    };
    const QByteArray host = "x.sho.rt";

    const QList<QByteArray> few = cookies("sho.rt", "a", 3) + cookies("qr.example", "b", 2);
    QTest::newRow("under both limits") << few << host << few;

    QTest::newRow("51 of one domain: the oldest goes")
        << cookies("sho.rt", "a", 51) << host << cookies("sho.rt", "a", 50, 1);

    // The dot of a domain cookie, httpOnly's mark and case make no other
    // domain.
    const QList<QByteArray> spelled = cookies("sho.rt", "a", 20) + cookies(".SHO.rt", "b", 20) +
                                      cookies("#HttpOnly_.sho.rt", "c", 20);
    QTest::newRow("one domain however spelled") << spelled << host << spelled.mid(10);

    // Five domains of fifty: 250, past the total by fifty.
    QList<QByteArray> others;
    for (const char *domain : {"a.example", "b.example", "c.example", "d.example"})
        others += cookies(domain, domain, 50);
    const QList<QByteArray> own = cookies("x.sho.rt", "own", 50);
    QTest::newRow("past the total: other hosts' oldest first")
        << own + others << host << own + others.mid(50);
    QTest::newRow("a parent domain's cookies are the host's own")
        << cookies(".sho.rt", "own", 50) + others << host
        << cookies(".sho.rt", "own", 50) + others.mid(50);
    QTest::newRow("a name that only ends alike is another host")
        << cookies("sho.rt", "near", 50) + others << QByteArray("xsho.rt") << others;

    // Only the host's own are left to go: its oldest.
    QList<QByteArray> allOwn;
    for (const char *domain : {"rt", "sho.rt", "x.sho.rt", "y.x.sho.rt", "z.y.x.sho.rt"})
        allOwn += cookies(domain, domain, 50);
    QTest::newRow("past the total with the host's own alone")
        << allOwn << QByteArray("z.y.x.sho.rt") << allOwn.mid(50);
    QTest::newRow("others go whole before the host's own")
        << cookies("qr.example", "q", 10) + allOwn << QByteArray("Z.Y.X.SHO.RT") << allOwn.mid(50);
}

void HttpClientTest::cookiesToKeep_newestAndTheAskedHostsFirst()
{
    QFETCH(QList<QByteArray>, held);
    QFETCH(QByteArray, host);
    QFETCH(QList<QByteArray>, kept);
    QCOMPARE(cookiesToKeep(held, host), kept);
}

Q_DECLARE_METATYPE(AnswerHead::Line)

void HttpClientTest::answerHead_readsTheFinalAnswersHead_data()
{
    QTest::addColumn<QList<QByteArray>>("lines"); // as libcurl hands them over
    QTest::addColumn<AnswerHead::Line>("last");   // what the last line was
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("statusSeen"); // of the answer being read
    QTest::addColumn<bool>("done");       // the final answer's head ended
    QTest::addColumn<Failure::Kind>("failure");

    using Line = AnswerHead::Line;
    using Kind = Failure::Kind;
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    QTest::newRow("fields, then the end")
        << QList<QByteArray>{ok, "LOCATION:  /x \r\n", "Content-Type: text/plain\r\n", "\r\n"}
        << Line::End << 200 << QByteArray("/x") << true << true << Kind::None;
    QTest::newRow("bare LF ends the head") << QList<QByteArray>{ok, "\n"} << Line::End << 200
                                           << QByteArray() << true << true << Kind::None;
    QTest::newRow("an interim answer's fields are dropped")
        << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n", "Location: /a\r\n", "\r\n",
                             "HTTP/1.1 302 Found\r\n", "\r\n"}
        << Line::End << 302 << QByteArray() << true << true << Kind::None;
    QTest::newRow("an interim answer ended, the final not begun")
        << QList<QByteArray>{"HTTP/1.1 103 Early Hints\r\n", "Link: </s>\r\n", "\r\n"}
        << Line::Field << 103 << QByteArray() << false << false << Kind::None;
    QTest::newRow("a field without a colon is passed over")
        << QList<QByteArray>{ok, "junk\r\n"} << Line::Field << 200 << QByteArray() << true << false
        << Kind::None;
    QTest::newRow("trailers change nothing")
        << QList<QByteArray>{ok, "Location: /x\r\n", "\r\n", "Location: /t\r\n", "\r\n"}
        << Line::Field << 200 << QByteArray("/x") << true << true << Kind::None;
    QTest::newRow("a status line not read strictly")
        << QList<QByteArray>{"HTTP/1.1  200 OK\r\n"} << Line::Refused << 0 << QByteArray() << false
        << false << Kind::BadStatusLine;
    QTest::newRow("a broken status line after an interim answer")
        << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/2 200\r\n"} << Line::Refused
        << 0 << QByteArray() << false << false << Kind::BadStatusLine;
    QTest::newRow("lengths that differ in one field")
        << QList<QByteArray>{ok, "Content-Length: 5, 6\r\n"} << Line::Refused << 200 << QByteArray()
        << true << false << Kind::BadLength;
    // A field read here comes once: with two, libcurl, a browser and this
    // reader may each take another.
    const auto twice = [&](const char *name, const QByteArray &first, const QByteArray &second) {
        QTest::newRow(name) << QList<QByteArray>{ok, first, second} << Line::Refused << 200
                            << (first.toLower().startsWith("location") ? QByteArray("/a")
                                                                       : QByteArray())
                            << true << false << Kind::DuplicateField;
    };
    twice("two locations", "Location: /a\r\n", "Location: /b\r\n");
    twice("two locations, the same", "Location: /a\r\n", "location: /a\r\n");
    twice("two lengths, the same", "Content-Length: 5\r\n", "CONTENT-LENGTH: 5\r\n");
    twice("two lengths that differ", "Content-Length: 5\r\n", "Content-Length: 6\r\n");
    twice("two codings", "Transfer-Encoding: chunked\r\n", "Transfer-Encoding: chunked\r\n");
    twice("two types", "Content-Type: text/plain\r\n", "Content-Type: text/html\r\n");
    QTest::newRow("other fields may come twice")
        << QList<QByteArray>{ok, "Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n", "\r\n"} << Line::End
        << 200 << QByteArray() << true << true << Kind::None;
    // Read one way by one program and another by the next.
    const auto malformed = [&](const char *name, const QList<QByteArray> &fields,
                               const QByteArray &location = {}) {
        QTest::newRow(name) << QList<QByteArray>{ok} + fields << Line::Refused << 200 << location
                            << true << false << Kind::MalformedField;
    };
    malformed("space before the colon", {"Location : /evil\r\n"});
    malformed("tab before the colon", {"Location\t: /evil\r\n"});
    malformed("space before another field's colon", {"X-A : 1\r\n"});
    malformed("a folded Location", {"X-A: 1\r\n", " Location: /evil\r\n"});
    malformed("a folded line under Location", {"Location: /a\r\n", "\t/b\r\n"}, "/a");
    QTest::newRow("an interim answer's length is its own")
        << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n",
                             "Content-Length: 6\r\n",
                             "\r\n",
                             ok,
                             "Content-Length: 5\r\n",
                             "\r\n"}
        << Line::End << 200 << QByteArray() << true << true << Kind::None;
}

void HttpClientTest::answerHead_readsTheFinalAnswersHead()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(AnswerHead::Line, last);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(bool, statusSeen);
    QFETCH(bool, done);
    QFETCH(Failure::Kind, failure);
    AnswerHead head;
    AnswerHead::Line read = AnswerHead::Line::Field;
    for (const QByteArray &line : std::as_const(lines))
        read = head.read(line);
    QCOMPARE(read, last);
    QCOMPARE(head.status(), status);
    QCOMPARE(head.location(), location);
    QCOMPARE(head.statusSeen(), statusSeen);
    QCOMPARE(head.done(), done);
    QCOMPARE(head.failure().kind, failure);
}

void HttpClientTest::judgeHead_refusesOrDropsAtTheHeadsEnd_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("codings"); // one Transfer-Encoding field
    QTest::addColumn<qint64>("declared");    // -1: no length to go by
    QTest::addColumn<bool>("overTls");
    QTest::addColumn<bool>("watched"); // close_notify can be seen
    QTest::addColumn<Failure::Kind>("failure");
    QTest::addColumn<bool>("dropBody");

    using Kind = Failure::Kind;
    // Limits of 100 bytes for a success's body, 50 for any other's.
    QTest::newRow("length within the limit")
        << 200 << QByteArray() << qint64(100) << true << true << Kind::None << false;
    QTest::newRow("length past the limit")
        << 200 << QByteArray() << qint64(101) << true << true << Kind::BodyTooLarge << false;
    QTest::newRow("error page to drop")
        << 404 << QByteArray() << qint64(50) << true << true << Kind::None << false;
    QTest::newRow("error page too long to drop")
        << 404 << QByteArray() << qint64(51) << true << true << Kind::None << true;
    QTest::newRow("to the close over TLS, watched")
        << 200 << QByteArray() << qint64(-1) << true << true << Kind::None << false;
    QTest::newRow("to the close over TLS, unwatched")
        << 200 << QByteArray() << qint64(-1) << true << false << Kind::LengthUnknown << false;
    QTest::newRow("to the close, plain, unwatched")
        << 200 << QByteArray() << qint64(-1) << false << false << Kind::None << false;
    QTest::newRow("error page to the close, unwatched")
        << 404 << QByteArray() << qint64(-1) << true << false << Kind::None << false;
    QTest::newRow("chunked") << 200 << QByteArray("chunked") << qint64(-1) << true << false
                             << Kind::None << false;
    QTest::newRow("chunked, then gzip") << 200 << QByteArray("chunked, gzip") << qint64(-1) << true
                                        << true << Kind::UnclearFraming << false;
    QTest::newRow("chunked, then gzip, on an error page")
        << 404 << QByteArray("chunked, gzip") << qint64(-1) << true << true << Kind::UnclearFraming
        << false;
    QTest::newRow("gzip") << 200 << QByteArray("gzip") << qint64(-1) << true << true
                          << Kind::BadCoding << false;
    QTest::newRow("gzip on an error page")
        << 404 << QByteArray("gzip") << qint64(-1) << true << true << Kind::None << false;
    QTest::newRow("206") << 206 << QByteArray() << qint64(5) << true << true << Kind::PartialAnswer
                         << false;
}

void HttpClientTest::judgeHead_refusesOrDropsAtTheHeadsEnd()
{
    QFETCH(int, status);
    QFETCH(QByteArray, codings);
    QFETCH(qint64, declared);
    QFETCH(bool, overTls);
    QFETCH(bool, watched);
    QFETCH(Failure::Kind, failure);
    QFETCH(bool, dropBody);
    TransferCodings read;
    if (!codings.isEmpty())
        read.add(codings);
    HeadFacts facts;
    facts.status = status;
    facts.codings = &read;
    facts.end = bodyEnd(status, read, declared);
    facts.declared = facts.end == BodyEnd::Length ? declared : -1;
    facts.maxBody = 100;
    facts.maxDropped = 50;
    facts.overTls = overTls;
    facts.closeNotifyWatched = watched;
    const HeadVerdict verdict = judgeHead(facts);
    QCOMPARE(verdict.failure.kind, failure);
    QCOMPARE(verdict.dropBody, dropBody);
}

void HttpClientTest::transferFailure_namedFromFacts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("verify");      // CURLINFO_SSL_VERIFYRESULT
    QTest::addColumn<bool>("statusSeen"); // of the answer being read
    QTest::addColumn<bool>("headersDone");
    QTest::addColumn<BodyEnd>("end");
    QTest::addColumn<bool>("overTls");
    QTest::addColumn<bool>("closeNotify");
    QTest::addColumn<Failure::Kind>("kind");
    QTest::addColumn<bool>("detail"); // libcurl's message passed on

    using Kind = Failure::Kind;
    // An answer whose headers ended, over TLS with its close_notify, unless
    // the row says otherwise.
    const auto body = [](const char *name, int code, BodyEnd end, Kind kind, bool detail = false,
                         bool overTls = true, bool closeNotify = true) {
        QTest::newRow(name) << code << 0 << true << true << end << overTls << closeNotify << kind
                            << detail;
    };
    body("whole by its length", CURLE_OK, BodyEnd::Length, Kind::None);
    body("whole by its last chunk", CURLE_OK, BodyEnd::Chunks, Kind::None);
    body("204", CURLE_OK, BodyEnd::None, Kind::None);
    body("to the close, plain", CURLE_OK, BodyEnd::Close, Kind::None, false, false, false);
    body("to the close, close_notify", CURLE_OK, BodyEnd::Close, Kind::None);
    body("to the close, cut", CURLE_OK, BodyEnd::Close, Kind::AnswerCutShort, false, true, false);
    body("to the close, then an error", CURLE_RECV_ERROR, BodyEnd::Close, Kind::AnswerCutShort);
    body("short of its length", CURLE_PARTIAL_FILE, BodyEnd::Length, Kind::AnswerCutShort, true);
    body("closed before the last chunk", CURLE_PARTIAL_FILE, BodyEnd::Chunks, Kind::AnswerCutShort,
         true);
    // A broken chunk is ChunkDecoder's finding; libcurl's code says only
    // that receiving failed.
    body("receive error amid chunks", CURLE_RECV_ERROR, BodyEnd::Chunks, Kind::ConnectionLost,
         true);
    body("refused by our own callback", CURLE_WRITE_ERROR, BodyEnd::Length, Kind::Network, true);
    body("out of memory amid the body", CURLE_OUT_OF_MEMORY, BodyEnd::Length, Kind::EngineFailed,
         true);
    body("a refusal after the headers", CURLE_WEIRD_SERVER_REPLY, BodyEnd::Length, Kind::NotHttp,
         true);

    // The headers not ended.
    const auto head = [](const char *name, int code, bool statusSeen, Kind kind,
                         bool detail = false, int verify = 0) {
        QTest::newRow(name) << code << verify << statusSeen << false << BodyEnd::None << true
                            << false << kind << detail;
    };
    head("a header line past libcurl's limit", CURLE_OUT_OF_MEMORY, true, Kind::HeadersTooLarge);
    head("a field libcurl refused", CURLE_WEIRD_SERVER_REPLY, true, Kind::BadHeaderLine, true);
    head("a status line libcurl refused", CURLE_WEIRD_SERVER_REPLY, false, Kind::BadStatusLine);
    head("not a status line to libcurl", CURLE_UNSUPPORTED_PROTOCOL, false, Kind::BadStatusLine);
    head("closed amid the headers", CURLE_OK, true, Kind::HeadersCutShort);
    head("closed with no status line", CURLE_OK, false, Kind::NotHttp);
    head("name not found", CURLE_COULDNT_RESOLVE_HOST, false, Kind::HostNotFound, true);
    head("connect refused", CURLE_COULDNT_CONNECT, false, Kind::ConnectFailed, true);
    head("libcurl's time limit", CURLE_OPERATION_TIMEDOUT, false, Kind::TimeLimit);
    head("closed before any answer", CURLE_GOT_NOTHING, false, Kind::NoAnswer, true);
    head("reset at the request", CURLE_SEND_ERROR, false, Kind::ConnectionLost, true);
    head("reset amid the headers", CURLE_RECV_ERROR, true, Kind::ConnectionLost, true);
    head("handshake failed", CURLE_SSL_CONNECT_ERROR, false, Kind::TlsHandshake, true);
    head("issuer refused", CURLE_SSL_ISSUER_ERROR, false, Kind::CertificateUntrusted, true);
    head("some other code", CURLE_TOO_MANY_REDIRECTS, false, Kind::Network, true);
    // OpenSSL's verification result says why libcurl refused a certificate.
    for (const auto &[name, verify, kind] : {
             std::tuple{"certificate: name, libcurl's own check", 0, Kind::CertificateWrongHost},
             std::tuple{"certificate: name, libcurl's mark", 1, Kind::CertificateWrongHost},
             std::tuple{"certificate: name, OpenSSL's check", 62, Kind::CertificateWrongHost},
             std::tuple{"certificate: expired", 10, Kind::CertificateExpired},
             std::tuple{"certificate: not yet valid", 9, Kind::CertificateExpired},
             std::tuple{"certificate: self-signed", 18, Kind::CertificateUntrusted},
             std::tuple{"certificate: unknown issuer", 20, Kind::CertificateUntrusted},
         })
        head(name, CURLE_PEER_FAILED_VERIFICATION, false, kind, true, verify);
}

void HttpClientTest::transferFailure_namedFromFacts()
{
    QFETCH(int, code);
    QFETCH(int, verify);
    QFETCH(bool, statusSeen);
    QFETCH(bool, headersDone);
    QFETCH(BodyEnd, end);
    QFETCH(bool, overTls);
    QFETCH(bool, closeNotify);
    QFETCH(Failure::Kind, kind);
    QFETCH(bool, detail);
    TransferFacts facts;
    facts.curlCode = code;
    facts.verifyResult = verify;
    facts.statusSeen = statusSeen;
    facts.headersDone = headersDone;
    facts.end = end;
    facts.overTls = overTls;
    facts.closeNotify = closeNotify;
    facts.message = QStringLiteral("libcurl's words");
    facts.timeLimitSeconds = 120;
    facts.maxHeaderBytes = HttpClient::MaxHeaderBytes;
    const Failure failure = transferFailure(facts);
    QCOMPARE(failure.kind, kind);
    QCOMPARE(failure.detail, detail ? facts.message : QString());
    if (kind == Failure::Kind::TimeLimit)
        QCOMPARE(failure.limit, 120);
    if (kind == Failure::Kind::HeadersTooLarge)
        QCOMPARE(failure.limit, HttpClient::MaxHeaderBytes);
}

// Schannel refuses a certificate, for whatever reason, with one code and
// English words; Windows' own check of the server's chain says why
// (CERT_TRUST_* bits, and the SSL policy's error for the name alone).
void HttpClientTest::systemsCertificateCheck_namesTheRefusal_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<uint>("trustErrors");
    QTest::addColumn<uint>("nameError");
    QTest::addColumn<Failure::Kind>("kind");

    using Kind = Failure::Kind;
    constexpr uint NotTimeValid = 0x1, NotTimeNested = 0x2, Revoked = 0x4, BadSignature = 0x8,
                   WrongUsage = 0x10, UntrustedRoot = 0x20, RevocationUnknown = 0x40,
                   PartialChain = 0x10000, OfflineRevocation = 0x1000000,
                   ExplicitDistrust = 0x4000000;
    constexpr uint CnNoMatch = 0x800B010F, UntrustedRootError = 0x800B0109;
    const auto row = [](const char *name, int code, uint trust, uint nameError, Kind kind) {
        QTest::newRow(name) << code << true << trust << nameError << kind;
    };
    constexpr int Refused = CURLE_PEER_FAILED_VERIFICATION;
    row("partial chain: an authority not trusted, no CA file", Refused, PartialChain, 0,
        Kind::CertificateUntrusted);
    row("partial chain, and the name differs", Refused, PartialChain, CnNoMatch,
        Kind::CertificateUntrusted);
    row("untrusted root: self-signed", Refused, UntrustedRoot, 0, Kind::CertificateUntrusted);
    row("bad signature", Refused, BadSignature, 0, Kind::CertificateUntrusted);
    row("not for server use", Refused, WrongUsage, 0, Kind::CertificateUntrusted);
    row("distrusted", Refused, ExplicitDistrust, 0, Kind::CertificateUntrusted);
    row("untrusted and expired", Refused, UntrustedRoot | NotTimeValid, 0,
        Kind::CertificateUntrusted);
    row("expired or not yet valid", Refused, NotTimeValid, 0, Kind::CertificateExpired);
    row("expired, and the name differs", Refused, NotTimeValid, CnNoMatch,
        Kind::CertificateExpired);
    row("revoked", Refused, Revoked, 0, Kind::CertificateRevoked);
    row("revoked, by an authority not trusted", Refused, Revoked | PartialChain, 0,
        Kind::CertificateRevoked);
    row("revocation status unknown", Refused, RevocationUnknown, 0, Kind::RevocationUnknown);
    row("revocation list out of reach", Refused, RevocationUnknown | OfflineRevocation, 0,
        Kind::RevocationUnknown);
    row("the name differs", Refused, 0, CnNoMatch, Kind::CertificateWrongHost);
    row("the name differs, an issuer outlives its own", Refused, NotTimeNested, CnNoMatch,
        Kind::CertificateWrongHost);
    // Nothing the check names: the chain is what Schannel refuses first.
    row("nothing found", Refused, 0, 0, Kind::CertificateUntrusted);
    row("a policy error other than the name", Refused, 0, UntrustedRootError,
        Kind::CertificateUntrusted);
    QTest::newRow("no check could be made")
        << Refused << false << 0u << 0u << Kind::CertificateUntrusted;
    // With the system's store Schannel ends the handshake itself for a date
    // or a revocation, in libcurl's code for a failed handshake.
    constexpr int Handshake = CURLE_SSL_CONNECT_ERROR;
    row("handshake: expired", Handshake, NotTimeValid, 0, Kind::CertificateExpired);
    row("handshake: revoked", Handshake, Revoked, 0, Kind::CertificateRevoked);
    row("handshake: untrusted", Handshake, PartialChain, 0, Kind::CertificateUntrusted);
    row("handshake: nothing found", Handshake, 0, 0, Kind::TlsHandshake);
    QTest::newRow("handshake: no check could be made")
        << Handshake << false << 0u << 0u << Kind::TlsHandshake;
}

void HttpClientTest::systemsCertificateCheck_namesTheRefusal()
{
    QFETCH(int, code);
    QFETCH(bool, checked);
    QFETCH(uint, trustErrors);
    QFETCH(uint, nameError);
    QFETCH(Failure::Kind, kind);
    TransferFacts facts;
    facts.curlCode = code;
    facts.overTls = true;
    facts.systemVerifies = true;
    facts.chain.checked = checked;
    facts.chain.trustErrors = trustErrors;
    facts.chain.nameError = nameError;
    facts.message = QStringLiteral("schannel: CertGetCertificateChain trust error");
    const Failure failure = transferFailure(facts);
    QCOMPARE(failure.kind, kind);
    QCOMPARE(failure.detail, facts.message);
}

// The certificates of CURLINFO_CERTINFO, as libcurl lists them: fields of
// each, the certificate itself in "Cert:" as PEM without line ends.
void HttpClientTest::certificatesOf_takesEachCertField()
{
    const TestPki &pki = TestPki::instance();
    const QByteArray leaf = QSslCertificate(pki.server.certPem).toDer();
    const QByteArray authority = QSslCertificate(pki.authority.certPem).toDer();
    QVERIFY(!leaf.isEmpty() && !authority.isEmpty());
    const auto pem = [](const QByteArray &der, const char *lineEnd) -> QByteArray {
        QByteArray text = "-----BEGIN CERTIFICATE-----" + QByteArray(lineEnd);
        const QByteArray base64 = der.toBase64();
        for (qsizetype at = 0; at < base64.size(); at += 64)
            text += base64.mid(at, 64) + lineEnd;
        return text + "-----END CERTIFICATE-----" + lineEnd;
    };
    std::vector<QByteArray> lines = {
        "Subject:CN = localhost",
        "Cert:" + pem(leaf, ""),
        "Issuer:CN = Brevora Test Authority",
        "Cert:" + pem(authority, "\r\n"),
        "Cert:-----BEGIN CERTIFICATE-----@@not base64@@-----END CERTIFICATE-----",
        "Cert:-----BEGIN CERTIFICATE-----" + authority.toBase64(), // cut short
    };
    curl_slist nodes[6];
    for (size_t i = 0; i < lines.size(); ++i)
        nodes[i] = {lines[i].data(), i + 1 < lines.size() && i != 1 ? &nodes[i + 1] : nullptr};
    // Two certificates' fields: the leaf's first two lines, then the rest.
    curl_slist *perCertificate[] = {&nodes[0], &nodes[2]};
    const curl_certinfo info{2, perCertificate};
    QCOMPARE(certificatesOf(&info), (std::vector<QByteArray>{leaf, authority}));

    // A bundle file as people write it: text around the blocks.
    QCOMPARE(pemCertificates("# the test authority\n" + pem(authority, "\n") + "\nthe end\n" +
                             pem(leaf, "\n")),
             (std::vector<QByteArray>{authority, leaf}));
    QCOMPARE(pemCertificates(QByteArray()), std::vector<QByteArray>());
}

void HttpClientTest::engineMessage_oneCleanLine_data()
{
    QTest::addColumn<QByteArray>("buffer"); // libcurl's error buffer
    QTest::addColumn<QString>("message");
    const QString codeText = QStringLiteral("Couldn't connect to server");
    QTest::newRow("libcurl's line, trimmed")
        << QByteArray(" Failed to connect to 127.0.0.1 port 1\n")
        << QStringLiteral("Failed to connect to 127.0.0.1 port 1");
    QTest::newRow("empty: the code's word") << QByteArray() << codeText;
    QTest::newRow("blank: the code's word") << QByteArray(" \r\n") << codeText;
    // A server's bytes may reach the message (a name, a status line).
    QTest::newRow("controls and bidi dropped") << QByteArray("a\x1b[31mb\tc\xe2\x80\xae"
                                                             "d")
                                               << QStringLiteral("a[31mbcd");
    QTest::newRow("cut at 300") << QByteArray(400, 'x') << QString(300, QLatin1Char('x'));
}

void HttpClientTest::engineMessage_oneCleanLine()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QString, message);
    QCOMPARE(engineMessage(buffer.constData(), "Couldn't connect to server"), message);
}

Q_DECLARE_METATYPE(ChunkDecoder::State)
Q_DECLARE_METATYPE(ChunkDecoder::Fault)

void HttpClientTest::chunkDecoder_asLibcurlReadsChunks_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<ChunkDecoder::State>("state");
    QTest::addColumn<QByteArray>("decoded");
    QTest::addColumn<ChunkDecoder::Fault>("fault");

    using State = ChunkDecoder::State;
    using Fault = ChunkDecoder::Fault;
    const auto done = [](const char *name, const QByteArray &sent, const QByteArray &decoded) {
        QTest::newRow(name) << sent << State::Done << decoded << Fault::None;
    };
    const auto broken = [](const char *name, const QByteArray &sent, Fault fault) {
        QTest::newRow(name) << sent << State::Broken << QByteArray() << fault;
    };
    const QByteArray last = "0\r\n\r\n";
    done("one chunk", "5\r\nhello\r\n" + last, "hello");
    done("two chunks, upper-case hex", "3\r\nhel\r\nA\r\nlo, world!\r\n" + last, "hello, world!");
    done("no chunk before the last", last, "");
    done("bare LFs", "5\nhello\n0\n\n", "hello");
    // libcurl skips whatever follows a size up to the line's end.
    done("extensions", "5;name=\"v\"\r\nhello\r\n0;x=1\r\n\r\n", "hello");
    done("anything after the size", "5 junk\r\nhello\r\n" + last, "hello");
    done("CRs before a chunk's LF", "5\r\nhello\r\r\r\n" + last, "hello");
    done("16 hex digits", "0000000000000005\r\nhello\r\n" + last, "hello");
    done("a trailer", "5\r\nhello\r\n0\r\nExpires: 0\r\n\r\n", "hello");
    done("two trailers, bare LFs", "5\nhello\n0\nA: 1\nB: 2\n\n", "hello");
    done("a trailer line of 4093 bytes", "5\r\nhello\r\n0\r\n" + QByteArray(4093, 't') + "\r\n\r\n",
         "hello");
    done("bytes after the end are no body's", "5\r\nhello\r\n" + last + "HTTP/1.1 200 OK\r\n",
         "hello");

    QTest::newRow("cut amid a chunk")
        << QByteArray("a\r\nhello") << State::Reading << QByteArray("hello") << Fault::None;
    QTest::newRow("last chunk without its line end")
        << QByteArray("5\r\nhello\r\n0\r\n") << State::Reading << QByteArray("hello")
        << Fault::None;
    QTest::newRow("the largest size") << QByteArray("7fffffffffffffff\r\nab") << State::Reading
                                      << QByteArray("ab") << Fault::None;

    broken("size zz", "zz\r\nhello\r\n" + last, Fault::IllegalHex);
    broken("size -10", "-10\r\nhello\r\n" + last, Fault::IllegalHex);
    broken("no size", "\r\nhello\r\n" + last, Fault::IllegalHex);
    broken("size past 63 bits", "8000000000000000\r\nhello\r\n" + last, Fault::IllegalHex);
    broken("17 hex digits", "00000000000000005\r\nhello\r\n" + last, Fault::HexTooLong);
    broken("20 hex digits", "ffffffffffffffffffff\r\nhello\r\n" + last, Fault::HexTooLong);
    broken("data longer than its size", "5\r\nhello!\r\n" + last, Fault::BadChunk);
    broken("a whole chunk, then no size", "5\r\nhello\r\nzz\r\n", Fault::IllegalHex);
    broken("a trailer's CR without LF", "0\r\nA: 1\rB: 2\r\n\r\n", Fault::BadChunk);
    broken("the last CR without LF", "0\r\n\rX", Fault::BadChunk);
    broken("a trailer line of 4094 bytes", "0\r\n" + QByteArray(4094, 't') + "\r\n\r\n",
           Fault::LongTrailer);
}

void HttpClientTest::chunkDecoder_asLibcurlReadsChunks()
{
    QFETCH(QByteArray, sent);
    QFETCH(ChunkDecoder::State, state);
    QFETCH(QByteArray, decoded);
    QFETCH(ChunkDecoder::Fault, fault);
    // At once, and a byte at a time as a slow server sends it.
    ChunkDecoder whole;
    QByteArray wholeOut;
    QCOMPARE(whole.feed(sent.constData(), sent.size(), wholeOut), state);
    ChunkDecoder bytewise;
    QByteArray bytewiseOut;
    for (const char c : std::as_const(sent))
        bytewise.feed(&c, 1, bytewiseOut);
    QCOMPARE(bytewise.state(), state);
    QCOMPARE(whole.fault(), fault);
    QCOMPARE(bytewise.fault(), fault);
    if (state != ChunkDecoder::State::Broken) {
        QCOMPARE(wholeOut, decoded);
        QCOMPARE(bytewiseOut, decoded);
    }
    QCOMPARE(whole.faultText().isEmpty(), fault == ChunkDecoder::Fault::None);
}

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
