// The final answer's head read field by field, and the verdict once it is
// done.
#include "answerframing.h"
#include "answerhead.h"
#include "failure.h"

#include <QTest>

// One test feeds AnswerHead line by line, the other runs judgeHead on one set of facts; both
// report through Failure::Kind.
class AnswerHeadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answerHead_readsTheFinalAnswersHead_data();
    void answerHead_readsTheFinalAnswersHead();
    void judgeHead_refusesOrDropsAtTheHeadsEnd_data();
    void judgeHead_refusesOrDropsAtTheHeadsEnd();
};

// Lets the Line enum be a column of the data table.
Q_DECLARE_METATYPE(AnswerHead::Line)

void AnswerHeadTest::answerHead_readsTheFinalAnswersHead_data()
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
    // Most rows begin with this final answer, so the fields after it belong to the head being
    // judged.
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // The field name is matched regardless of case and the value trimmed, "  /x " giving "/x"; the
    // blank line returns End.
    QTest::newRow("fields, then the end")
        << QList<QByteArray>{ok, "LOCATION:  /x \r\n", "Content-Type: text/plain\r\n", "\r\n"}
        << Line::End << 200 << QByteArray("/x") << true << true << Kind::None;
    // A line of a bare LF ends the head just as CRLF does.
    QTest::newRow("bare LF ends the head") << QList<QByteArray>{ok, "\n"} << Line::End << 200
                                           << QByteArray() << true << true << Kind::None;
    // A 1xx answer's fields are not kept: its Location /a is gone once the 302 is read, and the
    // status is the final answer's.
    QTest::newRow("an interim answer's fields are dropped")
        << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n", "Location: /a\r\n", "\r\n",
                             "HTTP/1.1 302 Found\r\n", "\r\n"}
        << Line::End << 302 << QByteArray() << true << true << Kind::None;
    // After the interim answer's blank line no final status has come: status still shows 103,
    // statusSeen and done are false, and the blank line returns Field, not End.
    QTest::newRow("an interim answer ended, the final not begun")
        << QList<QByteArray>{"HTTP/1.1 103 Early Hints\r\n", "Link: </s>\r\n", "\r\n"}
        << Line::Field << 103 << QByteArray() << false << false << Kind::None;
    // A line with no colon is neither refused nor kept; without a blank line the head is not done.
    QTest::newRow("a field without a colon is passed over")
        << QList<QByteArray>{ok, "junk\r\n"} << Line::Field << 200 << QByteArray() << true << false
        << Kind::None;
    // Lines after the head's end, such as trailers, return Field and leave the Location read in
    // the head.
    QTest::newRow("trailers change nothing")
        << QList<QByteArray>{ok, "Location: /x\r\n", "\r\n", "Location: /t\r\n", "\r\n"}
        << Line::Field << 200 << QByteArray("/x") << true << true << Kind::None;
    // Two spaces before the code break the strict form of statusCodeOf, so the line is refused
    // with status 0.
    QTest::newRow("a status line not read strictly")
        << QList<QByteArray>{"HTTP/1.1  200 OK\r\n"} << Line::Refused << 0 << QByteArray() << false
        << false << Kind::BadStatusLine;
    // "HTTP/2 200" lacks the minor version digit; refused after a 100, it leaves status 0 and
    // statusSeen false.
    QTest::newRow("a broken status line after an interim answer")
        << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/2 200\r\n"} << Line::Refused
        << 0 << QByteArray() << false << false << Kind::BadStatusLine;
    // One Content-Length field holding two values is a bad length, not a duplicate.
    QTest::newRow("lengths that differ in one field")
        << QList<QByteArray>{ok, "Content-Length: 5, 6\r\n"} << Line::Refused << 200 << QByteArray()
        << true << false << Kind::BadLength;
    // A field read here comes once: with two, libcurl, a browser and this
    // reader may each take another.
    const auto twice = [&](const char *name, const QByteArray &first, const QByteArray &second) {
        // The first field is kept before the second is refused, so location reads "/a" only for a
        // pair of Location fields; names match regardless of case, as "location" and
        // "CONTENT-LENGTH" show.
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
    // Fields not among those checked, such as Set-Cookie, may repeat.
    QTest::newRow("other fields may come twice")
        << QList<QByteArray>{ok, "Set-Cookie: a=1\r\n", "Set-Cookie: b=2\r\n", "\r\n"} << Line::End
        << 200 << QByteArray() << true << true << Kind::None;
    // Read one way by one program and another by the next.
    const auto malformed = [&](const char *name, const QList<QByteArray> &fields,
                               const QByteArray &location = {}) {
        // A malformed field refuses the head before its end, so done stays false; a Location read
        // before it stays read.
        QTest::newRow(name) << QList<QByteArray>{ok} + fields << Line::Refused << 200 << location
                            << true << false << Kind::MalformedField;
    };
    malformed("space before the colon", {"Location : /evil\r\n"});
    malformed("tab before the colon", {"Location\t: /evil\r\n"});
    malformed("space before another field's colon", {"X-A : 1\r\n"});
    // A line starting with whitespace continues the field above it and is refused, even when it
    // looks like a new Location.
    malformed("a folded Location", {"X-A: 1\r\n", " Location: /evil\r\n"});
    malformed("a folded line under Location", {"Location: /a\r\n", "\t/b\r\n"}, "/a");
    // The 100's length of 6 and the final answer's 5 are not two lengths, since each answer's
    // fields are read afresh.
    QTest::newRow("an interim answer's length is its own")
        << QList<QByteArray>{"HTTP/1.1 100 Continue\r\n",
                             "Content-Length: 6\r\n",
                             "\r\n",
                             ok,
                             "Content-Length: 5\r\n",
                             "\r\n"}
        << Line::End << 200 << QByteArray() << true << true << Kind::None;
}

void AnswerHeadTest::answerHead_readsTheFinalAnswersHead()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(AnswerHead::Line, last);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(bool, statusSeen);
    QFETCH(bool, done);
    QFETCH(Failure::Kind, failure);
    AnswerHead head;
    // Only the last line's result is compared; each read overwrites the one before.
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

// Each row builds HeadFacts as a transfer would and checks judgeHead's failure and whether the
// body is to be dropped.
void AnswerHeadTest::judgeHead_refusesOrDropsAtTheHeadsEnd_data()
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
    // 101 bytes against maxBody 100 refuses a success outright.
    QTest::newRow("length past the limit")
        << 200 << QByteArray() << qint64(101) << true << true << Kind::BodyTooLarge << false;
    QTest::newRow("error page to drop")
        << 404 << QByteArray() << qint64(50) << true << true << Kind::None << false;
    // An error page over maxDropped (51 against 50) is no failure; its body is marked to drop
    // instead.
    QTest::newRow("error page too long to drop")
        << 404 << QByteArray() << qint64(51) << true << true << Kind::None << true;
    QTest::newRow("to the close over TLS, watched")
        << 200 << QByteArray() << qint64(-1) << true << true << Kind::None << false;
    // Over TLS a body read to the close is whole only with close_notify, so when that cannot be
    // seen the success is refused; plain TCP has no such end to wait for.
    QTest::newRow("to the close over TLS, unwatched")
        << 200 << QByteArray() << qint64(-1) << true << false << Kind::LengthUnknown << false;
    QTest::newRow("to the close, plain, unwatched")
        << 200 << QByteArray() << qint64(-1) << false << false << Kind::None << false;
    // An error page read to the close is not refused for this.
    QTest::newRow("error page to the close, unwatched")
        << 404 << QByteArray() << qint64(-1) << true << false << Kind::None << false;
    QTest::newRow("chunked") << 200 << QByteArray("chunked") << qint64(-1) << true << false
                             << Kind::None << false;
    QTest::newRow("chunked, then gzip") << 200 << QByteArray("chunked, gzip") << qint64(-1) << true
                                        << true << Kind::UnclearFraming << false;
    // Unclear framing is refused even on an error page.
    QTest::newRow("chunked, then gzip, on an error page")
        << 404 << QByteArray("chunked, gzip") << qint64(-1) << true << true << Kind::UnclearFraming
        << false;
    QTest::newRow("gzip") << 200 << QByteArray("gzip") << qint64(-1) << true << true
                          << Kind::BadCoding << false;
    // A coding the client cannot read refuses a success but not an error page.
    QTest::newRow("gzip on an error page")
        << 404 << QByteArray("gzip") << qint64(-1) << true << true << Kind::None << false;
    // A 206 is refused as partial though its length is within the limit.
    QTest::newRow("206") << 206 << QByteArray() << qint64(5) << true << true << Kind::PartialAnswer
                         << false;
}

void AnswerHeadTest::judgeHead_refusesOrDropsAtTheHeadsEnd()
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
    // The declared length counts only when the body ends by length; beside gzip, bodyEnd gives
    // Close and the length becomes -1.
    facts.declared = facts.end == BodyEnd::Length ? declared : -1;
    facts.maxBody = 100;
    facts.maxDropped = 50;
    facts.overTls = overTls;
    facts.closeNotifyWatched = watched;
    const HeadVerdict verdict = judgeHead(facts);
    QCOMPARE(verdict.failure.kind, failure);
    QCOMPARE(verdict.dropBody, dropBody);
}

QTEST_GUILESS_MAIN(AnswerHeadTest)
#include "tst_answerhead.moc"
