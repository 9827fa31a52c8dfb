// A page opened by the system's own means: why it could not be, in words.
// Windows only: elsewhere Qt opens pages.
#include "systempage.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class SystemPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openInSystem_saysWhyNot();
};

void SystemPageTest::openInSystem_saysWhyNot()
{
    // Nothing is launched: the page is not there to open.
    QTemporaryDir dir;
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("нет-такой.html")));
    QCOMPARE(openInSystem(missing), QStringLiteral("такого файла нет"));
}

QTEST_GUILESS_MAIN(SystemPageTest)
#include "tst_systempage.moc"
