// The shorten command on its own, with no widget: what a server does, and
// what the job reports for it, against real servers on loopback.
#include "linkcheck.h"
#include "shortener.h"
#include "testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// How a short link answers the one GET that checks it.
enum class Check {
    // Each value selects one branch of answerLink in verify(). The rows of verify_data pair it
    // with the failure kind and service the command must report, or with no failure where the link
    // is taken to lead to the address sent.
    ToTheAddress,    // 301 to the address sent
    CaseAndEscaping, // 301 to the same address, written otherwise
    Relative,        // 302 to the address's path, so on the link's own host
    Elsewhere,       // 301 to another site
    ExtraQuery,      // 301 to the address with tracking parameters added
    Loop,            // 301 to the short link itself
    Page,            // 200 with a page
    NotFound,        // 404
    Silent,          // never answers
    HugeLocation,    // a Location past the header limit
    LongLocation,    // a 60 KiB Location elsewhere, within the limits
    TwoLocations,    // elsewhere first, as browsers take it, then the address
    FoldedLocation,  // no Location but a folded line that reads as one
    Backslashes,     // the address with "\" for "/", as a browser reads it
};

// Selects how the handler built in init() answers. ShortenerNotFound, EmptyAnswer, CaptchaPage,
// ShortenerSilent and RedirectLoop still answer the QR path with the picture. QrUnavailable,
// QrHtml and QrTruncated still answer the shortening path with a link. The handler reads it on
// each request, so a test may change it between two commands.
enum class Server {
    Good,
    ShortenerNotFound,
    EmptyAnswer,
    CaptchaPage,
    QrUnavailable,
    QrHtml,
    QrTruncated,
    ShortenerSilent,
    RedirectLoop,
};

} // namespace

// Registering these types lets QTest data columns and QFETCH carry them. Without it, addColumn and
// QFETCH of these types would not compile.
Q_DECLARE_METATYPE(Server)
Q_DECLARE_METATYPE(Check)
Q_DECLARE_METATYPE(Shortener::Steps)

class ShortenerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkAddress_data();
    void checkAddress();
    void checkAddress_nameOfAFileHere_isLocal();
    // QtTest calls init before each test function and cleanup after it, so every test starts with
    // a fresh server, the Good behaviour and a newly made picture.
    void init();
    void cleanup();
    void command_data();
    void command();
    void eachCommand_hasItsOwnIdentity();
    void secondStart_whileRunning_isRefused();
    void cancel_reportsNothing();
    void cancelFromASlot_endsTheCommandThere_data();
    void cancelFromASlot_endsTheCommandThere();
    void qrHost_isConnectedWhileTheLinkIsMade();
    void warmConnection_neverOutlivesTheCommand_data();
    void warmConnection_neverOutlivesTheCommand();
    void failedWarmUp_isSilent();
    void verify_data();
    void verify();
    void waiting_namesEachServiceInTurn_data();
    void waiting_namesEachServiceInTurn();

private:
    // Everything one command emitted, gathered by run() through its slots. Each field starts empty
    // or zero, so a signal that never came shows as an empty or invalid value.
    struct Report
    {
        QString link;
        // Size of the emitted image. It stays an invalid QSize when no picture came, which is what
        // the tests check with isValid.
        QSize picture;
        // The PNG bytes handed over with the picture, compared with what the server sent.
        QByteArray png;
        QList<Failure> failures;
        // A count rather than a flag, so a command that emitted finished twice would show as 2.
        int finished = 0;
        // The names of the signals in the order they arrived: "link", "picture", "failed" and
        // "finished". Tests use it to check the sequence, and that finished is last.
        QStringList order;
        // Each service the command said it was waiting on, in turn, recorded from the waiting
        // signal.
        QList<Failure::Service> waits;
    };
    Report run(Shortener &shortener, const QString &address,
               Shortener::Steps steps = Shortener::Steps::LinkAndPicture);
    Shortener::Services servicesAt(const QString &path = {}) const;

    // Built by init with the shared handler. verify() and waiting_namesEachServiceInTurn() replace
    // it with a handler of their own. It is reset in cleanup, so no listener outlives its test.
    std::unique_ptr<TestServer> m_server;
    // Read by the init handler through this on every request, so a test sets it after init and
    // before it starts the command.
    Server m_behaviour = Server::Good;
    // A 50 by 50 PNG from makePng. It is kept so the picture a command emits can be compared with
    // it byte for byte.
    QByteArray m_png;
};

// Registered for the source column of checkAddress_data and its QFETCH.
Q_DECLARE_METATYPE(Shortener::AddressSource)

// The one rule for an address, whatever the front end: what nobody sees
// around it goes, what nobody sees inside it refuses it, and only a web
// address with its scheme is sent.
void ShortenerTest::checkAddress_data()
{
    // detail is compared in every row, place only in rows where it is not zero.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Shortener::AddressSource>("source");
    QTest::addColumn<QString>("address"); // what addressOf keeps
    QTest::addColumn<Failure::Kind>("kind");
    QTest::addColumn<qint64>("place");   // of a character refused inside
    QTest::addColumn<QString>("detail"); // inside: what precedes the character

    using Kind = Failure::Kind;
    using Source = Shortener::AddressSource;
    // The expected address for every row whose text is this address wrapped in characters that are
    // removed.
    const QString web = QStringLiteral("https://e.com/a");
    // The defaults describe an accepted address: kind None, no place and no detail. Rows that pass
    // need only a name, the text, the source and the address.
    const auto row = [](const char *name, const char16_t *text, Source source,
                        const QString &address, Kind kind = Kind::None, qint64 place = 0,
                        const QString &detail = {}) {
        QTest::newRow(name) << QString::fromUtf16(text) << source << address << kind << place
                            << detail;
    };
    // Every row in this loop is added once per source, so these rules must hold alike for typed
    // and given text. The source is prefixed to the row name, for example "typed, plain", to keep
    // the names unique.
    for (const Source source : {Source::Typed, Source::Given}) {
        const char *from = source == Source::Typed ? "typed" : "given";
        const auto both = [&](const char *name, const char16_t *text, const QString &address,
                              Kind kind = Kind::None, qint64 place = 0,
                              const QString &before = {}) {
            row(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(from), QLatin1String(name))),
                text, source, address, kind, place, before);
        };
        // Around: white space of any script and the default-ignorables.
        both("plain", u"https://e.com/a", web);
        // Tabs, carriage returns and line feeds around the address are removed like spaces.
        both("ASCII spaces and line breaks", u" \t\r\nhttps://e.com/a \n", web);
        both("zero-width space first", u"\u200bhttps://e.com/a", web);
        both("byte order mark and word joiner", u"\ufeffhttps://e.com/a\u2060", web);
        both("soft hyphen and Hangul filler", u"\u00adhttps://e.com/a\u3164", web);
        // The tag characters lie beyond the Basic Multilingual Plane, so each takes two UTF-16
        // units. Trimming must remove whole pairs, leaving no lone surrogate.
        both("tag character beyond the BMP", u"\U000E0001https://e.com/a\U000E007F", web);
        both("no-break, ideographic and narrow spaces", u"\u00a0\u3000https://e.com/a\u202f\u2007",
             web);
        // A right-to-left override and an isolate are dropped when they stand outside the address.
        // Inside it, the same characters refuse it, as the rows below show.
        both("bidi controls around", u"\u202ehttps://e.com/a\u2066", web);
        // Text made only of removable characters ends up empty. addressOf keeps an empty string,
        // and the failure is AddressEmpty rather than a missing scheme.
        both("only Unicode spaces", u"\u00a0\u2007\u202f\u3000", {}, Kind::AddressEmpty);
        both("only invisible characters", u"\u200b\ufeff", {}, Kind::AddressEmpty);
        // Inside: the place, in characters as a person counts them.
        both("line break inside", u"https://e.com/a\nb", QStringLiteral("https://e.com/a\nb"),
             Kind::AddressControl, 16, QStringLiteral("https://e.com/a"));
        both("zero-width space inside", u"https://e.com/a\u200bb",
             QStringLiteral("https://e.com/a\u200bb"), Kind::AddressInvisible, 16,
             QStringLiteral("https://e.com/a"));
        both("right-to-left override", u"https://e.com/\u202egpj.exe",
             QStringLiteral("https://e.com/\u202egpj.exe"), Kind::AddressInvisible, 15,
             QStringLiteral("https://e.com/"));
        both("isolate", u"https://e.com/\u2066x", QStringLiteral("https://e.com/\u2066x"),
             Kind::AddressInvisible, 15, QStringLiteral("https://e.com/"));
        // The line and paragraph separators count as invisible, not as control characters: the
        // kind differs from the line feed row above.
        both("line separator", u"https://e.com/a\u2028b", QStringLiteral("https://e.com/a\u2028b"),
             Kind::AddressInvisible, 16, QStringLiteral("https://e.com/a"));
        both("paragraph separator", u"https://e.com/a\u2029b",
             QStringLiteral("https://e.com/a\u2029b"), Kind::AddressInvisible, 16,
             QStringLiteral("https://e.com/a"));
        both("after a character beyond the BMP", u"https://e.com/\U0001F600\u200bx",
             QStringLiteral("https://e.com/\U0001F600\u200bx"), Kind::AddressInvisible, 16,
             QStringLiteral("https://e.com/\U0001F600"));
        both("far inside: what precedes it, cut", u"https://example.com/abcdefghijklmnop\u200bx",
             QStringLiteral("https://example.com/abcdefghijklmnop\u200bx"), Kind::AddressInvisible,
             37, QStringLiteral("…ple.com/abcdefghijklmnop"));
        // A plain space is neither a control nor an invisible character. The address is accepted
        // and sent with the space in it.
        both("space inside is sent", u"https://e.com/a b", QStringLiteral("https://e.com/a b"));
        // Without a scheme, the service would choose one.
        both("no scheme", u"example.com/a", QStringLiteral("example.com/a"), Kind::AddressNoScheme);
        // "localhost:" is not taken for a scheme. A host with a port still counts as having no
        // scheme.
        both("host and port", u"localhost:8080/a", QStringLiteral("localhost:8080/a"),
             Kind::AddressNoScheme);

        // The scheme is matched without regard to case, so "HTTP" is accepted as written, and
        // addressOf does not lower it.
        both("http in capitals", u"HTTP://e.com/", QStringLiteral("HTTP://e.com/"));
    }
    // Typed into the field: sent as typed, once it says its scheme.
    const auto typed = [&](const char *name, const char16_t *text, Kind kind) {
        // Here the expected address is the text itself, with nothing trimmed, and no place or
        // detail.
        row(name, text, Source::Typed, QString::fromUtf16(text), kind);
    };
    typed("typed path", u"/tmp/page.html", Kind::AddressNoScheme);
    typed("typed without a scheme, two slashes", u"//e.com/a", Kind::AddressNoScheme);
    // A drive letter followed by a colon is not taken for a scheme. The typed path is refused for
    // its missing scheme, not as local.
    typed("typed drive", u"C:\\Users\\page.html", Kind::AddressNoScheme);
    // Typed text is refused only when it lacks a scheme. A mailto or file address typed by the
    // user passes.
    typed("typed mail address", u"mailto:a@e.com", Kind::None);
    typed("typed file address", u"file:///tmp/page.html", Kind::None);
    // From outside, only a web address leaves the machine.
    const auto given = [&](const char *name, const char16_t *text, Kind kind,
                           const QString &detail = {}) {
        // Place is always 0 here, so checkAddress leaves failure.count unchecked for these rows.
        row(name, text, Source::Given, QString::fromUtf16(text), kind, 0, detail);
    };
    // Given text that names something on this machine is refused as AddressLocal, unlike the same
    // text typed, which is refused only for its missing scheme.
    given("absolute path", u"/tmp/page.html", Kind::AddressLocal);
    given("two slashes, a path too", u"//e.com/a", Kind::AddressLocal);
    given("path from here", u"./page.html", Kind::AddressLocal);
    given("path from above", u"../page.html", Kind::AddressLocal);
    given("home", u"~/page.html", Kind::AddressLocal);
    // A lone tilde, the home folder with no path after it, is local too.
    given("home alone", u"~", Kind::AddressLocal);
    given("drive", u"C:\\Users\\page.html", Kind::AddressLocal);
    given("drive with a slash", u"d:/page.html", Kind::AddressLocal);
    // Two backslashes in front mark a network share. It is refused as local, like the drive forms
    // above.
    given("network share", u"\\\\server\\share\\page.html", Kind::AddressLocal);
    given("file address", u"file:///tmp/page.html", Kind::AddressLocal);
    // The file scheme is matched in any case, and with one slash as well as three.
    given("file address in capitals", u"FILE:/tmp/page.html", Kind::AddressLocal);
    // Detail names the refused scheme without its colon.
    given("mail", u"mailto:a@e.com", Kind::AddressOtherScheme, QStringLiteral("mailto"));
    given("ftp", u"ftp://e.com/a", Kind::AddressOtherScheme, QStringLiteral("ftp"));
    given("javascript", u"javascript:alert(1)", Kind::AddressOtherScheme,
          QStringLiteral("javascript"));
}

// addressOf and checkAddress are both static, and they are checked on the same text. addressOf
// only trims around the address, so a refused row still shows what it would keep.
void ShortenerTest::checkAddress()
{
    QFETCH(QString, text);
    QFETCH(Shortener::AddressSource, source);
    QFETCH(QString, address);
    QFETCH(Failure::Kind, kind);
    QFETCH(qint64, place);
    QFETCH(QString, detail);
    QCOMPARE(Shortener::addressOf(text), address);
    const Failure failure = Shortener::checkAddress(text, source);
    QCOMPARE(failure.kind, kind);
    // A place of 0 in a row means the count is not part of what that row checks.
    if (place != 0)
        QCOMPARE(failure.count, place);
    QCOMPARE(failure.detail, detail);
}

// A file manager may hand over a name relative to its folder.
void ShortenerTest::checkAddress_nameOfAFileHere_isLocal()
{
    // Relative names resolve against the working folder. The test moves into an empty temporary
    // folder and creates a file named like a host and a folder named like a bare word.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString before = QDir::currentPath();
    // The guard is declared after folder, so it runs first on every exit, a failing QVERIFY
    // included. It restores the working folder before the temporary one is removed.
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    QVERIFY(QDir::setCurrent(folder.path()));
    QFile file(QStringLiteral("example.com"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QDir().mkdir(QStringLiteral("pages")));
    using Source = Shortener::AddressSource;
    // "example.com" reads like a host without a scheme, yet given from outside it names a file
    // that exists here, so it is refused as local.
    QCOMPARE(Shortener::checkAddress(QStringLiteral("example.com"), Source::Given).kind,
             Failure::Kind::AddressLocal);
    // An existing folder counts as local as well as a file.
    QCOMPARE(Shortener::checkAddress(QStringLiteral("pages"), Source::Given).kind,
             Failure::Kind::AddressLocal);
    // Typed, it is what the user typed: refused only for its missing scheme.
    QCOMPARE(Shortener::checkAddress(QStringLiteral("example.com"), Source::Typed).kind,
             Failure::Kind::AddressNoScheme);
}

// m_png and m_behaviour are set before the server is built, and its handler reads both through
// this on each request.
void ShortenerTest::init()
{
    m_png = makePng(QSize(50, 50));
    m_behaviour = Server::Good;
    m_server = std::make_unique<TestServer>(
        [this](const TestRequest &r, QTcpSocket *s) {
            // Any path ending in /qr/ is the QR request, whatever prefix servicesAt gave it. Every
            // other path gets the shortening answer.
            const bool qr = r.path().endsWith("/qr/");
            const auto link = [&] {
                // The link depends on the request target hashed modulo 1000. Within one run the
                // same target always gives the same link, so the QR text can be compared with it.
                TestServer::respond(s, 200, "OK",
                                    "https://sho.rt/" + QByteArray::number(qHash(r.target) % 1000));
            };
            const auto picture = [&] {
                TestServer::respond(s, 200, "OK", m_png, {{"Content-Type", "image/png"}});
            };
            switch (m_behaviour) {
            case Server::Good:
                return qr ? picture() : link();
            case Server::ShortenerNotFound:
                return qr ? picture() : TestServer::respond(s, 404, "Not Found", "gone");
            case Server::EmptyAnswer:
                // A 200 with an empty body, to be reported as EmptyAnswer rather than as a link.
                return qr ? picture() : TestServer::respond(s, 200, "OK", {});
            case Server::CaptchaPage:
                return qr ? picture()
                          : TestServer::respond(s, 200, "OK", "<html>Вы не робот?</html>",
                                                {{"Content-Type", "text/html"}});
            case Server::QrUnavailable:
                // The QR service fails while the shortener works, so the link must still be
                // emitted.
                return qr ? TestServer::respond(s, 503, "Service Unavailable", "busy") : link();
            case Server::QrHtml:
                return qr ? TestServer::respond(s, 200, "OK", "<html>oops</html>") : link();
            case Server::QrTruncated:
                // The PNG without its last 20 bytes: it starts like a PNG but ends early, for
                // PictureTruncated.
                return qr ? TestServer::respond(s, 200, "OK", m_png.left(m_png.size() - 20))
                          : link();
            case Server::ShortenerSilent:
                // Returns without answering and leaves the socket open, so only the command's time
                // limit can end it.
                return qr ? picture() : void();
            case Server::RedirectLoop:
                // Redirects to its own target, so following the redirect never reaches a body. The
                // row "fifteen redirects" expects the command to end with EmptyAnswer.
                return qr ? picture()
                          : TestServer::respond(s, 302, "Found", {}, {{"Location", r.target}});
            }
        },
        TestServer::tlsWherePossible());
}

void ShortenerTest::cleanup()
{
    // Destroying the server closes its listener and sockets before the next init builds another.
    m_server.reset();
}

Shortener::Services ShortenerTest::servicesAt(const QString &path) const
{
    // One base serves as both shortener and QR service, because the handler tells the two apart by
    // path. path is a prefix such as /api/v1/ under which the command must place both requests.
    QUrl base = m_server->baseUrl();
    base.setPath(path);
    // The authority file from TestPki lets the client verify the loopback server's certificate
    // when TLS is in use.
    return {base, base, TestPki::instance().authorityFile()};
}

ShortenerTest::Report ShortenerTest::run(Shortener &shortener, const QString &address,
                                         Shortener::Steps steps)
{
    Report report;
    // The slots hang off this local context, so they are disconnected when run returns. A later
    // run on the same shortener then never writes into a Report that is gone.
    QObject context;
    connect(&shortener, &Shortener::linkReady, &context, [&](const QString &link) {
        report.link = link;
        report.order << QStringLiteral("link");
    });
    connect(&shortener, &Shortener::pictureReady, &context,
            [&](const QImage &picture, const QByteArray &png) {
                report.picture = picture.size();
                report.png = png;
                report.order << QStringLiteral("picture");
            });
    connect(&shortener, &Shortener::failed, &context, [&](const Failure &failure) {
        report.failures << failure;
        report.order << QStringLiteral("failed");
    });
    connect(&shortener, &Shortener::finished, &context, [&] {
        ++report.finished;
        report.order << QStringLiteral("finished");
    });
    // waiting does not enter order, so the order checks see only results.
    connect(&shortener, &Shortener::waiting, &context,
            [&](Failure::Service service) { report.waits << service; });
    // The return of start is ignored. A refused address still has to arrive as failed and
    // finished, as the "empty address" row expects.
    shortener.start(address, steps);
    // Spins the event loop for up to 10 s until finished arrives, so sockets and timers progress.
    // On timeout it only warns, and the caller's check of finished fails the test.
    if (!QTest::qWaitFor([&] { return report.finished > 0; }, 10000))
        qWarning("no end in time");
    return report;
}

void ShortenerTest::command_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("address");
    QTest::addColumn<Shortener::Steps>("steps");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<Failure::Kind>("failure");
    QTest::addColumn<QList<QByteArray>>("requests");

    using Kind = Failure::Kind;
    using Paths = QList<QByteArray>;
    // A query with two parameters and a fragment, to show that the url value reaches the server
    // whole and unchanged.
    const QString address = QStringLiteral("https://example.com/a?b=1&c=2#d");
    const auto both = Shortener::Steps::LinkAndPicture;
    // "--" is the shortening path and "qr/" the QR path, both under the base path.
    const Paths shortenAndQr{"/--", "/qr/"};
    const Paths shortenOnly{"/--"};
    QTest::newRow("link and picture") << Server::Good << QString() << address << both << true
                                      << true << Kind::None << shortenAndQr;
    QTest::newRow("link only") << Server::Good << QString() << address << Shortener::Steps::LinkOnly
                               << true << false << Kind::None << shortenOnly;
    // Both requests must keep the base path as their prefix, not replace it.
    QTest::newRow("service below a path")
        << Server::Good << QStringLiteral("/api/v1/") << address << both << true << true
        << Kind::None << Paths{"/api/v1/--", "/api/v1/qr/"};
    // When shortening fails, no QR request is made: only the first path is seen.
    QTest::newRow("shortener says 404") << Server::ShortenerNotFound << QString() << address << both
                                        << false << false << Kind::Status << shortenOnly;
    QTest::newRow("empty answer") << Server::EmptyAnswer << QString() << address << both << false
                                  << false << Kind::EmptyAnswer << shortenOnly;
    QTest::newRow("captcha page") << Server::CaptchaPage << QString() << address << both << false
                                  << false << Kind::NotALink << shortenOnly;
    QTest::newRow("shortener silent") << Server::ShortenerSilent << QString() << address << both
                                      << false << false << Kind::TimeLimit << shortenOnly;
    // QR failures come after the link: link is true and both paths are seen.
    QTest::newRow("QR service says 503") << Server::QrUnavailable << QString() << address << both
                                         << true << false << Kind::Status << shortenAndQr;
    QTest::newRow("QR service sends HTML") << Server::QrHtml << QString() << address << both << true
                                           << false << Kind::PictureNotPng << shortenAndQr;
    QTest::newRow("QR picture cut short")
        << Server::QrTruncated << QString() << address << both << true << false
        << Kind::PictureTruncated << shortenAndQr;
    // An empty address is refused before anything is sent, so no request reaches the server.
    QTest::newRow("empty address") << Server::Good << QString() << QString() << both << false
                                   << false << Kind::AddressEmpty << Paths{};
    // "я" takes two bytes in UTF-8, and six characters once percent-encoded as %D1%8F.
    // MaxEncodedAddress / 6 of them come within 6 of the limit, and the 14-character prefix pushes
    // the encoded form past it.
    QTest::newRow("address over the limit")
        << Server::Good << QString()
        << QStringLiteral("https://e.com/") + QString(Shortener::MaxEncodedAddress / 6, QChar(u'я'))
        << both << false << false << Kind::AddressTooLong << Paths{};
}

void ShortenerTest::command()
{
    QFETCH(Server, server);
    QFETCH(QString, basePath);
    QFETCH(QString, address);
    QFETCH(Shortener::Steps, steps);
    QFETCH(bool, link);
    QFETCH(bool, picture);
    QFETCH(Failure::Kind, failure);
    QFETCH(QList<QByteArray>, requests);

    m_behaviour = server;
    // A new Shortener for each row, so no state is carried over from another row.
    Shortener shortener(servicesAt(basePath));
    // Short only where the row expects the limit to strike.
    shortener.setTimeLimit(failure == Failure::Kind::TimeLimit ? 1s : 60s);
    const Report report = run(shortener, address, steps);

    // Exactly one finished, whatever the outcome.
    QCOMPARE(report.finished, 1);
    QCOMPARE(!report.link.isEmpty(), link);
    QCOMPARE(report.picture.isValid(), picture);
    if (picture) {
        QCOMPARE(report.picture, QSize(50, 50));
        QCOMPARE(report.png, m_png); // as sent, for a script to save
    }
    // At most one failure per command. Rows that expect none must see no failed signal at all.
    QCOMPARE(report.failures.size(), failure == Failure::Kind::None ? 0 : 1);
    if (failure != Failure::Kind::None)
        QCOMPARE(report.failures.first().kind, failure);
    // finished is the last signal, after any link, picture or failure.
    QCOMPARE(report.order.constLast(), QStringLiteral("finished"));

    QList<QByteArray> seen;
    for (const TestRequest &r : m_server->requests())
        seen << r.path();
    QCOMPARE(seen, requests);
    // With both requests made, they must look like one client: the same User-Agent, the address
    // passed whole as the url value, and the QR text equal to the emitted link.
    if (seen.size() == 2) {
        const QList<TestRequest> sent = m_server->requests();
        QCOMPARE(sent.at(0).header("User-Agent"), sent.at(1).header("User-Agent"));
        QCOMPARE(QString::fromUtf8(*sent.at(0).queryValue("url")), address);
        QCOMPARE(QString::fromUtf8(*sent.at(1).queryValue("text")), report.link);
    }
    // Whatever happened, the command leaves no connection behind.
    QCOMPARE(shortener.openConnections(), 0);
    // isRunning is false once finished has been emitted.
    QVERIFY(!shortener.isRunning());
}

// Two commands run in a row on one Shortener. Each must present its own User-Agent and open its
// own connection rather than reuse the last one.
void ShortenerTest::eachCommand_hasItsOwnIdentity()
{
    Shortener shortener(servicesAt());
    QCOMPARE(run(shortener, QStringLiteral("http://a.example/")).failures.size(), 0);
    QCOMPARE(run(shortener, QStringLiteral("http://b.example/")).failures.size(), 0);
    const QList<TestRequest> sent = m_server->requests();
    // Four requests: a shortening and a QR request for each of the two commands.
    QCOMPARE(sent.size(), 4);
    // The identity is a browser-like User-Agent; the test checks its prefix.
    QVERIFY(sent.at(0).header("User-Agent").startsWith("Mozilla/5.0 (Windows NT 10.0"));
    // Requests 0 and 2 are the two commands' shortening requests. Their identities must differ.
    QVERIFY(sent.at(0).header("User-Agent") != sent.at(2).header("User-Agent"));
    // Each command connects afresh.
    QCOMPARE(m_server->connectionCount(), 2);
}

// The silent shortener keeps the first command running, so the second start meets a busy object.
void ShortenerTest::secondStart_whileRunning_isRefused()
{
    m_behaviour = Server::ShortenerSilent;
    Shortener shortener(servicesAt());
    QVERIFY(shortener.start(QStringLiteral("http://a.example/")));
    QVERIFY(shortener.isRunning());
    // start returns false for the second command, and it must send nothing.
    QVERIFY(!shortener.start(QStringLiteral("http://b.example/")));
    // Exactly one request reaches the server. QTRY waits for it because the first command's
    // request may still be in flight.
    QTRY_COMPARE(m_server->requestCount(), 1);
    shortener.cancel();
    // cancel ends the command at once, without waiting on the event loop.
    QVERIFY(!shortener.isRunning());
}

// The spies span three commands: the silent one cancelled, the empty one cancelled, and a
// successful one. Only the last may emit finished, and none may emit failed.
void ShortenerTest::cancel_reportsNothing()
{
    m_behaviour = Server::ShortenerSilent;
    Shortener shortener(servicesAt());
    QSignalSpy finished(&shortener, &Shortener::finished);
    QSignalSpy failed(&shortener, &Shortener::failed);
    shortener.start(QStringLiteral("http://a.example/"));
    QTRY_COMPARE(m_server->requestCount(), 1);
    // Cancelling closes the connection that was waiting on the silent server, at once.
    shortener.cancel();
    QCOMPARE(shortener.openConnections(), 0);
    // A refused address reported later must not outlive a cancel either.
    shortener.start(QString());
    // cancel comes before the event loop has run again, so the refusal of the empty address must
    // never reach the spies.
    shortener.cancel();
    m_behaviour = Server::Good;
    // The same object must still run a whole command after two cancels.
    const Report next = run(shortener, QStringLiteral("http://b.example/"));
    QCOMPARE(next.failures.size(), 0);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(failed.size(), 0);
}

void ShortenerTest::cancelFromASlot_endsTheCommandThere_data()
{
    QTest::addColumn<Server>("behaviour");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("requests"); // what reached the services before the cancel
    QTest::newRow("linkReady") << Server::Good << QStringLiteral("linkReady") << 1;
    // pictureReady comes after both requests, so two requests reached the services before its
    // cancel.
    QTest::newRow("pictureReady") << Server::Good << QStringLiteral("pictureReady") << 2;
    // A 404 from the shortener, so failed is emitted after the one shortening request.
    QTest::newRow("failed") << Server::ShortenerNotFound << QStringLiteral("failed") << 1;
}

void ShortenerTest::cancelFromASlot_endsTheCommandThere()
{
    QFETCH(Server, behaviour);
    QFETCH(QString, signal);
    QFETCH(int, requests);
    m_behaviour = behaviour;
    Shortener shortener(servicesAt());
    QSignalSpy pictures(&shortener, &Shortener::pictureReady);
    QSignalSpy finished(&shortener, &Shortener::finished);
    // cancels counts slot calls. Only the first cancels, and the count lets QTRY see that the slot
    // ran. The slot stays connected, so the next command's emissions only raise the count.
    int cancels = 0;
    const auto cancel = [&] {
        if (cancels++ == 0)
            shortener.cancel();
    };
    // this is the context, so the connection lasts through the next run as well.
    if (signal == QLatin1String("linkReady"))
        connect(&shortener, &Shortener::linkReady, this, cancel);
    else if (signal == QLatin1String("pictureReady"))
        connect(&shortener, &Shortener::pictureReady, this, cancel);
    else
        connect(&shortener, &Shortener::failed, this, cancel);
    QVERIFY(shortener.start(QStringLiteral("http://a.example/")));
    QTRY_COMPARE(cancels, 1);
    QVERIFY(!shortener.isRunning());
    QCOMPARE(shortener.openConnections(), 0);

    // The next command runs whole; nothing of the cancelled one shows up
    // beside it: no QR request after a cancel on the link, no finished.
    m_behaviour = Server::Good;
    const Report next = run(shortener, QStringLiteral("http://b.example/"));
    QCOMPARE(next.failures.size(), 0);
    // The next command adds exactly its two requests. For the linkReady row that makes 1 + 2 = 3.
    // A QR request left over from the cancelled command would make 4.
    QCOMPARE(m_server->requestCount(), requests + 2);
    // pictures spans both commands. A cancel on pictureReady comes after the first command already
    // emitted one picture.
    QCOMPARE(pictures.size(), (signal == QLatin1String("pictureReady") ? 1 : 0) + 1);
    // The cancelled command emits no finished. The one finished counted belongs to the next
    // command.
    QCOMPARE(finished.size(), 1);
}

void ShortenerTest::qrHost_isConnectedWhileTheLinkIsMade()
{
    // The QR service on a host of its own; the shortener answers only once
    // the QR service has seen a connection, so a QR connection made after
    // the link would arrive too late.
    TestServer qr(
        [this](const TestRequest &, QTcpSocket *s) {
            // Answers any request with the picture.
            TestServer::respond(s, 200, "OK", m_png, {{"Content-Type", "image/png"}});
        },
        TestServer::tlsWherePossible());
    // A value of -1 means the shortener's answer was never given, so the poll never ran to its
    // end.
    int qrConnectionsBeforeTheLink = -1;
    TestServer shortener(
        [&](const TestRequest &, QTcpSocket *s) {
            // The handler polls every 5 ms instead of blocking, so the event loop keeps running
            // and the QR server can accept. The timer is a child of the socket and goes with it.
            auto *poll = new QTimer(s);
            QElapsedTimer waited;
            waited.start();
            connect(poll, &QTimer::timeout, s, [&, s, poll, waited] {
                // Gives up after 3 s, so a client that does not connect early still gets its link.
                // The count recorded is then 0.
                if (qr.acceptedCount() == 0 && waited.elapsed() < 3000)
                    return;
                poll->stop();
                qrConnectionsBeforeTheLink = qr.acceptedCount();
                // Nothing of HTTP went to the QR service before the link.
                QCOMPARE(qr.requestCount(), 0);
                TestServer::respond(s, 200, "OK", "https://sho.rt/warm");
            });
            poll->start(5);
        },
        TestServer::tlsWherePossible());
    // Two servers on two base URLs, so the QR service is a host of its own. The Shortener gets the
    // trailing underscore because shortener names the server.
    Shortener shortener_({shortener.baseUrl(), qr.baseUrl(), TestPki::instance().authorityFile()});
    const Report report = run(shortener_, QStringLiteral("https://example.com/"));
    QCOMPARE(report.failures.size(), 0);
    QCOMPARE(report.picture, QSize(50, 50));
    // Where there is no warm-up, the QR request makes its own connection.
    QCOMPARE(qrConnectionsBeforeTheLink, Shortener::connectsQrHostEarly() ? 1 : 0);
    // The QR request went over that very connection.
    QCOMPARE(qr.acceptedCount(), 1);
    QCOMPARE(qr.connectionCount(), 1);
    QCOMPARE(qr.requestCount(), 1);
    QCOMPARE(shortener_.openConnections(), 0);
}

void ShortenerTest::warmConnection_neverOutlivesTheCommand_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<Failure::Kind>("failure");
    QTest::newRow("success") << Server::Good << Failure::Kind::None;
    QTest::newRow("shortening error") << Server::ShortenerNotFound << Failure::Kind::Status;
    QTest::newRow("empty answer") << Server::EmptyAnswer << Failure::Kind::EmptyAnswer;
    // The RedirectLoop server makes the shortener's answer a redirect to itself. The command ends
    // with EmptyAnswer and must still close the warm connection.
    QTest::newRow("fifteen redirects") << Server::RedirectLoop << Failure::Kind::EmptyAnswer;
    QTest::newRow("QR error") << Server::QrUnavailable << Failure::Kind::Status;
}

// Each row ends differently, and in each, no socket may remain open when finished is emitted.
void ShortenerTest::warmConnection_neverOutlivesTheCommand()
{
    QFETCH(Server, server);
    QFETCH(Failure::Kind, failure);
    m_behaviour = server;
    // The same server under another name: a host of its own to the client.
    QUrl qrBase = m_server->baseUrl();
    // otherLoopbackName gives the same server another host name, so the client treats the QR
    // service as a separate host.
    qrBase.setHost(otherLoopbackName());
    Shortener shortener({m_server->baseUrl(), qrBase, TestPki::instance().authorityFile()});
    const Report report = run(shortener, QStringLiteral("https://example.com/"));
    QCOMPARE(report.failures.isEmpty() ? Failure::Kind::None : report.failures.first().kind,
             failure);
    // No socket at all: the one opened ahead counts too.
    QCOMPARE(shortener.openConnections(), 0);
    // The shortener's connection and the warm one, and nothing more; with
    // no warm-up, the QR request's own where there is one.
    const bool qrAsked = server == Server::Good || server == Server::QrUnavailable;
    // Worked: with ShortenerNotFound and no early connection, only the shortener's connection is
    // accepted, so 1. With an early connection, or when the QR request is made, it is 2.
    QCOMPARE(m_server->acceptedCount(), Shortener::connectsQrHostEarly() || qrAsked ? 2 : 1);
}

void ShortenerTest::failedWarmUp_isSilent()
{
    // Nothing listens there: the warm-up fails, and the QR request reports
    // the refused connection, once.
    QUrl nowhere = m_server->baseUrl();
    {
        // The listener serves only to get a free port. It closes at the end of the block, so
        // connections to that port are then refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        nowhere.setPort(probe.serverPort());
    }
    Shortener shortener({m_server->baseUrl(), nowhere, TestPki::instance().authorityFile()});
    const Report report = run(shortener, QStringLiteral("https://example.com/"));
    // The shortener answered, so the link is emitted even though the QR service cannot be reached.
    QVERIFY(!report.link.isEmpty());
    QCOMPARE(report.failures.size(), 1);
    QCOMPARE(report.failures.first().kind, Failure::Kind::ConnectFailed);
    // Neither the failed warm-up nor the refused QR request leaves a socket open.
    QCOMPARE(shortener.openConnections(), 0);
}

void ShortenerTest::verify_data()
{
    QTest::addColumn<bool>("verifying");
    QTest::addColumn<Check>("answer");
    QTest::addColumn<Shortener::Steps>("steps");
    QTest::addColumn<int>("qrStatus");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<Failure::Kind>("failure");
    QTest::addColumn<Failure::Service>("service");

    using Kind = Failure::Kind;
    using Service = Failure::Service;
    const auto both = Shortener::Steps::LinkAndPicture;
    // Every verifying row expects the picture exactly when it expects the link, with QR status
    // 200. Service is Verification unless the row expects no failure.
    const auto row = [&](const char *name, Check answer, bool link, Kind failure = Kind::None,
                         Service service = Service::Verification) {
        QTest::newRow(name) << true << answer << both << 200 << link << link << failure
                            << (failure == Kind::None ? Service::None : service);
    };
    // Without verifying, the Elsewhere answer is never asked for, so link and picture both come.
    QTest::newRow("not verifying: today's two requests")
        << false << Check::Elsewhere << both << 200 << true << true << Kind::None << Service::None;
    row("leads to the address", Check::ToTheAddress, true);
    QTest::newRow("leads to the address, link only")
        << true << Check::ToTheAddress << Shortener::Steps::LinkOnly << 200 << true << false
        << Kind::None << Service::None;
    row("the address in other case and escaping", Check::CaseAndEscaping, true);
    // A relative Location resolves on the short link's own host, not on example.com, so it leads
    // elsewhere.
    row("a relative Location, on the link's host", Check::Relative, false,
        Kind::LinkLeadsElsewhere);
    row("elsewhere", Check::Elsewhere, false, Kind::LinkLeadsElsewhere);
    row("extra query parameters", Check::ExtraQuery, false, Kind::LinkLeadsElsewhere);
    // The Location equals the link itself, so the loop is seen from the one answer, without a
    // second GET.
    row("redirect loop, asked once", Check::Loop, false, Kind::LinkLoops);
    row("a page", Check::Page, false, Kind::LinkNotRedirect);
    row("an error status", Check::NotFound, false, Kind::Status);
    row("no answer in time", Check::Silent, false, Kind::TimeLimit);
    // A 300 KiB Location exceeds the header limit, while the 60 KiB one below stays within it and
    // is judged by where it points.
    row("a huge Location", Check::HugeLocation, false, Kind::HeadersTooLarge);
    row("a long Location elsewhere", Check::LongLocation, false, Kind::LinkLeadsElsewhere);
    // One Location, read as a browser reads it, or none.
    row("two Locations, the second the address", Check::TwoLocations, false, Kind::DuplicateField);
    row("a folded line that reads as a Location", Check::FoldedLocation, false,
        Kind::MalformedField);
    // Backslashes read as slashes, as a browser reads them, so this Location counts as the
    // address.
    row("backslashes for slashes", Check::Backslashes, true);
    // The check passes but the QR request gets 503. The link is emitted, and the one failure names
    // the QR service.
    QTest::newRow("verified, picture failed: the link still comes")
        << true << Check::ToTheAddress << both << 503 << true << false << Kind::Status
        << Service::Qr;
    // Both fail, and only the check's failure is reported. The QR 503 adds no second failure.
    QTest::newRow("check and picture failed: the check is said")
        << true << Check::Elsewhere << both << 503 << false << false << Kind::LinkLeadsElsewhere
        << Service::Verification;
}

// The check runs beside the QR request: its answer is held back until the
// QR request has arrived, so a command that waited for it would stall.
void ShortenerTest::verify()
{
    QFETCH(bool, verifying);
    QFETCH(Check, answer);
    QFETCH(Shortener::Steps, steps);
    QFETCH(int, qrStatus);
    QFETCH(bool, link);
    QFETCH(bool, picture);
    QFETCH(Failure::Kind, failure);
    QFETCH(Failure::Service, service);

    // The same address as in command_data. Its query and fragment must match in the redirect.
    const QString address = QStringLiteral("https://example.com/a?b=1&c=2#d");
    bool qrSeen = false;
    // QPointer turns null if the client closes the held socket, so a closed socket is never
    // answered.
    QPointer<QTcpSocket> held;
    QByteArray heldAnswer;
    // The handler needs the server's own base URL, which exists only once the server is built. It
    // is assigned right after construction, before any request can arrive.
    TestServer *server = nullptr;
    const auto answerLink = [&](QTcpSocket *s) {
        // The short link, on the server's own host, so GETs of it reach this handler.
        const QByteArray self = server->baseUrl().toEncoded() + "/s/abc";
        const QByteArray sent = address.toUtf8();
        const auto redirect = [s](int status, const QByteArray &location) {
            TestServer::respond(s, status, status == 301 ? "Moved Permanently" : "Found", {},
                                {{"Location", location}});
        };
        switch (answer) {
        case Check::ToTheAddress:
            return redirect(301, sent);
        case Check::CaseAndEscaping:
            // Differs only in the case of the scheme and host, the default port 443, and
            // percent-escapes of the unreserved characters "a" and "2". It counts as the same
            // address.
            return redirect(301, "HTTPS://Example.COM:443/%61?b=1&c=%32#d");
        case Check::Relative:
            return redirect(302, "/a?b=1&c=2#d");
        case Check::Elsewhere:
            return redirect(301, "https://evil.test/");
        case Check::ExtraQuery:
            return redirect(301, "https://example.com/a?b=1&c=2&utm_source=sho#d");
        case Check::Loop:
            return redirect(301, self);
        case Check::Page:
            return TestServer::respond(s, 200, "OK", "<html>реклама</html>",
                                       {{"Content-Type", "text/html"}});
        case Check::NotFound:
            return TestServer::respond(s, 404, "Not Found", "no");
        case Check::Silent:
            // No answer: the socket stays open, and the 1 s time limit set below ends the check.
            return;
        case Check::HugeLocation:
            return redirect(301, "https://example.com/" + QByteArray(300 * 1024, 'a'));
        case Check::LongLocation:
            return redirect(301, "https://evil.test/" + QByteArray(60 * 1024, 'a'));
        case Check::TwoLocations:
            return TestServer::respond(
                s, 301, "Moved Permanently", {},
                {{"Location", "https://evil.example/phish"}, {"Location", sent}});
        case Check::FoldedLocation:
            // The X-Note value continues on a line that starts with a space, a folded line. Read
            // loosely, it would yield a Location header, and the command must refuse it as
            // MalformedField.
            return TestServer::respond(s, 301, "Moved Permanently", {},
                                       {{"X-Note", "a\r\n Location: " + sent}});
        case Check::Backslashes:
            return redirect(301, "https:\\\\example.com\\a?b=1&c=2#d");
        }
    };
    m_server = std::make_unique<TestServer>(
        [&](const TestRequest &r, QTcpSocket *s) {
            // The link is served together with a cookie, which the check's GET must send back.
            if (r.path() == "/--") {
                // The link is on the server's own host; its cookie must come back.
                TestServer::respond(s, 200, "OK", server->baseUrl().toEncoded() + "/s/abc",
                                    {{"Set-Cookie", "sid=42; Path=/"}});
            } else if (r.path() == "/qr/") {
                // A 503 still carries an image/png type, with a body of "busy".
                TestServer::respond(s, qrStatus, qrStatus == 200 ? "OK" : "Service Unavailable",
                                    qrStatus == 200 ? m_png : QByteArray("busy"),
                                    {{"Content-Type", "image/png"}});
                // A held check is answered only once the QR request is in. A command that waited
                // on the check before sending the QR request would stall until its time limit.
                qrSeen = true;
                if (held)
                    answerLink(held);
            } else if (steps == Shortener::Steps::LinkOnly || qrSeen) {
                answerLink(s);
            } else {
                // Otherwise the check's socket is kept unanswered until the QR request arrives.
                held = s;
            }
        },
        TestServer::tlsWherePossible());
    server = m_server.get();

    Shortener shortener(servicesAt());
    // Verifying is off until it is set.
    QVERIFY(!shortener.isVerifying());
    shortener.setVerifying(verifying);
    // A short limit only for the silent check. Other rows get 60 s, so a slow machine cannot fail
    // them.
    shortener.setTimeLimit(answer == Check::Silent ? 1s : 60s);
    const Report report = run(shortener, address, steps);

    QCOMPARE(report.finished, 1);
    QCOMPARE(!report.link.isEmpty(), link);
    QCOMPARE(report.picture.isValid(), picture);
    QCOMPARE(report.failures.size(), failure == Failure::Kind::None ? 0 : 1);
    if (failure != Failure::Kind::None) {
        QCOMPARE(report.failures.first().kind, failure);
        QCOMPARE(report.failures.first().service, service);
    }
    if (failure == Failure::Kind::LinkLeadsElsewhere) {
        // Where it leads, named; a long target only in part.
        const Failure &said = report.failures.first();
        // The detail names the target in full for a short one, and for a relative one resolved
        // against the link's host.
        if (answer == Check::ExtraQuery)
            QCOMPARE(said.detail, QStringLiteral("https://example.com/a?b=1&c=2&utm_source=sho#d"));
        else if (answer == Check::Relative)
            QCOMPARE(said.detail, QString::fromUtf8(m_server->baseUrl().toEncoded()) +
                                      QStringLiteral("/a?b=1&c=2#d"));
        else
            QVERIFY(said.detail.startsWith(QStringLiteral("https://evil.test/")));
        // The detail stays within MaxShownAddress characters, even for the 60 KiB target.
        QVERIFY(said.detail.size() <= MaxShownAddress);
    }
    // The link first, then the picture; nothing but the failure when the
    // check fails.
    QStringList order;
    if (link)
        order << QStringLiteral("link");
    if (picture)
        order << QStringLiteral("picture");
    if (failure != Failure::Kind::None)
        order << QStringLiteral("failed");
    // The expected order: link, then picture, then failure, then finished.
    QCOMPARE(report.order, order << QStringLiteral("finished"));

    const QList<TestRequest> sent = m_server->requests();
    QList<QByteArray> checks;
    // Collects the GETs of the short link itself, whatever other requests were made.
    for (const TestRequest &r : sent)
        if (r.path() == "/s/abc")
            checks << r.path();
    // One GET of the link when verifying, never a second one: redirects are
    // not followed, a loop included. None otherwise.
    QCOMPARE(checks.size(), verifying ? 1 : 0);
    // Worked: LinkAndPicture with verifying gives 2 + 1 = 3 requests, and LinkOnly with verifying
    // gives 1 + 1 = 2.
    QCOMPARE(sent.size(), (steps == Shortener::Steps::LinkOnly ? 1 : 2) + (verifying ? 1 : 0));
    for (const TestRequest &r : sent) {
        // One browser: the same identity, and the cookie the service set.
        QCOMPARE(r.header("User-Agent"), sent.first().header("User-Agent"));
        // The Set-Cookie "sid=42; Path=/" from the shortening answer must return as "sid=42" on
        // the check.
        if (r.path() == "/s/abc")
            QCOMPARE(r.header("Cookie"), QByteArray("sid=42"));
    }
    QCOMPARE(shortener.openConnections(), 0);
    QVERIFY(!shortener.isRunning());
}

void ShortenerTest::waiting_namesEachServiceInTurn_data()
{
    QTest::addColumn<bool>("verifying");
    QTest::addColumn<Shortener::Steps>("steps");
    QTest::addColumn<bool>("pictureFirst"); // the QR answer comes before the check's
    QTest::addColumn<QList<Failure::Service>>("waits");
    using Service = Failure::Service;
    const auto both = Shortener::Steps::LinkAndPicture;
    const auto linkOnly = Shortener::Steps::LinkOnly;
    // Without verifying, the command waits on the shortener, then on the QR service.
    QTest::newRow("link and picture")
        << false << both << false << QList{Service::Shortener, Service::Qr};
    QTest::newRow("link only") << false << linkOnly << false << QList{Service::Shortener};
    QTest::newRow("verified, link only")
        << true << linkOnly << false << QList{Service::Shortener, Service::Verification};
    // The QR request runs beside the check: once the link is verified, it is
    // waited for only if its answer is not in yet.
    QTest::newRow("verified, the picture already in")
        << true << both << true << QList{Service::Shortener, Service::Verification};
    // The picture comes 200 ms after the check's answer, so the command names the QR service once
    // more.
    QTest::newRow("verified, the picture still to come")
        << true << both << false << QList{Service::Shortener, Service::Verification, Service::Qr};
}

void ShortenerTest::waiting_namesEachServiceInTurn()
{
    QFETCH(bool, verifying);
    QFETCH(Shortener::Steps, steps);
    QFETCH(bool, pictureFirst);
    QFETCH(QList<Failure::Service>, waits);

    const QString address = QStringLiteral("https://example.com/");
    QPointer<QTcpSocket> heldCheck;
    QPointer<QTcpSocket> heldPicture;
    // A 301 to the address itself, so verification passes. A held picture is then sent 200 ms
    // later, so the command is still waiting on it after the check.
    const auto answerCheck = [&](QTcpSocket *s) {
        TestServer::respond(s, 301, "Moved Permanently", {}, {{"Location", address.toUtf8()}});
        // The picture a moment after the check's answer, not beside it.
        if (heldPicture)
            QTimer::singleShot(200ms, heldPicture, [&] {
                TestServer::respond(heldPicture, 200, "OK", m_png, {{"Content-Type", "image/png"}});
            });
    };
    TestServer *server = nullptr;
    bool pictureSent = false;
    m_server = std::make_unique<TestServer>(
        [&](const TestRequest &r, QTcpSocket *s) {
            if (r.path() == "/--") {
                TestServer::respond(s, 200, "OK", server->baseUrl().toEncoded() + "/s/abc");
            } else if (r.path() == "/qr/") {
                // When verifying and the picture should come last, the QR socket is held, and only
                // answerCheck answers it.
                if (verifying && !pictureFirst) {
                    heldPicture = s;
                    return;
                }
                TestServer::respond(s, 200, "OK", m_png, {{"Content-Type", "image/png"}});
                pictureSent = true;
                if (heldCheck)
                    answerCheck(heldCheck);
            } else if (pictureFirst && !pictureSent) {
                heldCheck = s;
            } else {
                answerCheck(s);
            }
        },
        TestServer::tlsWherePossible());
    // Assigned before any request can reach the handler, which reads the server's base URL through
    // it.
    server = m_server.get();

    Shortener shortener(servicesAt());
    shortener.setVerifying(verifying);
    const Report report = run(shortener, address, steps);
    QCOMPARE(report.failures.size(), 0);
    QCOMPARE(report.picture.isValid(), steps == Shortener::Steps::LinkAndPicture);
    // The waits must match exactly, in number and in order.
    QCOMPARE(report.waits, waits);
}

// Runs the tests under a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(ShortenerTest)
#include "tst_shortener.moc"
