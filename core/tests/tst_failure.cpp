// Every failure in Russian words.
#include "failure.h"
#include "linkcheck.h"

#include <QMetaEnum>
#include <QTest>

// Tests failureText, which turns a Failure into its Russian sentence. It checks chosen rows first,
// then every value of Failure::Kind.
class FailureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureText_data();
    void failureText();
    void failureText_coversEveryKind();
};

void FailureTest::failureText_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("text");
    using Kind = Failure::Kind;
    // The third argument is the limit and count is the actual size. 66028 / 1024 is about 64.5,
    // yet the row expects 65, so the size is rounded up and never reads as equal to the 64 KiB
    // limit it broke.
    Failure tooLong(Kind::AddressTooLong, {}, 64 * 1024);
    tooLong.count = 66028;
    QTest::newRow("address too long")
        << tooLong
        << QStringLiteral("Адрес слишком длинный: в запросе он займёт 65 КиБ, а можно не больше "
                          "64 КиБ");
    // With the Verification service, the sentence names where the short link leads and ends by
    // saying no link was given. Here count equals the 18 characters of the target.
    Failure elsewhere(Kind::LinkLeadsElsewhere, QStringLiteral("https://evil.test/"));
    elsewhere.service = Failure::Service::Verification;
    elsewhere.count = 18;
    QTest::newRow("link leads elsewhere")
        << elsewhere
        << QStringLiteral("Короткая ссылка ведёт не на отправленный адрес, а на "
                          "https://evil.test/; ссылка не выдана");
    // The target held is exactly MaxShownAddress long, yet count is 90000, so the text adds an
    // ellipsis and the full byte count. The cut is decided by count, not by the length of the
    // string held.
    Failure cut(Kind::LinkLeadsElsewhere, QString(MaxShownAddress, QLatin1Char('a')));
    cut.service = Failure::Service::Verification;
    cut.count = 90000;
    QTest::newRow("a huge target, cut and said so")
        << cut
        << QStringLiteral("Короткая ссылка ведёт не на отправленный адрес, а на ") +
               QString(MaxShownAddress, QLatin1Char('a')) +
               QStringLiteral("… (адрес длиной 90000 байт показан не целиком); ссылка не выдана");
    // Under Verification, Status and TimeLimit get a lead-in saying the check failed, plus the
    // closing note. Compare the same kinds without a service further down.
    Failure checkStatus(Kind::Status, QStringLiteral("HTTP/1.1 404 Not Found"));
    checkStatus.service = Failure::Service::Verification;
    QTest::newRow("the link answers an error")
        << checkStatus
        << QStringLiteral("Не удалось проверить, куда ведёт короткая ссылка: короткая ссылка "
                          "ответила ошибкой: HTTP/1.1 404 Not Found; ссылка не выдана");
    Failure checkTime(Kind::TimeLimit, {}, 120);
    checkTime.service = Failure::Service::Verification;
    QTest::newRow("the check timed out")
        << checkTime
        << QStringLiteral("Не удалось проверить, куда ведёт короткая ссылка: сервер не ответил "
                          "за 120 с; ссылка не выдана");
    Failure page(Kind::LinkNotRedirect, QStringLiteral("HTTP/1.1 200 OK"));
    page.service = Failure::Service::Verification;
    QTest::newRow("a page") << page
                            << QStringLiteral(
                                   "Короткая ссылка открывает страницу (HTTP/1.1 200 OK) вместо "
                                   "перенаправления на отправленный адрес; ссылка не выдана");
    QTest::newRow("time limit") << Failure(Kind::TimeLimit, {}, 120)
                                << QStringLiteral("Сервер не ответил за 120 с");
    // The unit follows the limit: 64 * 1024 is shown as 64 KiB, and 8 * 1024 * 1024 as 8 MiB.
    QTest::newRow("body in KiB") << Failure(Kind::BodyTooLarge, {}, 64 * 1024)
                                 << QStringLiteral("Ответ сервера больше 64 КиБ");
    QTest::newRow("body in MiB") << Failure(Kind::BodyTooLarge, {}, 8 * 1024 * 1024)
                                 << QStringLiteral("Ответ сервера больше 8 МиБ");
    // A status that has a line gives back the line unchanged, with no sentence around it.
    QTest::newRow("status line as it is")
        << Failure(Kind::Status, QStringLiteral("HTTP/1.0 404 Not Found"))
        << QStringLiteral("HTTP/1.0 404 Not Found");
    // The engine's own words only after the sentence, for whoever looks further.
    QTest::newRow("engine's own words") << Failure(Kind::Network, QStringLiteral("Unknown error"))
                                        << QStringLiteral("Ошибка сети (Unknown error)");
    // With no detail, the parentheses are left out instead of being printed empty.
    QTest::newRow("engine without words")
        << Failure(Kind::Network) << QStringLiteral("Ошибка сети");
    QTest::newRow("name not found")
        << Failure(Kind::HostNotFound, QStringLiteral("Could not resolve host: x"))
        << QStringLiteral("Сервер не найден: такого имени нет или оно не определяется без сети "
                          "(Could not resolve host: x)");
    QTest::newRow("refused") << Failure(Kind::ConnectFailed)
                             << QStringLiteral("Не удалось подключиться к серверу: он отклонил "
                                               "соединение или недоступен");
    QTest::newRow("status without a line")
        << Failure(Kind::Status) << QStringLiteral("Сервер ответил ошибкой");
    // size holds the picture's real dimensions. The single limit of 4096 is printed for both
    // sides.
    Failure huge(Kind::PictureTooLarge, {}, 4096);
    huge.size = QSize(100000, 100000);
    QTest::newRow("picture too large")
        << huge
        << QStringLiteral("Картинка QR-кода слишком велика: 100000 × 100000 точек (не больше "
                          "4096 × 4096)");
    // The system's words only where the table has none.
    Failure full = Failure::fileWrite(QStringLiteral("/t/qr.png"), Failure::FileProblem::DiskFull,
                                      QStringLiteral("No space left on device"));
    // When a FileProblem has a phrase in the table, the system's message is dropped. The Other
    // problem keeps the system's words in parentheses instead.
    QTest::newRow("file: a reason the table knows")
        << full << QStringLiteral("Не удалось записать файл: /t/qr.png: нет места на диске");
    QTest::newRow("file: the system's words")
        << Failure::fileWrite(QStringLiteral("/t/qr.png"), Failure::FileProblem::Other,
                              QStringLiteral("Text file busy"))
        << QStringLiteral("Не удалось записать файл: /t/qr.png: сбой записи (Text file busy)");
    QTest::newRow("bad CRC") << Failure(Kind::PictureBadCrc, QStringLiteral("IDAT"))
                             << QStringLiteral(
                                    "Картинка QR-кода повреждена: неверная контрольная сумма "
                                    "блока IDAT");
}

void FailureTest::failureText()
{
    QFETCH(Failure, failure);
    QFETCH(QString, text);
    QCOMPARE(::failureText(failure), text);
}

// Walks every key of Failure::Kind through QMetaEnum, so a newly added kind is covered without a
// new row.
void FailureTest::failureText_coversEveryKind()
{
    const QMetaEnum kinds = QMetaEnum::fromType<Failure::Kind>();
    for (int i = 0; i < kinds.keyCount(); ++i) {
        const auto kind = Failure::Kind(kinds.value(i));
        // With a detail and without one: no kind may leave the user with
        // nothing to read.
        for (const QString &detail : {QStringLiteral("detail"), QString()}) {
            // Limit 1024 and a 1×1 size are filled in so that kinds which print numbers have
            // values to print.
            Failure failure(kind, detail, 1024);
            failure.size = QSize(1, 1);
            const QString text = ::failureText(failure);
            // None must give an empty text. Every other kind must give something besides
            // whitespace, and key(i) names the kind that failed.
            QVERIFY2(kind == Failure::Kind::None ? text.isEmpty() : !text.trimmed().isEmpty(),
                     kinds.key(i));
            QVERIFY2(!text.endsWith(QLatin1Char('.')), kinds.key(i)); // the box adds it
        }
    }
}

QTEST_GUILESS_MAIN(FailureTest)
#include "tst_failure.moc"
