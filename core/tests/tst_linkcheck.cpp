// --verify's rule: whether the link's one answer leads to the address sent
// (where a Location leads is core/uri's, tst_uri).
#include "failure.h"
#include "linkcheck.h"

#include <QTest>

class LinkCheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkLinkAnswer_data();
    void checkLinkAnswer();
};

// The one answer of a short link, and whether it counts as leading to the
// address sent.
void LinkCheckTest::checkLinkAnswer_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<Failure::Kind>("kind");
    QTest::addColumn<QString>("detail");
    using Kind = Failure::Kind;
    const auto row = [](const char *name, const char *sent, int status, const QByteArray &location,
                        Kind kind = Kind::None, const QString &detail = {}) {
        QTest::newRow(name) << QString::fromUtf8(sent) << status << location << kind << detail;
    };
    // A redirect that names one place must keep its query and fragment exactly as sent.
    row("301, the same", "https://example.com/a?b=1#c", 301, "https://example.com/a?b=1#c");
    // The other single-place redirect codes go through addRow, so each row is named after its own
    // status.
    for (const int status : {302, 303, 307, 308})
        QTest::addRow("%d, the same", status)
            << QStringLiteral("https://e.com/x") << status << QByteArray("https://e.com/x")
            << Kind::None << QString();
    // Scheme and host compare without regard to case, whichever side has the capitals.
    row("scheme and host in capitals", "https://example.com/a", 301, "HTTPS://EXAMPLE.Com/a");
    row("the address sent in capitals", "HTTPS://Example.COM/a", 301, "https://example.com/a");
    // A port equal to the scheme's default (443 for https, 80 for http) or left empty counts as no
    // port, in either direction.
    row("default port", "https://example.com/a", 301, "https://example.com:443/a");
    row("default port of http", "http://example.com:80/a", 301, "http://example.com/a");
    row("empty port", "https://example.com/a", 301, "https://example.com:/a");
    row("empty path is /", "https://example.com", 301, "https://example.com/");
    // Escapes of unreserved characters are undone before comparing, so %7E equals ~ and %61 equals
    // a.
    row("unreserved characters escaped", "https://e.com/~user/a-b", 301,
        "https://e.com/%7Euser/%61-b");
    // The hex digits of an escape compare without case, and the escapes themselves are kept as
    // escapes.
    row("lower-case hex", "https://e.com/a%2Fb?q=%c3%a9", 301, "https://e.com/a%2fb?q=%C3%A9");
    // Non-ASCII text that is sent raw equals its UTF-8 percent-escapes in the Location.
    row("non-ASCII as sent, escaped in the answer", "https://e.com/путь?q=да", 301,
        "https://e.com/%D0%BF%D1%83%D1%82%D1%8C?q=%D0%B4%D0%B0");
    row("a space as sent", "https://e.com/a b", 301, "https://e.com/a%20b");
    // A Unicode host equals its punycode form.
    row("host in Unicode, answered in punycode", "https://пример.рф/", 301,
        "https://xn--e1afmkfd.xn--p1ai/");
    row("dot segments", "https://e.com/a/b/../c/./d", 301, "https://e.com/a/c/d");
    // An IP literal keeps its brackets, and the default port rule still holds for it.
    row("IP literal, default port", "https://[::1]/", 301, "https://[::1]:443/");
    row("relative Location", "https://sho.rt/x/y", 302, "/x/y");
    row("relative with dots", "https://sho.rt/y", 302, "../y");
    // A plain http target passes when it is the one that was sent, even though the short link is
    // https.
    row("http long address from an https link", "http://e.com/", 301, "http://e.com/");

    // Equal only after normalising what must not be normalised: elsewhere.
    row("path case is the address's own", "https://e.com/A", 301, "https://e.com/a",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/a"));
    // In the LinkLeadsElsewhere rows, the detail is the address the answer resolves to, in the
    // escaped form checkLinkAnswer reports; an escaped %2F stays escaped there.
    row("an escaped slash is no slash", "https://e.com/a/b", 301, "https://e.com/a%2Fb",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/a%2Fb"));
    row("plus is no space", "https://e.com/?q=a b", 301, "https://e.com/?q=a+b",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/?q=a+b"));
    row("extra query parameters", "https://e.com/p?id=7", 301,
        "https://e.com/p?id=7&utm_source=sho.rt", Kind::LinkLeadsElsewhere,
        QStringLiteral("https://e.com/p?id=7&utm_source=sho.rt"));
    row("a query added", "https://e.com/p", 301, "https://e.com/p?ref=1", Kind::LinkLeadsElsewhere,
        QStringLiteral("https://e.com/p?ref=1"));
    row("fragment dropped", "https://e.com/p#part", 301, "https://e.com/p",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/p"));
    row("another port", "https://e.com/", 301, "https://e.com:8443/", Kind::LinkLeadsElsewhere,
        QStringLiteral("https://e.com:8443/"));
    row("another scheme", "https://e.com/", 301, "http://e.com/", Kind::LinkLeadsElsewhere,
        QStringLiteral("http://e.com/"));
    // A single changed letter in the host is enough to count as elsewhere.
    row("a look-alike host", "https://paypal.com/", 301, "https://paypa1.com/",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://paypa1.com/"));
    // The raw UTF-8 bytes of the override character appear as %E2%80%AE in the detail, not as the
    // character itself.
    row("bidi controls shown escaped", "https://e.com/", 301,
        "https://e.com/\xe2\x80\xae"
        "gpj.exe",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/%E2%80%AEgpj.exe"));
    // Both read as a browser reads them: it opens what it reads.
    row("backslash in the Location reads as a slash", "https://e.com/a/b", 301,
        "https://e.com/a\\b");
    // The Location drops a tab and reads a backslash as a slash. The address sent is read the same
    // way, so an escaped %5C or %09 in one side no longer matches the other.
    row("tab in the Location is dropped", "https://e.com/ab", 301, "https://e.com/a\tb");
    row("backslash sent reads as a slash", "https://e.com/a\\b", 301, "https://e.com/a%5Cb",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/a%5Cb"));
    row("escaped tab, answered raw", "https://e.com/a%09b", 301, "https://e.com/a\tb",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/ab"));
    // Backslashes after the scheme act as slashes, so the host that is opened becomes evil.test.
    row("backslashes before a host", "https://e.com/x", 301, "https:\\\\evil.test/x",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://evil.test/x"));
    row("the link's scheme without slashes is relative", "https:e.com/a", 301, "https:e.com/a",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://sho.rt/x/e.com/a"));
    // The Location resolves back to the short link itself.
    row("the link itself", "https://e.com/", 301, "https://sho.rt/x/y", Kind::LinkLoops);
    row("the link itself, relative", "https://e.com/", 307, "y", Kind::LinkLoops);
    // A 200, a 300 and a redirect without a Location are all LinkNotRedirect, reported by their
    // status line.
    row("a page", "https://e.com/", 200, {}, Kind::LinkNotRedirect,
        QStringLiteral("HTTP/1.1 200 OK"));
    row("300 is no redirect to one place", "https://e.com/", 300, "https://e.com/",
        Kind::LinkNotRedirect, QStringLiteral("HTTP/1.1 300 OK"));
    row("a redirect without a Location", "https://e.com/", 301, {}, Kind::LinkNotRedirect,
        QStringLiteral("HTTP/1.1 301 OK"));
}

void LinkCheckTest::checkLinkAnswer()
{
    QFETCH(QString, sent);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(Failure::Kind, kind);
    QFETCH(QString, detail);
    LinkAnswer answer;
    answer.status = status;
    // The status line is built from the status with "OK" for every code, which is why the
    // LinkNotRedirect details read like "HTTP/1.1 300 OK".
    answer.statusLine = QStringLiteral("HTTP/1.1 %1 OK").arg(status);
    answer.location = location;
    const Failure failure = ::checkLinkAnswer(sent, QStringLiteral("https://sho.rt/x/y"), answer);
    QCOMPARE(failure.kind, kind);
    // Every kind of failure is laid to the verification step.
    if (kind != Failure::Kind::None)
        QCOMPARE(failure.service, Failure::Service::Verification);
    // A loop's detail is not compared. On success the detail must be empty, and otherwise it is
    // the leading address or the status line.
    if (kind != Failure::Kind::LinkLoops)
        QCOMPARE(failure.detail, detail);
}

QTEST_GUILESS_MAIN(LinkCheckTest)
#include "tst_linkcheck.moc"
