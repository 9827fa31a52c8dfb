// The services' addresses: the requests made from an address, and the bases
// read from their text.
#include "services.h"

#include <QTest>
#include <QUrlQuery>

// Qt Test runs each slot with a matching _data slot once per row of the table that slot builds,
// and QFETCH reads that row's columns.
class ServicesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestAddresses_carryTheWholeValue_data();
    void requestAddresses_carryTheWholeValue();
    void serviceBases_areReadFromTheirText_data();
    void serviceBases_areReadFromTheirText();
};

// Each row holds characters that could end or split a query value if left raw: '&' and '#', '+',
// both well-formed and broken '%' escapes, non-ASCII text, CR LF and control characters, a NUL and
// a bidi override, and whitespace alone.
void ServicesTest::requestAddresses_carryTheWholeValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("http://example.com/page");
    QTest::newRow("ampersand and fragment")
        << QStringLiteral("https://example.com/a?b=1&c=2#frag&x=y");
    QTest::newRow("plus, percent, spaces") << QStringLiteral("http://e.com/?q=a+b%20c d%zz%");
    QTest::newRow("cyrillic") << QStringLiteral("https://пример.рф/путь?имя=значение");
    QTest::newRow("line breaks and controls")
        << QStringLiteral("http://e.com/\r\nHost: evil\r\n\x01\t");
    QTest::newRow("nul and bidi") << (QStringLiteral("a") + QChar(0) + QStringLiteral("b\u202Ec"));
    QTest::newRow("only spaces") << QStringLiteral("   ");
}

// The value must come out of the request address exactly as it went in, for the shortener and for
// the QR service alike.
void ServicesTest::requestAddresses_carryTheWholeValue()
{
    QFETCH(QString, value);
    const QUrl base(QStringLiteral("https://short.example:8443"));
    const QUrl shorten = services::shortenUrl(base, value);
    QVERIFY(shorten.isValid());
    const QByteArray encoded = shorten.toEncoded();
    // The base keeps its port, and "/--?url=" is put after it, so the value is the only thing in
    // the query.
    QVERIFY(encoded.startsWith("https://short.example:8443/--?url="));
    // The 5 skips "?url=" itself. The first "?url=" is the one the prefix put there, because any
    // '?' inside the value has been escaped.
    const QByteArray raw = encoded.mid(encoded.indexOf("?url=") + 5);
    // One query value, nothing the server or the client could split or cut.
    for (const char c : raw)
        QVERIFY2(QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%")
                     .contains(c),
                 raw.constData());
    // Percent-decoding then reading the bytes as UTF-8 must give the same QString, so the NUL, the
    // bidi mark and the Cyrillic all survive the trip.
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(raw)), value);

    const QUrl qr = services::qrUrl(QUrl(QStringLiteral("http://127.0.0.1:9")), value);
    const QByteArray qrEncoded = qr.toEncoded();
    // The QR request puts "clean=1" first, so the text is read after "&text=", whose 6 characters
    // the next line skips.
    QVERIFY(qrEncoded.startsWith("http://127.0.0.1:9/qr/?clean=1&text="));
    QCOMPARE(QString::fromUtf8(
                 QByteArray::fromPercentEncoding(qrEncoded.mid(qrEncoded.indexOf("&text=") + 6))),
             value);
}

// Each row gives the text of a base and the shorten request built from it for the value "x". An
// empty expected request means the text is refused.
void ServicesTest::serviceBases_areReadFromTheirText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("request"); // empty: unusable, never production
    // Empty text falls back to the production base passed as the second argument. A text that is
    // present but refused yields no request at all, not production.
    QTest::newRow("empty") << QByteArray() << QByteArray("https://clck.ru/--?url=x");
    QTest::newRow("host and port")
        << QByteArray("http://127.0.0.1:8080") << QByteArray("http://127.0.0.1:8080/--?url=x");
    QTest::newRow("a path is kept")
        << QByteArray("https://localhost:1/api") << QByteArray("https://localhost:1/api/--?url=x");
    // An existing trailing slash is not doubled: "/api/v2/" becomes "/api/v2/--", just as "/api"
    // becomes "/api/--".
    QTest::newRow("a path with a slash") << QByteArray("https://localhost:1/api/v2/")
                                         << QByteArray("https://localhost:1/api/v2/--?url=x");
    // Refused: any scheme but http or https, no scheme, any query (even an empty one), a fragment,
    // user information, no host, and a raw space.
    QTest::newRow("another scheme") << QByteArray("ftp://127.0.0.1") << QByteArray();
    QTest::newRow("no scheme") << QByteArray("localhost:8080") << QByteArray();
    QTest::newRow("a query") << QByteArray("https://h.example/?key=1") << QByteArray();
    QTest::newRow("an empty query") << QByteArray("https://h.example/?") << QByteArray();
    QTest::newRow("a fragment") << QByteArray("https://h.example/#top") << QByteArray();
    QTest::newRow("a user name") << QByteArray("https://me@h.example") << QByteArray();
    QTest::newRow("no host") << QByteArray("https:///path") << QByteArray();
    QTest::newRow("a space") << QByteArray("https://h.example/a b") << QByteArray();
}

void ServicesTest::serviceBases_areReadFromTheirText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, request);
    const QUrl base = services::baseFromText(text, services::productionShortenerBase());
    QCOMPARE(services::shortenUrl(base, QStringLiteral("x")).toEncoded(), request);

    // The QR base keeps its path too, and "/qr/?clean=1&text=" follows it.
    QCOMPARE(services::qrUrl(services::baseFromText("https://localhost:1/qr-service",
                                                    services::productionQrBase()),
                             QStringLiteral("y"))
                 .toEncoded(),
             QByteArray("https://localhost:1/qr-service/qr/?clean=1&text=y"));
    // Unconfigured means production, for both services.
    const ServiceConfiguration unconfigured;
    QCOMPARE(unconfigured.shortener, QUrl(QStringLiteral("https://clck.ru")));
    QCOMPARE(unconfigured.qr, QUrl(QStringLiteral("https://disk.yandex.net")));
    // By default there is no extra CA file to load.
    QVERIFY(unconfigured.extraCaFile.isEmpty());
}

// Builds main with a QCoreApplication, so the tests run without a GUI.
QTEST_GUILESS_MAIN(ServicesTest)
#include "tst_services.moc"
