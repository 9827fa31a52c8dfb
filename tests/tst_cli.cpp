// The command line, run as a script would run it: the real program, no
// display of any kind, against real servers on loopback.
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Run
{
    int status = -1;
    QStringList out; // lines of standard output
    QString rawOut;
    QString err;
};

} // namespace

class CliTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void print_oneLinkALineInOrder();
    void print_failures_data();
    void print_failures();
    void print_readsAddressesFromStandardInput();
    void qr_writesThePictureAsSent();
    void qr_failureLeavesNoFileAndKeepsTheOldOne_data();
    void qr_failureLeavesNoFileAndKeepsTheOldOne();
    void usageErrors_exitTwoWithoutARequest_data();
    void usageErrors_exitTwoWithoutARequest();
    void helpAndVersion();

private:
    Run brevora(const QStringList &arguments, const QByteArray &input = {},
                bool smallFileLimit = false);
    QStringList shortened() const; // the addresses the shortener saw, in order

    std::unique_ptr<ServerThread> m_thread;
    TestServer *m_server = nullptr;
    QByteArray m_png;
    QTemporaryDir m_dir;
};

void CliTest::init()
{
    m_png = makePng(QSize(41, 41));
    m_thread = std::make_unique<ServerThread>(new TestServer(
        [png = m_png](const TestRequest &r, QTcpSocket *s) {
            const QByteArray address = r.queryValue("url").value_or(QByteArray());
            if (r.path() == "/qr/") {
                if (r.queryValue("text").value_or(QByteArray()).endsWith("/broken"))
                    TestServer::respond(s, 503, "Service Unavailable", "busy");
                else
                    TestServer::respond(s, 200, "OK", png, {{"Content-Type", "image/png"}});
            } else if (address.endsWith("/missing")) {
                TestServer::respond(s, 404, "Not Found", "no");
            } else if (address.endsWith("/lower-case")) {
                s->write("http/1.1 200 OK\r\nContent-Length: 18\r\n\r\nhttps://sho.rt/low");
            } else if (address.endsWith("/empty")) {
                TestServer::respond(s, 200, "OK", {});
            } else if (address.endsWith("/qr-broken")) {
                TestServer::respond(s, 200, "OK", "https://sho.rt/broken");
            } else {
                TestServer::respond(s, 200, "OK",
                                    "https://sho.rt/" + QByteArray::number(qHash(address) % 10000));
            }
        },
        TestPki::instance().server));
    m_server = m_thread->server();
}

void CliTest::cleanup()
{
    m_thread.reset();
}

Run CliTest::brevora(const QStringList &arguments, const QByteArray &input, bool smallFileLimit)
{
    QProcess process;
    if (smallFileLimit) {
        // A full disk, in effect: a write past 64 bytes fails, as root too.
        process.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 64;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display of any kind: a script's environment.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    const QString base = QString::fromUtf8(m_server->baseUrl().toEncoded());
    env.insert(QStringLiteral("BREVORA_SHORTENER_URL"), base);
    env.insert(QStringLiteral("BREVORA_QR_URL"), base);
    env.insert(QStringLiteral("BREVORA_EXTRA_CA_CERTS"), TestPki::instance().authorityFile());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BREVORA_PATH), arguments);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    Run run;
    if (!process.waitForFinished(30000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.rawOut = QString::fromUtf8(process.readAllStandardOutput());
    run.out = run.rawOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList CliTest::shortened() const
{
    QStringList addresses;
    for (const TestRequest &r : m_server->requests())
        if (r.path() == "/--")
            addresses << QString::fromUtf8(r.queryValue("url").value_or("?"));
    return addresses;
}

void CliTest::print_oneLinkALineInOrder()
{
    const QStringList addresses{QStringLiteral("https://example.com/a?x=1&y=2#z"),
                                QStringLiteral("https://пример.рф/б")};
    const Run run = brevora(QStringList{QStringLiteral("--print")} + addresses);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out.size(), 2);
    QCOMPARE(run.rawOut, run.out.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    for (const QString &line : run.out)
        QVERIFY(line.startsWith(QStringLiteral("https://sho.rt/")));
    QCOMPARE(shortened(), addresses);
    // A link only: no picture was asked for.
    QCOMPARE(m_server->requestCount(), 2);
    // A new identity for each.
    const QList<TestRequest> sent = m_server->requests();
    QVERIFY(sent.at(0).header("User-Agent") != sent.at(1).header("User-Agent"));
}

void CliTest::print_failures_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("links");
    QTest::addColumn<QString>("error"); // one line on standard error

    QTest::newRow("service error")
        << QStringList{QStringLiteral("https://e.com/missing")} << 0
        << QStringLiteral("https://e.com/missing: HTTP/1.1 404 Not Found.");
    QTest::newRow("empty answer is a failure, not an empty link")
        << QStringList{QStringLiteral("https://e.com/empty")} << 0
        << QStringLiteral("https://e.com/empty: Сервис сокращения ссылок прислал пустой ответ.");
    QTest::newRow("a status line that cannot be read still has words")
        << QStringList{QStringLiteral("https://e.com/lower-case")} << 0
        << QStringLiteral("https://e.com/lower-case: Сервер прислал ответ с нечитаемой строкой "
                          "состояния HTTP.");
    QTest::newRow("one of three fails; the others still print")
        << QStringList{QStringLiteral("https://e.com/1"), QStringLiteral("https://e.com/missing"),
                       QStringLiteral("https://e.com/3")}
        << 2 << QStringLiteral("https://e.com/missing: HTTP/1.1 404 Not Found.");
    QTest::newRow("a line break in an address stays on one line")
        << QStringList{QStringLiteral("https://e.com/\n/missing")} << 0
        << QStringLiteral("https://e.com/\\n/missing: HTTP/1.1 404 Not Found.");
}

void CliTest::print_failures()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, links);
    QFETCH(QString, error);
    const Run run = brevora(QStringList{QStringLiteral("-p")} + addresses);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out.size(), links);
    QCOMPARE(run.err, error + QLatin1Char('\n'));
    QCOMPARE(shortened(), addresses);
}

void CliTest::print_readsAddressesFromStandardInput()
{
    const Run run =
        brevora({QStringLiteral("--print"), QStringLiteral("-")},
                "https://e.com/1\n\n   \r\nhttps://e.com/2 with space\r\nhttps://e.com/3");
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out.size(), 3);
    QCOMPARE(shortened(), (QStringList{QStringLiteral("https://e.com/1"),
                                       QStringLiteral("https://e.com/2 with space"),
                                       QStringLiteral("https://e.com/3")}));

    // Nothing to read is nothing to do.
    const Run empty = brevora({QStringLiteral("--print"), QStringLiteral("-")}, "");
    QCOMPARE(empty.status, 0);
    QCOMPARE(empty.out, QStringList());
}

void CliTest::qr_writesThePictureAsSent()
{
    const QString file = m_dir.filePath(QStringLiteral("code.png"));
    QFile old(file);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older file");
    old.close();
    const Run run = brevora({QStringLiteral("--print"), QStringLiteral("--qr"), file,
                             QStringLiteral("https://e.com/qr")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out.size(), 1);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), m_png);
    QCOMPARE(QImage(file).size(), QSize(41, 41));
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("code.png")});
}

void CliTest::qr_failureLeavesNoFileAndKeepsTheOldOne_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("file"); // under the scratch folder
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("folder does not exist")
        << QStringLiteral("https://e.com/ok") << QStringLiteral("no/such/folder/code.png")
        << QStringLiteral("Не удалось записать файл") << false;
    QTest::newRow("a file where the folder should be")
        << QStringLiteral("https://e.com/ok") << QStringLiteral("plain-file/code.png")
        << QStringLiteral("Не удалось записать файл") << false;
    QTest::newRow("folder not writable")
        << QStringLiteral("https://e.com/ok") << QStringLiteral("locked/code.png")
        << QStringLiteral("Не удалось записать файл") << false;
    QTest::newRow("QR service fails")
        << QStringLiteral("https://e.com/qr-broken") << QStringLiteral("code.png")
        << QStringLiteral("HTTP/1.1 503 Service Unavailable.") << false;
    QTest::newRow("disk full while replacing a file")
        << QStringLiteral("https://e.com/ok") << QStringLiteral("code.png")
        << QStringLiteral("Не удалось записать файл") << true;
    QTest::newRow("shortening fails")
        << QStringLiteral("https://e.com/missing") << QStringLiteral("code.png")
        << QStringLiteral("HTTP/1.1 404 Not Found.") << false;
}

void CliTest::qr_failureLeavesNoFileAndKeepsTheOldOne()
{
    QFETCH(QString, address);
    QFETCH(QString, file);
    QFETCH(QString, error);
    QFETCH(bool, diskFull);
    if (file.startsWith(QLatin1String("locked/")) && ::geteuid() == 0)
        QSKIP("permissions do not hold back root");
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    QFile plain(dir.filePath(QStringLiteral("plain-file")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::ExeOwner);
    const QString path = dir.filePath(file);
    const bool existing = !file.contains(QLatin1Char('/'));
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file");
    }
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const Run run =
        brevora({QStringLiteral("-p"), QStringLiteral("--qr"), path, address}, {}, diskFull);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.startsWith(address + QStringLiteral(": ") + error), qPrintable(run.err));
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    // Nothing new, nothing partial, the old file as it was.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             before);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("locked")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an older file"));
    }
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void CliTest::usageErrors_exitTwoWithoutARequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    const QString a = QStringLiteral("https://e.com/a");
    const QString b = QStringLiteral("https://e.com/b");
    QTest::newRow("two addresses for the window")
        << QStringList{a, b} << QStringLiteral("только один адрес");
    QTest::newRow("unknown long option") << QStringList{QStringLiteral("--bogus"), a}
                                         << QStringLiteral("неизвестный параметр --bogus");
    QTest::newRow("unknown short option")
        << QStringList{QStringLiteral("-x")} << QStringLiteral("неизвестный параметр -x");
    QTest::newRow("print without an address")
        << QStringList{QStringLiteral("--print")} << QStringLiteral("--print ждёт адрес");
    QTest::newRow("qr without print")
        << QStringList{QStringLiteral("--qr"), QStringLiteral("x.png"), a}
        << QStringLiteral("только вместе с --print");
    QTest::newRow("qr with two addresses")
        << QStringList{QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("x.png"), a, b}
        << QStringLiteral("ровно с одним адресом");
    QTest::newRow("qr with standard input")
        << QStringList{QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("x.png"),
                       QStringLiteral("-")}
        << QStringLiteral("ровно с одним адресом");
    QTest::newRow("qr without a file")
        << QStringList{QStringLiteral("-p"), a, QStringLiteral("--qr")}
        << QStringLiteral("после --qr нужно имя файла");
    QTest::newRow("standard input beside addresses")
        << QStringList{QStringLiteral("-p"), QStringLiteral("-"), a}
        << QStringLiteral("стоит один");
}

void CliTest::usageErrors_exitTwoWithoutARequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const Run run = brevora(arguments);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QStringList());
    QVERIFY2(run.err.startsWith(QStringLiteral("brevora: ")) && run.err.contains(error),
             qPrintable(run.err));
    QCOMPARE(m_server->requestCount(), 0);
}

void CliTest::helpAndVersion()
{
    const Run version = brevora({QStringLiteral("--version")});
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, QStringList{QStringLiteral("brevora " BREVORA_VERSION)});

    const Run help = brevora({QStringLiteral("-h")});
    QCOMPARE(help.status, 0);
    QCOMPARE(help.err, QString());
    QVERIFY(help.out.first().startsWith(QStringLiteral("Использование: brevora")));
    for (const char *option : {"--print", "--qr", "--help", "--version"})
        QVERIFY2(help.out.join(QLatin1Char('\n')).contains(QLatin1String(option)), option);
}

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
