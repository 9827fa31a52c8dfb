// A status line read strictly for its code, and shown only as a safe message.
#include "statusline.h"

#include <QTest>

class StatusLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusLine_isSanitised_data();
    void statusLine_isSanitised();
    void statusCode_readStrictly_data();
    void statusCode_readStrictly();
};

void StatusLineTest::statusLine_isSanitised_data()
{
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QString>("message");
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found")
                         << QStringLiteral("HTTP/1.1 404 Not Found");
    // The message repeats the version as received rather than a fixed one.
    QTest::newRow("the version as received")
        << QByteArray("HTTP/1.0 404 Not Found") << QStringLiteral("HTTP/1.0 404 Not Found");
    // The trailing CR LF is dropped from the message, though statusCodeOf refuses a line ending in
    // CR.
    QTest::newRow("line break dropped") << QByteArray("HTTP/1.1 304 Not Modified\r\n")
                                        << QStringLiteral("HTTP/1.1 304 Not Modified");
    QTest::newRow("no reason") << QByteArray("HTTP/1.1 500") << QStringLiteral("HTTP/1.1 500");
    QTest::newRow("reason of spaces")
        << QByteArray("HTTP/1.1 500   ") << QStringLiteral("HTTP/1.1 500");
    // ESC and the bidi character are removed, but the printable [2J that followed ESC stays.
    QTest::newRow("controls and bidi stripped")
        << QByteArray("HTTP/1.1 403 Forbid\x1b[2Jden\xe2\x80\xae!")
        << QStringLiteral("HTTP/1.1 403 Forbid[2Jden!");
    // A reason of 100000 bytes is cut to 120 characters after the code.
    QTest::newRow("long reason cut")
        << "HTTP/1.1 400 " + QByteArray(100000, 'x')
        << (QStringLiteral("HTTP/1.1 400 ") + QString(120, QLatin1Char('x')));
    // Control bytes are dropped and the version and code are cut short, so 4044 shows as 404 even
    // though statusCodeOf rejects a four-digit code.
    QTest::newRow("garbage version and code kept short and printable")
        << QByteArray("HTTP/1.1\x01\x02xxxxxxxxxxxxxxx 4044\x7f reason")
        << QStringLiteral("HTTP/1.1 404 reason");
}

void StatusLineTest::statusLine_isSanitised()
{
    QFETCH(QByteArray, statusLine);
    QFETCH(QString, message);
    QCOMPARE(statusLineMessage(statusLine), message);
}

void StatusLineTest::statusCode_readStrictly_data()
{
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<int>("code"); // 0: not a status line
    const auto row = [](const QByteArray &line, int code) {
        // Row names are percent-encoded except space, slash and dot, so rows holding control or
        // NUL bytes still get printable, distinct names.
        QTest::newRow(line.toPercentEncoding(" /.").constData()) << line << code;
    };
    row("HTTP/1.1 200 OK", 200);
    row("HTTP/1.0 404 Not Found", 404);
    row("HTTP/1.1 200", 200);
    row("HTTP/1.1 200 ", 200);
    // Exactly one space must follow the version and the code; any further space belongs to the
    // reason.
    row("HTTP/1.1 200  OK", 200); // the reason may start with a space
    // Tab and non-ASCII UTF-8 bytes are allowed in the reason, unlike ESC, DEL, NUL and CR in the
    // rows below.
    row("HTTP/1.1 500 \tTab and \xd0\x9e\xd0\xba", 500);
    // One digit, a dot and one digit after HTTP/, of any value: HTTP/9.9 passes while HTTP/2 and
    // HTTP/1.10 fail.
    row("HTTP/9.9 100 Continue", 100);
    // Codes run from 100 to 599 and take exactly three digits.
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
    // The explicit length keeps the NUL bytes in the array, where a C string would stop at the
    // first.
    row(QByteArray("HTTP/1.1 200 O\0K", 17), 0);
    row("HTTP/1.1 200 OK\r", 0);
    row("", 0);
    row("HTTP/", 0);
}

void StatusLineTest::statusCode_readStrictly()
{
    QFETCH(QByteArray, statusLine);
    QFETCH(int, code);
    QCOMPARE(statusCodeOf(statusLine), code);
}

QTEST_GUILESS_MAIN(StatusLineTest)
#include "tst_statusline.moc"
