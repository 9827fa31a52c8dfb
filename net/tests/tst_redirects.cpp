// One step of a redirect chain: followed, ended, or its target refused.
#include "failure.h"
#include "redirects.h"

#include <QTest>
#include <QUrl>

// Each private slot is run by QTest; a slot ending in _data fills the table that the slot of the
// same name without it reads through QFETCH, once per row.
class RedirectsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redirectStep_followsOnlyWhereItMay_data();
    void redirectStep_followsOnlyWhereItMay();
};

// Registers Action as a metatype so it can be a column of the test table.
Q_DECLARE_METATYPE(RedirectStep::Action)

void RedirectsTest::redirectStep_followsOnlyWhereItMay_data()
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
    // Every row built by the two helpers below starts from this URL, so relative targets resolve
    // against its path /a/b and its query x=1.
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
    // All six codes are followed to the absolute path /c on the same host; each row is named by
    // its code as text.
    for (const int status : {300, 301, 302, 303, 307, 308})
        follow(QByteArray::number(status).constData(), status, "/c", "https://sho.rt/c");
    // Resolved as a browser would: c replaces the last segment b, so /a/b?x=1 with c?y=2 gives
    // /a/c?y=2, and the old query is dropped.
    follow("relative path", 302, "c?y=2", "https://sho.rt/a/c?y=2");
    follow("another host", 302, "https://qr.example:8443/p", "https://qr.example:8443/p");
    // A scheme-relative target takes https from the URL it came from.
    follow("no scheme, another host", 302, "//qr.example/p", "https://qr.example/p");
    // With MaxRedirects - 2 already followed this one is still followed; the rows below with one
    // more followed end the chain instead.
    follow("the 14th", 302, "/c", "https://sho.rt/c", MaxRedirects - 2);

    // A Location header alone does not make a redirect: 304, 404 and 201 ignore it, and a 302
    // needs one.
    other("304 with Location", 304, "/c", Action::NotRedirect);
    other("302 without Location", 302, {}, Action::NotRedirect);
    other("404 with Location", 404, "/c", Action::NotRedirect);
    other("201 with Location", 201, "/c", Action::NotRedirect);
    other("the 15th", 302, "/c", Action::EndEmpty, Kind::None, MaxRedirects - 1);
    // The count comes first: the end of a long chain is no refusal.
    other("the 15th to file:", 302, "file:///etc/passwd", Action::EndEmpty, Kind::None,
          MaxRedirects - 1);

    // Schemes other than http and https, and an https target with no host, are refused as
    // RedirectTarget.
    other("file", 302, "file:///etc/passwd", Action::Refuse, Kind::RedirectTarget);
    other("ftp", 302, "ftp://sho.rt/x", Action::Refuse, Kind::RedirectTarget);
    other("javascript", 302, "javascript:alert(1)", Action::Refuse, Kind::RedirectTarget);
    other("scheme without host", 302, "https://", Action::Refuse, Kind::RedirectTarget);
    // Where a browser goes, as the link check reads it too.
    follow("three slashes", 302, "https:///qr.example/p", "https://qr.example/p");
    follow("backslashes for slashes", 302, "https:\\\\qr.example\\p", "https://qr.example/p");
    follow("backslashes, no scheme", 302, "\\\\qr.example/p", "https://qr.example/p");
    // Tab, CR and LF are removed anywhere in the target, so /c, tab, d, CR, LF becomes /cd.
    follow("tab and line break dropped", 302, "/c\td\r\n", "https://sho.rt/cd");
    // https:c shares the base's scheme, so it is read as the relative path c and resolves to /a/c.
    follow("the same scheme without slashes", 302, "https:c", "https://sho.rt/a/c");
    // With another scheme the same form is absolute, so http:evil.test leaves https and is refused
    // for that.
    other("another scheme without slashes", 302, "http:evil.test", Action::Refuse,
          Kind::RedirectToPlainHttp);
    other("user and password", 302, "https://u:p@sho.rt/", Action::Refuse,
          Kind::RedirectWithCredentials);
    // Even an empty user part before @ counts as credentials.
    other("empty user information", 302, "https://@sho.rt/", Action::Refuse,
          Kind::RedirectWithCredentials);
    other("https to http", 302, "http://sho.rt/", Action::Refuse, Kind::RedirectToPlainHttp);
    // These rows start from plain http: moving up to https, or staying on http at another host, is
    // followed, so the downgrade is refused only when leaving https.
    QTest::newRow("http to https")
        << QStringLiteral("http://sho.rt/") << 302 << QByteArray("https://sho.rt/") << 0
        << Action::Follow << QStringLiteral("https://sho.rt/") << Kind::None;
    QTest::newRow("http to http") << QStringLiteral("http://sho.rt/") << 302
                                  << QByteArray("http://qr.example/") << 0 << Action::Follow
                                  << QStringLiteral("http://qr.example/") << Kind::None;
}

void RedirectsTest::redirectStep_followsOnlyWhereItMay()
{
    QFETCH(QString, from);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(int, redirects);
    QFETCH(RedirectStep::Action, action);
    QFETCH(QString, target);
    QFETCH(Failure::Kind, failure);
    // The step takes the current URL, the status, the raw Location bytes and the count already
    // followed, and returns action, failure kind and target together.
    const RedirectStep step = redirectStep(QUrl(from), status, location, redirects);
    QCOMPARE(step.action, action);
    QCOMPARE(step.failure, failure);
    // Other rows carry an empty target, so it is compared only when following.
    if (action == RedirectStep::Action::Follow)
        QCOMPARE(step.target.toString(), target);
}

// Generates main with a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(RedirectsTest)
#include "tst_redirects.moc"
