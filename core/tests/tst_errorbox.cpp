// The error box's sentence and the application's title.
#include "errorbox.h"

#include <QTest>

// Tests two free functions: errorBoxText, which turns a list of nested messages into the box's
// sentence, and applicationTitle, which makes a title from an executable path.
class ErrorBoxTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void errorBoxText_data();
    void errorBoxText();
    void applicationTitle_data();
    void applicationTitle();
};

void ErrorBoxTest::errorBoxText_data()
{
    QTest::addColumn<QStringList>("nested");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain gets a full stop") << QStringList{QStringLiteral("Connection refused")}
                                            << QStringLiteral("Connection refused.");
    QTest::newRow("ends in full stop")
        << QStringList{QStringLiteral("Done.")} << QStringLiteral("Done.");
    QTest::newRow("ends in !") << QStringList{QStringLiteral("Stop!")} << QStringLiteral("Stop!");
    // A full stop is added after a letter or digit, but not after ".", "!", "-" or a space. A
    // trailing slash still gets one, as the row after next shows.
    QTest::newRow("ends in -") << QStringList{QStringLiteral("a -")} << QStringLiteral("a -");
    QTest::newRow("ends in space") << QStringList{QStringLiteral("a ")} << QStringLiteral("a ");
    QTest::newRow("ends in /") << QStringList{QStringLiteral("a/")} << QStringLiteral("a/.");
    QTest::newRow("ends in digit")
        << QStringList{QStringLiteral("HTTP/1.1 404")} << QStringLiteral("HTTP/1.1 404.");
    QTest::newRow("ends in cyrillic")
        << QStringList{QStringLiteral("ошибка")} << QStringLiteral("ошибка.");
    // In a list of messages the last one is used. If the last one is empty, the one before it is
    // used instead.
    QTest::newRow("innermost wins") << QStringList{QStringLiteral("outer"), QStringLiteral("inner")}
                                    << QStringLiteral("inner.");
    QTest::newRow("innermost non-empty")
        << QStringList{QStringLiteral("outer"), QString()} << QStringLiteral("outer.");
    // When every message is empty, or there are none, the result is an empty string rather than a
    // lone full stop.
    QTest::newRow("silent") << QStringList{QString()} << QString();
    QTest::newRow("nothing") << QStringList{} << QString();
}

void ErrorBoxTest::errorBoxText()
{
    QFETCH(QStringList, nested);
    QFETCH(QString, text);
    // The leading :: reaches the free function, which the slot's own name would otherwise hide.
    QCOMPARE(::errorBoxText(nested), text);
}

void ErrorBoxTest::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("installed") << QStringLiteral("/usr/bin/brevora") << QStringLiteral("Brevora");
    // The file name is cut at its first dot, then given an upper-case first letter and lower case
    // after it, so "BreVora.EXE" becomes "Brevora". Dots in folder names are ignored. A name
    // starting with a dot leaves nothing, and the title is empty.
    QTest::newRow("mixed case, extension")
        << QStringLiteral("C:\\Apps\\BreVora.EXE") << QStringLiteral("Brevora");
    QTest::newRow("cut at first dot") << QStringLiteral("/opt/my.tool.bin") << QStringLiteral("My");
    QTest::newRow("dotted folder")
        << QStringLiteral("/home/a.b/brevora") << QStringLiteral("Brevora");
    QTest::newRow("no name") << QStringLiteral("/opt/.hidden") << QString();
}

void ErrorBoxTest::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(::applicationTitle(path), title);
}

QTEST_GUILESS_MAIN(ErrorBoxTest)
#include "tst_errorbox.moc"
