// Where a body ends, as libcurl reads it: a length, the last chunk, or the
// close, which over TLS counts only with close_notify.
#include "answerframing.h"

#include <QTest>

Q_DECLARE_METATYPE(BodyEnd)

class AnswerFramingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bodyEnd_asLibcurlReadsIt_data();
    void bodyEnd_asLibcurlReadsIt();
};

void AnswerFramingTest::bodyEnd_asLibcurlReadsIt_data()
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

void AnswerFramingTest::bodyEnd_asLibcurlReadsIt()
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

QTEST_GUILESS_MAIN(AnswerFramingTest)
#include "tst_answerframing.moc"
