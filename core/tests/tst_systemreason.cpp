// The system's errors in Russian words: errno everywhere, and Windows' own
// codes there.
#include "systemreason.h"

#include <QTest>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class SystemReasonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void systemReason_isSaidInRussian_data();
    void systemReason_isSaidInRussian();
#ifdef Q_OS_WIN
    void windowsReason_isSaidInRussian_data();
    void windowsReason_isSaidInRussian();
#endif
};

void SystemReasonTest::systemReason_isSaidInRussian_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("disk full") << int(ENOSPC) << QStringLiteral("нет места на диске");
    QTest::newRow("closed stream") << int(EBADF) << QStringLiteral("поток закрыт");
    QTest::newRow("pipe without reader")
        << int(EPIPE) << QStringLiteral("читающая сторона канала закрыта");
    QTest::newRow("past the size limit")
        << int(EFBIG) << QStringLiteral("файл больше разрешённого размера");
    // Anything else keeps the system's own words, after Russian ones.
    QTest::newRow("unlisted") << int(EDOM)
                              << QStringLiteral("системная ошибка %1 (%2)")
                                     .arg(EDOM)
                                     .arg(QString::fromLocal8Bit(std::strerror(EDOM)));
}

void SystemReasonTest::systemReason_isSaidInRussian()
{
    QFETCH(int, error);
    QFETCH(QString, words);
    QCOMPARE(systemReason(error), words);
}

#ifdef Q_OS_WIN

void SystemReasonTest::windowsReason_isSaidInRussian_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("disk full") << int(ERROR_DISK_FULL) << QStringLiteral("нет места на диске");
    QTest::newRow("closed stream") << int(ERROR_INVALID_HANDLE) << QStringLiteral("поток закрыт");
    QTest::newRow("pipe without reader")
        << int(ERROR_NO_DATA) << QStringLiteral("читающая сторона канала закрыта");
    QTest::newRow("broken pipe") << int(ERROR_BROKEN_PIPE)
                                 << QStringLiteral("читающая сторона канала закрыта");
    QTest::newRow("in use") << int(ERROR_SHARING_VIOLATION)
                            << QStringLiteral("файл открыт в другой программе");
}

void SystemReasonTest::windowsReason_isSaidInRussian()
{
    QFETCH(int, error);
    QFETCH(QString, words);
    QCOMPARE(windowsReason(DWORD(error)), words);
    // The system's own text, unless it has a place for a name it was not
    // given ("%1 is not a valid Win32 application").
    QVERIFY(!windowsReason(ERROR_BAD_EXE_FORMAT).contains(QLatin1Char('%')));
    // Any other code still says something, and says it is the system's.
    QVERIFY(windowsReason(ERROR_INVALID_FUNCTION).startsWith(QStringLiteral("системная ошибка")) ||
            windowsReason(ERROR_INVALID_FUNCTION).contains(QChar(u'ф')));
}

#endif

QTEST_GUILESS_MAIN(SystemReasonTest)
#include "tst_systemreason.moc"
