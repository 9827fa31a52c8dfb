// The command line, run as a script would run it: the real program, no
// display of any kind (or one that never answers), against real servers on
// loopback.
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

// A service's error status as the user reads it: the service named, the
// status line as it came, and what to do.
#define SHORTENER_404                                                                                                                             \
    "Сервис сокращения ссылок ответил ошибкой: HTTP/1.1 404 Not Found. Проверьте адрес или " \
    "попробуйте ещё раз позже."
#define QR_503                                                                                                                        \
    "Сервис QR-кодов ответил ошибкой: HTTP/1.1 503 Service Unavailable. Попробуйте ещё раз " \
    "позже. Короткая ссылка готова, не получилась только картинка QR-кода."

namespace {

// What one run of the program left behind. finish() and onTerminal() fill it. Standard output is
// kept three ways: as bytes, as UTF-8 text and as its non-empty lines.
struct Run
{
    // The exit code. It stays -1 when the program crashed, was killed by a signal, did not finish
    // within finish()'s 30 s, or was never started because setup failed, so it never equals a code
    // a test expects.
    int status = -1;
    QStringList out; // lines of standard output
    // All of standard output decoded as UTF-8, line breaks kept. Tests that count blank lines or
    // check the final line break split this, not out.
    QString rawOut;
    // Standard output untouched, for comparing a PNG or other bytes exactly.
    QByteArray bytesOut;
    // All of standard error as UTF-8. Most tests compare it whole, final line break included.
    QString err;
};

// A usage error as the program says it, its variable parts in brackets:
// without them it is the message, and its fixed parts are what a manual
// page must list.
struct UsageError
{
    // The data row's name in QTest.
    const char *name;
    // The arguments passed through QProcess. They stay empty when script is set.
    QStringList arguments;
    // The message with its variable parts in square brackets. withoutBrackets() strips the
    // brackets for the exact comparison, and manualPages_matchTheCommandLine() turns each
    // bracketed part into a short wildcard.
    QString message;
    QString script = {}; // instead of arguments, for bytes QProcess cannot pass
};

// Takes the message by value so remove() works on a copy. Every '[' and ']' goes, so in these
// messages brackets only mark parts and are never part of the expected text.
QString withoutBrackets(QString message)
{
    return message.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
}

// How the program is run: as it is, past a small file size limit, or as
// nobody (for root, whom permissions do not hold back).
enum class Limit { None, SmallFile, AsNobody };

// Who writes the file in a failure row: this user, a user whom permissions
// hold back (nobody, when this is root), one past a file size limit, or
// nobody replacing root's file in nobody's own folder.
enum class Writer { Us, Unprivileged, SmallFileLimit, NotTheOwner };

// Nobody's ids: another user on any machine.
constexpr uid_t Nobody = 65534;

// The one message for every way the window can lack a display: none set, one named that is dead,
// or one that never answers. The noDisplay and silentDisplay tests expect it after "brevora: ",
// and the manual page test looks for it too.
const QString NoDisplay = QStringLiteral(
    "окну нужен дисплей, а его нет или к нему не подключиться; без окна работает brevora "
    "--print URL");

// A display server that takes the connection and never says a word. start()
// returns what went wrong, empty when it listens; the destructor undoes it.
class SilentDisplay
{
public:
    // StoppedXvfb is a real X server frozen with SIGSTOP once it listens. Tcp and UnixSocket only
    // accept connections where an X display would be. Wayland accepts on a local socket named in
    // WAYLAND_DISPLAY.
    enum Kind { StoppedXvfb, Tcp, UnixSocket, Wayland };
    // start() returns exactly this when Xvfb is not on PATH, so the test can skip instead of
    // failing.
    static inline const QString NoXvfb = QStringLiteral("Xvfb is not installed");

    SilentDisplay() = default;
    // Only the Xvfb kind leaves a process behind. The process is continued first, because a
    // stopped process does not act on SIGTERM until it runs again. It is then terminated, killed
    // if it has not ended after 5 s, and reaped.
    ~SilentDisplay()
    {
        if (m_xvfb.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_xvfb.processId()), SIGCONT);
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(5000))
                m_xvfb.kill();
            m_xvfb.waitForFinished();
        }
    }
    // It owns a process and listening sockets, so it is neither copied nor moved.
    Q_DISABLE_COPY_MOVE(SilentDisplay)

    QString start(Kind kind, const QString &scratch)
    {
        // Each kind fills m_environment with the variables that point a Qt program at it. The test
        // then adds them to the program's environment. An empty return means the display is
        // listening.
        switch (kind) {
        case StoppedXvfb:
            return startStoppedXvfb(scratch);
        case Tcp:
            // A display number whose port is free; nothing ever reads what
            // arrives, the kernel alone accepts.
            for (int display = 87; display < 187; ++display) {
                // X11 display N listens on TCP port 6000 + N, so display 87 is port 6087. The
                // first of the 100 ports from there that binds is taken.
                if (m_tcp.listen(QHostAddress::LocalHost, quint16(6000 + display))) {
                    // A host before the colon makes the X client connect over TCP rather than a
                    // local socket.
                    m_environment = {
                        {QStringLiteral("DISPLAY"), QStringLiteral("127.0.0.1:%1").arg(display)}};
                    return {};
                }
            }
            return QStringLiteral("no free port from 6087");
        case UnixSocket:
            return listenAsUnixDisplay();
        case Wayland: {
            // The socket lives inside the scratch folder, and WAYLAND_DISPLAY then holds its full
            // path.
            const QString path = scratch + QStringLiteral("/wayland-silent");
            // A socket file left by an earlier run would make listen() fail, so it is removed
            // first.
            QLocalServer::removeServer(path);
            if (!m_local.listen(path))
                return m_local.errorString();
            // QT_QPA_PLATFORM makes Qt pick the Wayland platform, so it is this socket the program
            // connects to.
            m_environment = {{QStringLiteral("WAYLAND_DISPLAY"), path},
                             {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland")}};
            return {};
        }
        }
        // Reached only for a value outside the enum; the test builds Kind from an int taken from
        // its data row.
        return QStringLiteral("unknown kind");
    }
    QList<std::pair<QString, QString>> environment() const { return m_environment; }

private:
    // Starts Xvfb, waits until it listens, then stops it with SIGSTOP. A client's connection is
    // then accepted by the kernel but never answered.
    QString startStoppedXvfb(const QString &scratch)
    {
        // findExecutable searches PATH. Returning NoXvfb lets the caller skip the row instead of
        // failing it.
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return NoXvfb;
        // Xvfb picks a free display and writes its number once it listens.
        const QString numberFile = scratch + QStringLiteral("/xvfb-display");
        // A number file from an earlier run would be read at once, as if this Xvfb had written it.
        QFile::remove(numberFile);
        // The shell opens descriptor 3 on the number file and then execs Xvfb in its own place, so
        // QProcess's pid is Xvfb itself and SIGSTOP, SIGCONT and terminate reach it. -displayfd 3
        // makes Xvfb pick a free display and write its number there. The path goes in as $1, with
        // "sh" as $0, so it needs no quoting.
        m_xvfb.start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 320x240x24 "
                                     "3>\"$1\""),
                      QStringLiteral("sh"), numberFile});
        QByteArray number;
        // Polls for up to 20 s until the file holds a whole line or Xvfb has exited. The final
        // newline tells a complete number from one still being written.
        const bool listening = QTest::qWaitFor(
            [&] {
                QFile file(numberFile);
                if (file.open(QIODevice::ReadOnly))
                    number = file.readAll();
                return number.endsWith('\n') || m_xvfb.state() == QProcess::NotRunning;
            },
            20000);
        // A timeout, or an exit before writing, returns Xvfb's standard error as the reason.
        // Otherwise the process is stopped next, keeping its socket open with nobody serving it.
        if (!listening || !number.endsWith('\n'))
            return QStringLiteral("Xvfb did not start: ") +
                   QString::fromLocal8Bit(m_xvfb.readAllStandardError());
        ::kill(pid_t(m_xvfb.processId()), SIGSTOP);
        // ":N" names local display N; trimmed() drops the newline Xvfb wrote.
        m_environment = {
            {QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number.trimmed())}};
        return {};
    }

    // /tmp/.X11-unix/XN for a display number no server has: xcb asks the
    // abstract socket of that name first, then this file.
    QString listenAsUnixDisplay()
    {
        // The folder X display sockets live in. When it is missing it is made, then given mode
        // 01777 (writable by all, sticky) with chmod, since mkdir's mode is cut by the umask.
        const QString folder = QStringLiteral("/tmp/.X11-unix");
        if (!QDir(folder).exists() &&
            (::mkdir("/tmp/.X11-unix", 0700) != 0 || ::chmod("/tmp/.X11-unix", 01777) != 0))
            return QStringLiteral("cannot make ") + folder;
        // Display numbers 87 to 186, the same range the Tcp kind tries.
        for (int display = 87; display < 187; ++display) {
            const QString path = folder + QStringLiteral("/X%1").arg(display);
            // The X client would reach a live server listening on the abstract socket of this name
            // rather than the file, so such a number is skipped.
            if (abstractSocketListens(path.toLatin1()))
                continue;
            if (m_local.listen(path)) { // refuses a file that is already there
                // "unix:N" makes the X client use a local socket for display N.
                m_environment = {
                    {QStringLiteral("DISPLAY"), QStringLiteral("unix:%1").arg(display)}};
                return {};
            }
        }
        // Every number in the range was taken, or its socket file already existed.
        return QStringLiteral("no free display number from 87 in ") + folder;
    }

    // Tries to connect to the abstract-namespace socket whose name is the path. sun_path starts
    // with a zero byte, left by the value-initialisation. The length passed counts only the bytes
    // used, because an abstract name carries no terminating zero. The name must fit in sun_path
    // after that first byte; the paths used here are short.
    static bool abstractSocketListens(const QByteArray &name)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
        // SOCK_CLOEXEC keeps the descriptor out of any program started while it is open.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connect means something listens on that name. The socket is closed either
        // way.
        const bool listens =
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address),
                      socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()))) == 0;
        ::close(fd);
        return listens;
    }

    // Set only for StoppedXvfb, and stopped for most of its life; the destructor continues and
    // ends it.
    QProcess m_xvfb;
    // Listens for the Tcp kind. Nothing reads what it accepts.
    QTcpServer m_tcp;
    // Listens for the UnixSocket and Wayland kinds.
    QLocalServer m_local;
    // The variables start() chose, copied out by environment().
    QList<std::pair<QString, QString>> m_environment;
};

} // namespace

// Each test runs the built program at BREVORA_PATH as a separate process. The server it talks to
// runs on loopback with the test authority's server credentials. Each test checks the exit status,
// standard output, standard error and the requests the server recorded.
class CliTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Makes a new server for every test function and every data row, so request counts start at
    // zero.
    void init();
    // Ends the server's thread before the next init() makes another.
    void cleanup();

    void print_oneLinkALineInOrder();
    void print_failures_data();
    void print_failures();
    void print_readsAddressesFromStandardInput();
    void print_standardInput_linesUpWithItsInput();
    void qr_writesThePictureAsSent();
    void qr_failureLeavesNoFileAndKeepsTheOldOne_data();
    void qr_failureLeavesNoFileAndKeepsTheOldOne();
    void usageErrors_exitTwoWithoutARequest_data();
    void usageErrors_exitTwoWithoutARequest();
    void helpAndVersion();
    void usageErrors_stayOneLineAndNameTheOption_data();
    void usageErrors_stayOneLineAndNameTheOption();
    void optionsThatWork_data();
    void optionsThatWork();
    void addresses_areSentByteForByteOrRefused_data();
    void addresses_areSentByteForByteOrRefused();
    void addresses_fromOutside_onlyWebAddressesAreSent_data();
    void addresses_fromOutside_onlyWebAddressesAreSent();
    void longLines_refusedInBoundedMemory_data();
    void longLines_refusedInBoundedMemory();
    void standardStreams_failuresAreSaid_data();
    void standardStreams_failuresAreSaid();
    void standardInput_nonBlocking_waitsForMore();
    void qr_leavesWhatIsNotARegularFile_data();
    void qr_leavesWhatIsNotARegularFile();
    void qr_followsALinkToARegularFile();
    void qr_toStandardOutput_data();
    void qr_toStandardOutput();
    void qr_fileNamedDash();
    void verify_printsOnlyVerifiedLinks_data();
    void verify_printsOnlyVerifiedLinks();
    void verify_overTheStandIn_data();
    void verify_overTheStandIn();
    void terminal_drawsACodeThatScans();
    void terminal_refusesAPictureThatIsNoCode();
    void terminal_drawsOnlyWhatFits();
    void manualPages_matchTheCommandLine_data();
    void manualPages_matchTheCommandLine();
    void aboutPage_namesEveryOption();
    void noDisplay_oneLineAndExitOne_data();
    void noDisplay_oneLineAndExitOne();
    void silentDisplay_oneLineAndExitOne_data();
    void silentDisplay_oneLineAndExitOne();

private:
    // The environment every run starts from. It is the caller's environment minus every display
    // variable, with both service bases pointed at the test server and the test authority trusted.
    QProcessEnvironment environment() const;
    // Waits up to 30 s, then fills a Run from the finished process.
    Run finish(QProcess &process);
    // Runs the program directly with these arguments, optional input and one of the Limit modes.
    Run brevora(const QStringList &arguments, const QByteArray &input = {},
                Limit limit = Limit::None);
    // A shell line for what QProcess cannot set up: raw bytes in arguments,
    // redirections, limits. $B is the program, $T a scratch folder.
    Run shell(const QString &script, const QByteArray &input = {});
    // The table shared by the exact-message test and the manual page test, built fresh on each
    // call because one message holds m_dir's path.
    QList<UsageError> usageErrors() const;
    // The options and variables --help names.
    QSet<QString> namesInHelp();
    // True when name stands in text as a whole word: no word character or hyphen directly before
    // or after it. So --qr is not found inside --qrx or ---qr.
    static bool namesWord(const QString &text, const QString &name);
    // The program with standard output on a pseudo-terminal, as a person at
    // a terminal runs it: what it drew there, its status and its errors.
    // The program with standard output on a pseudo-terminal of that width.
    Run onTerminal(const QStringList &arguments, const QProcessEnvironment &env,
                   unsigned short columns = 80);
    // A stand-in started with `arguments`, and the environment that points
    // the program at it; empty when it did not start.
    QProcessEnvironment startStandIn(QProcess &standIn, const QStringList &arguments);
    QStringList shortened() const; // the addresses the shortener saw, in order
    // The same filter, keeping the url values as bytes, for addresses that are not UTF-8.
    QList<QByteArray> shortenedBytes() const;

    // Runs the server on a thread of its own, so a test can block in waitForFinished while the
    // server answers the program.
    std::unique_ptr<ServerThread> m_thread;
    // The server inside m_thread; valid from init() to cleanup().
    TestServer *m_server = nullptr;
    // The picture every QR request is answered with, 41 by 41 pixels, made in init(). Tests
    // compare output and files against it byte for byte.
    QByteArray m_png;
    // One scratch folder for the whole test object, not emptied between tests. shell() passes it
    // to scripts as $T; tests that compare listings take theirs before running.
    QTemporaryDir m_dir;
};

void CliTest::init()
{
    // Made before the server so the handler can capture it.
    m_png = makePng(QSize(41, 41));
    // The handler runs on the server's thread, so it captures its own copy of the PNG instead of
    // this. It chooses an answer from the path and the url parameter. The branches are tried in
    // order and the first match wins.
    m_thread = std::make_unique<ServerThread>(new TestServer(
        [png = m_png](const TestRequest &r, QTcpSocket *s) {
            // A request without url gives an empty address. Unless the path is /qr/ or starts with
            // /s/, that falls through to the hashed link at the end.
            const QByteArray address = r.queryValue("url").value_or(QByteArray());
            // QR requests: a text ending in /broken gets a 503, any other text gets the PNG.
            if (r.path() == "/qr/") {
                if (r.queryValue("text").value_or(QByteArray()).endsWith("/broken"))
                    TestServer::respond(s, 503, "Service Unavailable", "busy");
                else
                    TestServer::respond(s, 200, "OK", png, {{"Content-Type", "image/png"}});
            } else if (address.endsWith("/missing")) {
                // Addresses ending in /missing get a 404, the source of SHORTENER_404.
                TestServer::respond(s, 404, "Not Found", "no");
            } else if (address.endsWith("/lower-case")) {
                s->write("http/1.1 200 OK\r\nContent-Length: 18\r\n\r\nhttps://sho.rt/low");
            } else if (address.endsWith("/empty")) {
                // A 200 with an empty body, which the program must report as a failure and not
                // print as an empty link.
                TestServer::respond(s, 200, "OK", {});
            } else if (r.path().startsWith("/s/")) {
                // A short link of the server's own, asked where it leads.
                const QByteArray how = r.path().mid(3);
                const QByteArray to = r.queryValue("to").value_or(QByteArray());
                // Three paths get fixed answers: page is an HTML page, gone is a 404. ok redirects
                // to the to address, loop redirects to the request's own target, and any other
                // word redirects to a fixed foreign host.
                if (how == "page")
                    TestServer::respond(s, 200, "OK", "<html></html>",
                                        {{"Content-Type", "text/html"}});
                else if (how == "gone")
                    TestServer::respond(s, 404, "Not Found", "no");
                else
                    TestServer::respond(s, 301, "Moved Permanently", {},
                                        {{"Location", how == "ok"     ? to
                                                      : how == "loop" ? r.target
                                                                      : "https://evil.test/"}});
            } else if (address.contains("/linked/")) {
                // The address says how its link will answer: …/linked/HOW.
                TestServer::respond(s, 200, "OK",
                                    "https://" + r.header("Host") + "/s/" +
                                        address.mid(address.indexOf("/linked/") + 8) +
                                        "?to=" + address.toPercentEncoding());
            } else if (address.endsWith("/known")) {
                // A fixed link, so tests can match the output and the QR request's text exactly.
                TestServer::respond(s, 200, "OK", "https://sho.rt/known");
            } else if (address.endsWith("/qr-broken")) {
                // The link ends in /broken, so the QR branch above answers its picture request
                // with 503.
                TestServer::respond(s, 200, "OK", "https://sho.rt/broken");
            } else {
                TestServer::respond(s, 200, "OK",
                                    "https://sho.rt/" + QByteArray::number(qHash(address) % 10000));
            }
        },
        TestPki::instance().server));
    // Kept for reading the recorded requests; the thread keeps the server running.
    m_server = m_thread->server();
}

void CliTest::cleanup()
{
    // Ends the server's thread, and the server with it, before the next init() makes another.
    m_thread.reset();
}

Run CliTest::brevora(const QStringList &arguments, const QByteArray &input, Limit limit)
{
    QProcess process;
    // With SmallFile the limit applies only to the program's process.
    if (limit == Limit::SmallFile) {
        // A full disk, in effect: a write past 64 bytes fails, as root too.
        process.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            // This runs in the child between fork and exec. SIGXFSZ is ignored, so a write past
            // the limit fails with EFBIG instead of killing the program, and an ignored signal
            // stays ignored across exec.
            rlimit size{};
            ::getrlimit(RLIMIT_FSIZE, &size);
            // Only the soft limit drops, and it is inherited through exec. So the limit holds for
            // root too, since writes past the file size limit fail for every user.
            size.rlim_cur = 64;
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
    }
    QProcessEnvironment env = environment();
    QTemporaryDir forNobody; // the authority where nobody can read it
    // After setuid the child can no longer read the authority in the test's own folders. It gets a
    // copy readable by all, in a folder others can pass through but not list.
    if (limit == Limit::AsNobody) {
        const QString authority = forNobody.filePath(QStringLiteral("authority.pem"));
        const auto readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        // If any step fails, an empty Run with status -1 is returned, and the caller's status
        // check rejects it.
        if (!QFile::copy(TestPki::instance().authorityFile(), authority) ||
            !QFile::setPermissions(authority, readable) ||
            !QFile::setPermissions(forNobody.path(), readable | QFile::ExeOwner |
                                                         QFile::WriteOwner | QFile::ExeGroup |
                                                         QFile::ExeOther))
            return {};
        // Replaces the authority path that environment() set.
        env.insert(QStringLiteral("BREVORA_EXTRA_CA_CERTS"), authority);
        // Supplementary groups, then the group, then the user: once the user is nobody, the
        // process can no longer change the other two. A failed switch exits with 125, which no
        // test expects.
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(125);
        });
    }
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BREVORA_PATH), arguments);
    // A null input leaves standard input open and unwritten. A non-null input, even an empty one,
    // is written and the channel closed, so the program reads end of file after it.
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    return finish(process);
}

QProcessEnvironment CliTest::environment() const
{
    // Starts from the test's own environment, so PATH and the rest reach the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display of any kind: a script's environment.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    // One base serves both services. The server tells them apart by path: /-- for shortening and
    // /qr/ for pictures.
    const QString base = QString::fromUtf8(m_server->baseUrl().toEncoded());
    env.insert(QStringLiteral("BREVORA_SHORTENER_URL"), base);
    env.insert(QStringLiteral("BREVORA_QR_URL"), base);
    // So the program accepts the test server's certificate.
    env.insert(QStringLiteral("BREVORA_EXTRA_CA_CERTS"), TestPki::instance().authorityFile());
    return env;
}

Run CliTest::shell(const QString &script, const QByteArray &input)
{
    QProcess process;
    QProcessEnvironment env = environment();
    // The script reads these as $B and $T, because sh -c gets them through the environment.
    env.insert(QStringLiteral("B"), QStringLiteral(BREVORA_PATH));
    env.insert(QStringLiteral("T"), m_dir.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    // Input is written even when empty and the channel is closed, so a script reading standard
    // input sees end of file rather than waiting.
    process.write(input);
    process.closeWriteChannel();
    return finish(process);
}

Run CliTest::finish(QProcess &process)
{
    Run run;
    // A run still going after 30 s keeps status -1. The QProcess destructor then kills it.
    if (!process.waitForFinished(30000))
        return run;
    // A crash or a death by signal counts as -1, so it never equals an expected exit code.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Read only after the end; QProcess keeps both pipes' output buffered while waiting.
    run.bytesOut = process.readAllStandardOutput();
    run.rawOut = QString::fromUtf8(run.bytesOut);
    // Empty parts are dropped, so out holds no blank lines. Tests about blank lines split rawOut
    // themselves.
    run.out = run.rawOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QList<QByteArray> CliTest::shortenedBytes() const
{
    QList<QByteArray> addresses;
    // Only shortening requests count; QR requests and link checks are skipped. A request without
    // url shows as "?".
    for (const TestRequest &r : m_server->requests())
        if (r.path() == "/--")
            addresses << r.queryValue("url").value_or("?");
    return addresses;
}

QStringList CliTest::shortened() const
{
    QStringList addresses;
    // The same filter as shortenedBytes(), with each value decoded as UTF-8.
    for (const TestRequest &r : m_server->requests())
        if (r.path() == "/--")
            addresses << QString::fromUtf8(r.queryValue("url").value_or("?"));
    return addresses;
}

void CliTest::print_oneLinkALineInOrder()
{
    // A query, a fragment, and an internationalised host and path, all to reach the service
    // unchanged.
    const QStringList addresses{QStringLiteral("https://example.com/a?x=1&y=2#z"),
                                QStringLiteral("https://пример.рф/б")};
    const Run run = brevora(QStringList{QStringLiteral("--print")} + addresses);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out.size(), 2);
    // Each line ends with a line break, the last one too, with no blank line between them.
    QCOMPARE(run.rawOut, run.out.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    for (const QString &line : run.out)
        QVERIFY(line.startsWith(QStringLiteral("https://sho.rt/")));
    // The service got the addresses in the order given, as written.
    QCOMPARE(shortened(), addresses);
    // A link only: no picture was asked for.
    QCOMPARE(m_server->requestCount(), 2);
    // A new identity for each.
    const QList<TestRequest> sent = m_server->requests();
    // The two requests carry different User-Agent headers.
    QVERIFY(sent.at(0).header("User-Agent") != sent.at(1).header("User-Agent"));
}

void CliTest::print_failures_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<int>("links");
    QTest::addColumn<QString>("error"); // one line on standard error
    QTest::addColumn<QStringList>("sent");

    // sent defaults to the addresses themselves, for rows where every address goes to the service
    // as given.
    const auto row = [](const char *name, const QStringList &addresses, int links,
                        const QString &error, std::optional<QStringList> sent = std::nullopt) {
        QTest::newRow(name) << addresses << links << error << sent.value_or(addresses);
    };
    // A 404 from the service: no link, exit 1, and the reason after the address.
    row("service error", {QStringLiteral("https://e.com/missing")}, 0,
        QStringLiteral("https://e.com/missing: " SHORTENER_404));
    // An empty 200 body is an error, not an empty line of output.
    row("empty answer is a failure, not an empty link", {QStringLiteral("https://e.com/empty")}, 0,
        QStringLiteral("https://e.com/empty: Сервис сокращения ссылок прислал пустой ответ."));
    // A lower-case status line is reported as unreadable.
    row("a status line that cannot be read still has words",
        {QStringLiteral("https://e.com/lower-case")}, 0,
        QStringLiteral("https://e.com/lower-case: Сервер прислал ответ с нечитаемой строкой "
                       "состояния HTTP."));
    // Exit 1 though two links print. Only the failing address gets a line on standard error, and
    // all three reach the service.
    row("one of three fails; the others still print",
        {QStringLiteral("https://e.com/1"), QStringLiteral("https://e.com/missing"),
         QStringLiteral("https://e.com/3")},
        2, QStringLiteral("https://e.com/missing: " SHORTENER_404));
    // Refused before sending, and said on one line.
    row("a line break in an address", {QStringLiteral("https://e.com/\n/missing")}, 0,
        QStringLiteral("https://e.com/\\n/missing: Адрес содержит перевод строки на 15-м месте, "
                       "после «https://e.com/»; такой адрес не отправлен."),
        QStringList());
    // White space around an address is no part of it.
    row("spaces around, one fails",
        {QStringLiteral(" \thttps://e.com/1\n"), QStringLiteral("https://e.com/missing ")}, 1,
        QStringLiteral("https://e.com/missing : " SHORTENER_404),
        QStringList{QStringLiteral("https://e.com/1"), QStringLiteral("https://e.com/missing")});
}

void CliTest::print_failures()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, links);
    QFETCH(QString, error);
    QFETCH(QStringList, sent);
    const Run run = brevora(QStringList{QStringLiteral("-p")} + addresses);
    // Exit 1 when any address fails, even when others printed.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out.size(), links);
    // Standard error holds exactly the row's one message and a final line break.
    QCOMPARE(run.err, error + QLatin1Char('\n'));
    QCOMPARE(shortened(), sent);
}

void CliTest::print_readsAddressesFromStandardInput()
{
    // Five lines: an address; an empty line; one of spaces and a carriage return; an address with
    // a space inside and CRLF; and one with a leading tab, a trailing space and no final line
    // break.
    const Run run =
        brevora({QStringLiteral("--print"), QStringLiteral("-")},
                "https://e.com/1\n\n   \r\nhttps://e.com/2 with space\r\n\t https://e.com/3 ");
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    // One line out for each line in, blank ones too, so the two line up.
    const QStringList lines = run.rawOut.split(QLatin1Char('\n'));
    // Five output lines, each ending in a line break, plus the empty piece after the last break,
    // make six parts.
    QCOMPARE(lines.size(), 6);
    // Input lines two and three held no address, so their output lines are empty.
    QCOMPARE(lines.mid(1, 2), (QStringList{QString(), QString()}));
    QCOMPARE(lines.last(), QString());
    // Blank lines send nothing. White space and CR around an address are trimmed; the space inside
    // one is kept.
    QCOMPARE(shortened(), (QStringList{QStringLiteral("https://e.com/1"),
                                       QStringLiteral("https://e.com/2 with space"),
                                       QStringLiteral("https://e.com/3")}));

    // Nothing to read is nothing to do.
    const Run empty = brevora({QStringLiteral("--print"), QStringLiteral("-")}, "");
    // No input at all: exit 0 and nothing on standard output.
    QCOMPARE(empty.status, 0);
    QCOMPARE(empty.rawOut, QString());
}

// `paste addresses.txt links.txt` pairs each address with its link: a line
// that failed, for whatever reason, is an empty line in its place, and its
// reason names the line.
void CliTest::print_standardInput_linesUpWithItsInput()
{
    // Nine lines. 1 links; 2 gets a 404; 3 is empty; 4 is not UTF-8; 5 gets an empty answer; 6 is
    // 70000 bytes, over the 64 KiB line limit; 7 holds a control byte. 8 is padded and 9 has no
    // final line break; both link.
    QByteArray input = "https://e.com/1\n"
                       "https://e.com/missing\n"
                       "\n"
                       "caf\xe9\n"
                       "https://e.com/empty\n" +
                       QByteArray(70000, 'a') + "\n" +
                       "https://e.com/a\x01b\n"
                       "  https://e.com/2\t\n"
                       "https://e.com/3";
    // Standard input, so failures are named by line number.
    const Run run = brevora({QStringLiteral("-p"), QStringLiteral("-")}, input);
    QCOMPARE(run.status, 1);
    const QStringList lines = run.rawOut.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 9 + 1); // the last ends with a line break too
    const QList<int> linked{0, 7, 8};
    for (int i = 0; i < 9; ++i)
        QVERIFY2(lines.at(i).startsWith(QStringLiteral("https://sho.rt/")) == linked.contains(i),
                 qPrintable(QString::number(i) + QStringLiteral(": ") + lines.at(i)));
    const QStringList errors = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 5);
    // Each error starts with its line number, counted from one.
    const QStringList numbered{QStringLiteral("строка 2: "), QStringLiteral("строка 4: "),
                               QStringLiteral("строка 5: "), QStringLiteral("строка 6: "),
                               QStringLiteral("строка 7: ")};
    for (int i = 0; i < errors.size(); ++i)
        QVERIFY2(errors.at(i).startsWith(numbered.at(i)), qPrintable(errors.at(i)));
    QCOMPARE(
        shortened(),
        (QStringList{QStringLiteral("https://e.com/1"), QStringLiteral("https://e.com/missing"),
                     QStringLiteral("https://e.com/empty"), QStringLiteral("https://e.com/2"),
                     QStringLiteral("https://e.com/3")}));
}

void CliTest::qr_writesThePictureAsSent()
{
    // An existing file with other contents, to check it is replaced whole.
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
    // The file holds the service's bytes exactly, not a re-encoded image.
    QCOMPARE(written.readAll(), m_png);
    QCOMPARE(QImage(file).size(), QSize(41, 41));
    // No temporary or leftover file remains beside it.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("code.png")});
}

void CliTest::qr_failureLeavesNoFileAndKeepsTheOldOne_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("file"); // under the scratch folder
    QTest::addColumn<bool>("existing");
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<QString>("error"); // <path> stands for the file
    // The plain address, for rows whose failure comes from the file.
    const QString ok = QStringLiteral("https://e.com/ok");
    // The common start of every file error; the row adds its reason.
    const QString cannot = QStringLiteral("Не удалось записать файл: <path>: ");
    // The path's folder is missing.
    QTest::newRow("folder does not exist") << ok << QStringLiteral("no/such/folder/code.png")
                                           << false << Writer::Us << cannot + u"такой папки нет.";
    // plain-file is a regular file, so a folder is expected where a file stands.
    QTest::newRow("a file where the folder should be")
        << ok << QStringLiteral("plain-file/code.png") << false << Writer::Us
        << cannot + u"в пути файл там, где должна быть папка.";
    // Unprivileged rows run as nobody when this is root, otherwise as this user. Either way the
    // locked folder's mode stops the write.
    QTest::newRow("folder not writable")
        << ok << QStringLiteral("locked/code.png") << false << Writer::Unprivileged
        << cannot + u"нет прав на запись в папку.";
    // The file could be written; the folder, where its replacement is made, cannot.
    QTest::newRow("writable file in a read-only folder")
        << ok << QStringLiteral("locked/old.png") << true << Writer::Unprivileged
        << cannot + u"нет прав на запись в папку.";
    // Only root can run this row. The file stays root's while the program runs as nobody in
    // nobody's folder, and a replacement made by nobody would change its owner, so the program
    // leaves it.
    QTest::newRow("another user's file is not taken over")
        << ok << QStringLiteral("code.png") << true << Writer::NotTheOwner
        << cannot + u"нельзя сохранить владельца и группу файла (он принадлежит другому "
                    u"пользователю или группе); файл оставлен как был.";
    // The link is made but the picture fails, so the message is the service's 503 and the old file
    // stays.
    QTest::newRow("QR service fails")
        << QStringLiteral("https://e.com/qr-broken") << QStringLiteral("code.png") << true
        << Writer::Us << QStringLiteral(QR_503);
    // Limit::SmallFile's 64-byte limit stops the picture's write partway, and the old file must
    // survive it.
    QTest::newRow("past the file size limit while replacing a file")
        << ok << QStringLiteral("code.png") << true << Writer::SmallFileLimit
        << cannot + u"файл больше разрешённого размера.";
    // The path holds a real line break. The folder named with it does not exist, and the message
    // shows the break as \n.
    QTest::newRow("a line break in the path stays on one line")
        << ok << QStringLiteral("no\nsuch/code.png") << false << Writer::Us
        << cannot + u"такой папки нет.";
    // Shortening fails first, so no picture is asked for and nothing is written.
    QTest::newRow("shortening fails")
        << QStringLiteral("https://e.com/missing") << QStringLiteral("code.png") << true
        << Writer::Us << QStringLiteral(SHORTENER_404);
}

void CliTest::qr_failureLeavesNoFileAndKeepsTheOldOne()
{
    QFETCH(QString, address);
    QFETCH(QString, file);
    QFETCH(bool, existing);
    QFETCH(Writer, writer);
    QFETCH(QString, error);
    // Root is not held back by permissions, so the permission rows need another user.
    const bool root = ::geteuid() == 0;
    if (writer == Writer::NotTheOwner && !root)
        QSKIP("only root makes a file another user's");
    // Root passes permissions by: it runs the program as nobody, in a
    // folder that is nobody's.
    const bool asNobody = root && (writer == Writer::Unprivileged || writer == Writer::NotTheOwner);
    // A fresh folder for each row, so the before and after listings compare only this row's files.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    // An empty regular file, for the row that asks for a folder where this file stands.
    QFile plain(dir.filePath(QStringLiteral("plain-file")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The row's file under this folder; for the line-break row the name holds a real newline.
    const QString path = dir.filePath(file);
    // The old file that rows expecting one must find unchanged afterwards.
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file");
    }
    // As root, nobody must own the folders it writes in, or every error would be about those
    // folders and not the row's own case. For Unprivileged with an existing file, the file becomes
    // nobody's too, so only the locked folder stops the write.
    if (asNobody) {
        for (const QString &mine : {dir.path(), dir.filePath(QStringLiteral("locked"))})
            QCOMPARE(::chown(QFile::encodeName(mine).constData(), Nobody, Nobody), 0);
        if (writer == Writer::Unprivileged && existing)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), Nobody, Nobody), 0);
    }
    // The owner may list and enter locked but not write in it. This is set after the chowns, so it
    // binds nobody as owner too.
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::ExeOwner);
    // Taken after setup with hidden files included, so a leftover temporary file shows up as a
    // difference.
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // SmallFileLimit rows run under the size limit, the permission rows as nobody when this is
    // root, the rest as they are.
    const Run run = brevora({QStringLiteral("-p"), QStringLiteral("--qr"), path, address}, {},
                            writer == Writer::SmallFileLimit ? Limit::SmallFile
                            : asNobody                       ? Limit::AsNobody
                                                             : Limit::None);
    QCOMPARE(run.status, 1);
    // <path> becomes the path as the program prints it, a line break shown as the two characters
    // \n.
    const QString said = error.replace(
        QStringLiteral("<path>"), QString(path).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    // The message names the address first, then the reason.
    QCOMPARE(run.err, address + QStringLiteral(": ") + said + QLatin1Char('\n'));
    // Nothing new, nothing partial, the old file as it was.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             before);
    // Inside locked: old.png only when the row made it, and nothing new.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("locked")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             existing && file.startsWith(QLatin1String("locked/"))
                 ? QStringList{QStringLiteral("old.png")}
                 : QStringList());
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an older file"));
        struct stat kept = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &kept), 0);
        // The owner is unchanged: nobody for the root Unprivileged row whose file was handed over,
        // otherwise the user running the test.
        QCOMPARE(kept.st_uid, writer == Writer::Unprivileged && asNobody ? Nobody : ::geteuid());
    }
    // Gives the owner write permission back, so QTemporaryDir can remove locked and its contents.
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void CliTest::usageErrors_exitTwoWithoutARequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    const QString a = QStringLiteral("https://e.com/a");
    const QString b = QStringLiteral("https://e.com/b");
    // Without --print the program opens the window, which takes a single address.
    QTest::newRow("two addresses for the window")
        << QStringList{a, b} << QStringLiteral("только один адрес");
    QTest::newRow("unknown long option") << QStringList{QStringLiteral("--bogus"), a}
                                         << QStringLiteral("неизвестный параметр --bogus");
    QTest::newRow("unknown short option")
        << QStringList{QStringLiteral("-x")} << QStringLiteral("неизвестный параметр -x");
    // error is a fragment of the message; the test only checks that standard error contains it.
    QTest::newRow("print without an address")
        << QStringList{QStringLiteral("--print")} << QStringLiteral("--print ждёт адрес");
    QTest::newRow("qr without print")
        << QStringList{QStringLiteral("--qr"), QStringLiteral("x.png"), a}
        << QStringLiteral("только вместе с --print");
    QTest::newRow("qr with two addresses")
        << QStringList{QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("x.png"), a, b}
        << QStringLiteral("ровно с одним адресом");
    // "-" means reading addresses from standard input, which --qr does not accept.
    QTest::newRow("qr with standard input")
        << QStringList{QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("x.png"),
                       QStringLiteral("-")}
        << QStringLiteral("ровно с одним адресом");
    // --qr as the last argument, with no file after it.
    QTest::newRow("qr without a file")
        << QStringList{QStringLiteral("-p"), a, QStringLiteral("--qr")}
        << QStringLiteral("после --qr нужно имя файла");
    // "-" must be the only address.
    QTest::newRow("standard input beside addresses")
        << QStringList{QStringLiteral("-p"), QStringLiteral("-"), a}
        << QStringLiteral("стоит один");
    // --qr=FILE and --qr FILE count as the same option.
    QTest::newRow("qr given twice")
        << QStringList{QStringLiteral("-p"), QStringLiteral("--qr=x.png"), QStringLiteral("--qr"),
                       QStringLiteral("y.png"), a}
        << QStringLiteral("--qr указан дважды");
}

void CliTest::usageErrors_exitTwoWithoutARequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const Run run = brevora(arguments);
    // Exit 2 for every usage error.
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QStringList());
    // The program's name starts the message, so it reads like other command-line tools.
    QVERIFY2(run.err.startsWith(QStringLiteral("brevora: ")) && run.err.contains(error),
             qPrintable(run.err));
    // Arguments are checked before any request goes out.
    QCOMPARE(m_server->requestCount(), 0);
}

void CliTest::helpAndVersion()
{
    const Run version = brevora({QStringLiteral("--version")});
    QCOMPARE(version.status, 0);
    // BREVORA_VERSION is the build's version string, after the program's name on one line.
    QCOMPARE(version.out, QStringList{QStringLiteral("brevora " BREVORA_VERSION)});

    const Run shortVersion = brevora({QStringLiteral("-V")});
    QCOMPARE(shortVersion.status, 0);
    // -V prints the same bytes as --version.
    QCOMPARE(shortVersion.bytesOut, version.bytesOut);

    const Run help = brevora({QStringLiteral("-h")});
    QCOMPARE(help.status, 0);
    QCOMPARE(help.err, QString());
    // Help goes to standard output and starts with the usage line.
    QVERIFY(help.out.first().startsWith(QStringLiteral("Использование: brevora")));
    for (const char *option : {"--print", "--qr", "--help", "--version", "-V"})
        QVERIFY2(help.out.join(QLatin1Char('\n')).contains(QLatin1String(option)), option);
    // One name for the file wherever --qr is shown, and dashes, not hyphens,
    // between words.
    QSet<QString> placeholders;
    // Captures what follows --qr and a space or equals sign, up to white space, a comma or ']'.
    // Every occurrence must be the same placeholder, ФАЙЛ.
    QRegularExpressionMatchIterator qr =
        QRegularExpression(QStringLiteral("--qr[ =]([^\\s,\\]]+)")).globalMatch(help.rawOut);
    while (qr.hasNext())
        placeholders.insert(qr.next().captured(1));
    QCOMPARE(placeholders, QSet<QString>{QStringLiteral("ФАЙЛ")});
    // A hyphen with a space on each side would stand where a dash belongs.
    QVERIFY2(!help.rawOut.contains(QStringLiteral(" - ")), qPrintable(help.rawOut));
}

QList<UsageError> CliTest::usageErrors() const
{
    // Every message the parser has, each at least once.
    const QString a = QStringLiteral("https://e.com/a");
    const QString b = QStringLiteral("https://e.com/b");
    return {
        {"a value for --print",
         {QStringLiteral("--print=1"), a},
         QStringLiteral("[--print] не принимает значения, а дано: [--print=1]")},
        {"a value for --help",
         {QStringLiteral("--help=\n")},
         QStringLiteral("[--help] не принимает значения, а дано: [--help=\\n]")},
        {"a value for --version",
         {QStringLiteral("--version=2")},
         QStringLiteral("[--version] не принимает значения, а дано: [--version=2]")},
        {"an empty --qr=",
         {QStringLiteral("-p"), QStringLiteral("--qr="), a},
         QStringLiteral("после --qr нужно имя файла")},
        {"--qr last",
         {QStringLiteral("-p"), a, QStringLiteral("--qr")},
         QStringLiteral("после --qr нужно имя файла")},
        {"unknown option holding a line break",
         {QStringLiteral("--bo\ngus"), a},
         QStringLiteral("неизвестный параметр [--bo\\ngus]")},
        {"unknown option with a value",
         {QStringLiteral("--printer=x"), a},
         QStringLiteral("неизвестный параметр [--printer]")},
        {"unknown letter among known ones",
         {QStringLiteral("-pqr"), QStringLiteral("x.png")},
         QStringLiteral("неизвестный параметр [-q] (в [-pqr])")},
        {"-v is not the version",
         {QStringLiteral("-v")},
         QStringLiteral("неизвестный параметр [-v]")},
        {"-v among known letters",
         {QStringLiteral("-pv"), a},
         QStringLiteral("неизвестный параметр [-v] (в [-pv])")},
        {"a control character among the letters",
         {QStringLiteral("-p\x01"), a},
         QStringLiteral("неизвестный параметр [-p\\u0001]")},
        {"two addresses for the window",
         {a, b},
         QStringLiteral("окну можно передать только один адрес; для нескольких есть brevora "
                        "--print")},
        {"print without an address",
         {QStringLiteral("--print")},
         QStringLiteral("--print ждёт адрес (или \"-\", чтобы читать адреса со стандартного "
                        "ввода)")},
        {"standard input beside addresses",
         {QStringLiteral("-p"), QStringLiteral("-"), a},
         QStringLiteral("\"-\" читает адреса со стандартного ввода и стоит один")},
        {"qr without print",
         {QStringLiteral("--qr"), QStringLiteral("-"), a},
         QStringLiteral("--qr работает только вместе с --print")},
        {"qr with two addresses",
         {QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("-"), a, b},
         QStringLiteral("--qr работает ровно с одним адресом")},
        {"qr given twice",
         {QStringLiteral("-p"), QStringLiteral("--qr=-"), QStringLiteral("--qr"),
          QStringLiteral("y.png"), a},
         QStringLiteral("--qr указан дважды")},
        {"a file name that is not UTF-8",
         {},
         QStringLiteral("имя файла после --qr не в кодировке UTF-8: [") + m_dir.path() +
             QStringLiteral("/caf\\xE9]"),
         QStringLiteral("\"$B\" -p --qr \"$T/$(printf 'caf\\351')\" https://e.com/a")},
    };
}

void CliTest::usageErrors_stayOneLineAndNameTheOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("error"); // the first line of standard error, whole
    // The expected first line is the program's name and the message with its brackets removed.
    for (const UsageError &usage : usageErrors())
        QTest::newRow(usage.name) << usage.arguments << usage.script
                                  << QStringLiteral("brevora: ") + withoutBrackets(usage.message);
}

void CliTest::usageErrors_stayOneLineAndNameTheOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, script);
    QFETCH(QString, error);
    // Rows with a script go through the shell; the others through QProcess.
    const Run run = script.isEmpty() ? brevora(arguments) : shell(script);
    QCOMPARE(run.status, 2);
    // Exactly two lines: the message, then the pointer to --help.
    QCOMPARE(run.err, error + QStringLiteral("\nПодробнее: brevora --help\n"));
    // Nothing at all on standard output.
    QCOMPARE(run.bytesOut, QByteArray());
    // No request for any usage error.
    QCOMPARE(m_server->requestCount(), 0);
}

void CliTest::optionsThatWork_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine"); // a prefix; empty: a short link
    QTest::addColumn<QStringList>("sent");
    const QString a = QStringLiteral("https://e.com/a");
    // -ph: help is printed and nothing is sent, though p asks for printing.
    QTest::newRow("letters together: help wins")
        << QStringList{QStringLiteral("-ph"), a} << QStringLiteral("Использование: brevora")
        << QStringList();
    QTest::newRow("-V is the version")
        << QStringList{QStringLiteral("-V")} << QStringLiteral("brevora " BREVORA_VERSION)
        << QStringList();
    // -pV: the version wins and no address is sent.
    QTest::newRow("-V among letters")
        << QStringList{QStringLiteral("-pV"), a} << QStringLiteral("brevora " BREVORA_VERSION)
        << QStringList();
    // Options may follow addresses.
    QTest::newRow("options after an address")
        << QStringList{a, QStringLiteral("--print")} << QString() << QStringList{a};
    // After --, later arguments are addresses; the -p before it still counts.
    QTest::newRow("-- ends the options")
        << QStringList{QStringLiteral("-p"), QStringLiteral("--"), a} << QString()
        << QStringList{a};
    // --qr with the file joined by '='. The test then checks the picture was written to eq.png.
    QTest::newRow("--qr=FILE") << QStringList{QStringLiteral("-p"),
                                              QStringLiteral("--qr=") +
                                                  m_dir.filePath(QStringLiteral("eq.png")),
                                              a}
                               << QString() << QStringList{a};
}

void CliTest::optionsThatWork()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);
    QFETCH(QStringList, sent);
    const Run run = brevora(arguments);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QString());
    QVERIFY(!run.out.isEmpty());
    // An empty firstLine means a short link is expected first.
    QVERIFY2(run.out.first().startsWith(firstLine.isEmpty() ? QStringLiteral("https://sho.rt/")
                                                            : firstLine),
             qPrintable(run.rawOut));
    QCOMPARE(shortened(), sent);
    // Only the --qr= row writes eq.png. A 41 by 41 image there shows the picture arrived whole.
    if (arguments.join(QString()).contains(QLatin1String("--qr=")))
        QCOMPARE(QImage(m_dir.filePath(QStringLiteral("eq.png"))).size(), QSize(41, 41));
}

void CliTest::addresses_areSentByteForByteOrRefused_data()
{
    // The shell writes the bytes: QProcess cannot pass an argument that is
    // not UTF-8.
    QTest::addColumn<QString>("script");
    // Standard input for the script, empty for rows that pass arguments only.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    // The url values the server received, as bytes.
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QString>("error"); // all of standard error

    const QString notUtf8 =
        QStringLiteral(": Адрес не в кодировке UTF-8 (байт 0xE9 на %1-м месте не читается как "
                       "текст); изменить адрес значило бы сократить другой, поэтому он не "
                       "отправлен.\n");
    // The bad argument is refused but the next one still goes, and the run exits 1.
    QTest::newRow("Latin-1 argument")
        << QStringLiteral("\"$B\" -p \"$(printf 'https://e.com/caf\\351')\" https://e.com/next")
        << QByteArray() << 1 << QList<QByteArray>{"https://e.com/next"}
        << QStringLiteral("https://e.com/caf\\xE9") + notUtf8.arg(18);
    // Refused with exit 1 before the window opens; no request.
    QTest::newRow("Latin-1 argument for the window, refused before it opens")
        << QStringLiteral("\"$B\" \"$(printf 'https://e.com/caf\\351')\"") << QByteArray() << 1
        << QList<QByteArray>() << QStringLiteral("https://e.com/caf\\xE9") + notUtf8.arg(18);
    // A bad line fails only itself, named by its line number.
    QTest::newRow("Latin-1 line; the next still goes")
        << QStringLiteral("\"$B\" -p -") << QByteArray("https://e.com/caf\xe9\nhttps://e.com/2\n")
        << 1 << QList<QByteArray>{"https://e.com/2"}
        << QStringLiteral("строка 1: https://e.com/caf\\xE9") + notUtf8.arg(18);
    QTest::newRow("overlong form of a slash")
        << QStringLiteral("\"$B\" -p -") << QByteArray("https://e.com/\xc0\xaf\n") << 1
        << QList<QByteArray>()
        << QStringLiteral(
               "строка 1: https://e.com/\\xC0\\xAF: Адрес не в кодировке UTF-8 (байт 0xC0 на "
               "15-м месте не читается как текст); изменить адрес значило бы "
               "сократить другой, поэтому он не отправлен.\n");
    // Neither cut there nor sent: a control inside is no part of an address.
    QTest::newRow("a NUL byte is refused, not a cut address")
        << QStringLiteral("\"$B\" -p -") << QByteArray("https://e.com/a\0b\n", 18) << 1
        << QList<QByteArray>()
        << QStringLiteral("строка 1: https://e.com/a\\u0000b: Адрес содержит управляющий символ "
                          "U+0000 на 16-м месте, после «https://e.com/a»; такой адрес не "
                          "отправлен.\n");
    // Input files as Windows writes them: the byte order mark is the
    // encoding's signature, never part of the first address, and UTF-16
    // (PowerShell 5.1's ">", cmd /u) is read as the text it is.
    const auto utf16 = [](const QString &text, bool bigEndian) {
        // Writes each QChar as two bytes, high first for big endian. It goes one QChar at a time,
        // so a lone surrogate passes through as it is.
        QByteArray bytes;
        for (const QChar c : text) {
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xff);
            bytes += bigEndian ? QByteArray{&high, 1} + low : QByteArray{&low, 1} + high;
        }
        return bytes;
    };
    // A Cyrillic path and CRLF line ends, as Windows tools write them.
    const QString lines = QStringLiteral("https://e.com/путь\r\nhttps://e.com/b\r\n");
    // The first address in UTF-8, as the service must receive it whatever the input's encoding.
    const QList<QByteArray> both{"https://e.com/\xd0\xbf\xd1\x83\xd1\x82\xd1\x8c",
                                 "https://e.com/b"};
    // The three-byte UTF-8 mark is dropped, not sent as part of the first address.
    QTest::newRow("UTF-8 with a byte order mark (Notepad, Out-File -Encoding utf8)")
        << QStringLiteral("\"$B\" -p -") << QByteArray("\xef\xbb\xbf") + lines.toUtf8() << 0 << both
        << QString();
    // Little-endian UTF-16 with its mark: the same two addresses must arrive in UTF-8.
    QTest::newRow("UTF-16LE with a byte order mark (PowerShell 5.1 >)")
        << QStringLiteral("\"$B\" -p -") << utf16(QChar(0xfeff) + lines, false) << 0 << both
        << QString();
    // The same text big-endian; the mark tells the order.
    QTest::newRow("UTF-16BE with a byte order mark")
        << QStringLiteral("\"$B\" -p -") << utf16(QChar(0xfeff) + lines, true) << 0 << both
        << QString();
    // With no mark, the program still reads the input as UTF-16 little endian.
    QTest::newRow("UTF-16LE without a mark (cmd /u)")
        << QStringLiteral("\"$B\" -p -") << utf16(lines, false) << 0 << both << QString();
    // One message for both kinds of damage. The whole input is refused, so nothing is sent and the
    // run exits 1.
    const QString broken = QStringLiteral(
        "brevora: Не удалось прочитать стандартный ввод: текст в UTF-16 повреждён: половина "
        "суррогатной пары без пары или лишний последний байт.\n");
    // A high surrogate followed by an ordinary letter has no partner.
    QTest::newRow("UTF-16 with half a surrogate pair")
        << QStringLiteral("\"$B\" -p -")
        << utf16(QChar(0xfeff) + QStringLiteral("https://e.com/") + QChar(0xd800) +
                     QStringLiteral("x\n"),
                 false)
        << 1 << QList<QByteArray>() << broken;
    // One extra byte leaves half a code unit at the end.
    QTest::newRow("UTF-16 with an odd last byte")
        << QStringLiteral("\"$B\" -p -")
        << utf16(QChar(0xfeff) + QStringLiteral("https://e.com/a"), false) + 'x' << 1
        << QList<QByteArray>() << broken;
    // In an argument, a byte order mark is no signature, but no part of the
    // address either: nobody sees it.
    QTest::newRow("a byte order mark before an argument is dropped")
        << QStringLiteral("\"$B\" -p \"$(printf '\\357\\273\\277https://e.com/a')\"")
        << QByteArray() << 0 << QList<QByteArray>{"https://e.com/a"} << QString();
    // A --qr file name that is not UTF-8 is a usage error, exit 2.
    QTest::newRow("a file name that is not UTF-8 is no file name to guess at")
        << QStringLiteral("\"$B\" -p --qr \"$T/$(printf 'caf\\351')\" https://e.com/a")
        << QByteArray() << 2 << QList<QByteArray>()
        << QStringLiteral("brevora: имя файла после --qr не в кодировке UTF-8: ") + m_dir.path() +
               QStringLiteral("/caf\\xE9\nПодробнее: brevora --help\n");
    // A valid two-byte character goes through byte for byte.
    QTest::newRow("UTF-8 argument and line")
        << QStringLiteral("\"$B\" -p \"$(printf 'https://e.com/\\320\\226')\"") << QByteArray() << 0
        << QList<QByteArray>{"https://e.com/\xd0\x96"} << QString();
}

void CliTest::addresses_areSentByteForByteOrRefused()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QString, error);
    // Through sh, so bytes QProcess cannot put in an argument reach the program.
    const Run run = shell(script, input);
    QCOMPARE(run.err, error);
    QCOMPARE(run.status, status);
    QCOMPARE(shortenedBytes(), sent);
    // out drops blank lines, so this counts links only: one for each address the service got.
    QCOMPARE(run.out.size(), sent.size());
}

// A file manager's "Open with" or a script hands over what it has: only a
// web address leaves the machine. An argument that is none is a wrong
// call, said before any request, and nothing is sent; a line of standard
// input is one failed line.
void CliTest::addresses_fromOutside_onlyWebAddressesAreSent_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // standard error, whole
    QTest::addColumn<QStringList>("sent");

    // The reason for anything the program takes for a local file: a path, including one starting
    // with ~, or a file: address.
    const QString local = QStringLiteral(
        "Это файл или папка на этом компьютере, а не адрес в интернете; в сервис такое не "
        "отправляется.");
    const QString noScheme = QStringLiteral(
        "Адрес должен начинаться с https:// или http://: допишите начало (обычно https://); без "
        "него адрес не отправлен.");
    const QString p = QStringLiteral("-p");
    const QString web = QStringLiteral("https://e.com/a");
    // An argument that is no web address is a usage error, exit 2.
    QTest::newRow("a path") << QStringList{p, QStringLiteral("/tmp/page.html")} << QByteArray() << 2
                            << QStringLiteral("/tmp/page.html: ") + local + u'\n' << QStringList();
    // The web address before the paths is not sent either, since every argument is checked before
    // the first request.
    QTest::newRow("a path after a web address: nothing is sent")
        << QStringList{p, web, QStringLiteral("./page.html"), QStringLiteral("~/page.html")}
        << QByteArray() << 2
        << QStringLiteral("./page.html: ") + local + QStringLiteral("\n~/page.html: ") + local +
               u'\n'
        << QStringList();
    // A file: address counts as local.
    QTest::newRow("a file address")
        << QStringList{p, QStringLiteral("file:///etc/passwd")} << QByteArray() << 2
        << QStringLiteral("file:///etc/passwd: ") + local + u'\n' << QStringList();
    // Other schemes are named in the message.
    QTest::newRow("a mail address")
        << QStringList{p, QStringLiteral("mailto:a@e.com")} << QByteArray() << 2
        << QStringLiteral("mailto:a@e.com: Сокращаются только адреса http:// и https://, а этот "
                          "начинается с mailto:; он не отправлен.\n")
        << QStringList();
    QTest::newRow("no scheme") << QStringList{p, QStringLiteral("example.com/a")} << QByteArray()
                               << 2 << QStringLiteral("example.com/a: ") + noScheme + u'\n'
                               << QStringList();
    // After --, -x is an address without a scheme, not an option.
    QTest::newRow("after --, an address")
        << QStringList{p, QStringLiteral("--"), QStringLiteral("-x")} << QByteArray() << 2
        << QStringLiteral("-x: ") + noScheme + u'\n' << QStringList();
    // What nobody sees around it is no part of an address; inside, it is
    // refused with its place.
    QTest::newRow("a zero-width space and a byte order mark around")
        << QStringList{p, QStringLiteral("\u200b\ufeffhttps://e.com/a\u2060")} << QByteArray() << 0
        << QString() << QStringList{web};
    // An invisible character inside is refused, with its code point and its place.
    QTest::newRow("a zero-width space inside")
        << QStringList{p, QStringLiteral("https://e.com/\u200ba")} << QByteArray() << 1
        << QStringLiteral("https://e.com/\\u200ba: Адрес содержит невидимый символ U+200B на "
                          "15-м месте, после «https://e.com/»; такой адрес не отправлен.\n")
        << QStringList();
    // On standard input each bad line fails alone and the run exits 1. The middle line, with an
    // invisible character before the address, is sent once that is trimmed.
    QTest::newRow("lines of standard input")
        << QStringList{p, QStringLiteral("-")}
        << QByteArray("/tmp/page.html\n\xe2\x80\x8bhttps://e.com/a\nmailto:a@e.com\n") << 1
        << QStringLiteral("строка 1: /tmp/page.html: ") + local +
               QStringLiteral("\nстрока 3: mailto:a@e.com: Сокращаются только адреса http:// и "
                              "https://, а этот начинается с mailto:; он не отправлен.\n")
        << QStringList{web};
}

void CliTest::addresses_fromOutside_onlyWebAddressesAreSent()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QStringList, sent);
    const Run run = brevora(arguments, input);
    QCOMPARE(run.err, error);
    QCOMPARE(run.status, status);
    // Besides the addresses sent, standard output is counted below: one line for each input line,
    // or for arguments one line per link.
    QCOMPARE(shortened(), sent);
    // One output line for each line read, as ever; none for a wrong call.
    QCOMPARE(run.rawOut.count(QLatin1Char('\n')),
             input.isEmpty() ? sent.size() : input.count('\n'));
}

void CliTest::longLines_refusedInBoundedMemory_data()
{
    QTest::addColumn<qint64>("length"); // bytes of the line before the next address
    // The byte that fills the line after its start.
    QTest::addColumn<char>("fill");
    QTest::addColumn<QString>("error"); // after the start of the line; empty: sent

    // For a line over 64 KiB, refused while still being read. The message shows the line's start,
    // cut, and then this text.
    const QString lineTooLong = QStringLiteral(
        "…: Адрес слишком длинный: строка больше 64 КиБ, а в запросе адрес может занять не "
        "больше 64 КиБ.\n");
    // "https://" takes 8 bytes more encoded.
    QTest::newRow("at the limit encoded: sent") << qint64(65536 - 8) << 'a' << QString();
    // 65536 - 8 = 65528 bytes, the row before, encode to exactly 64 KiB. Here 65536 bytes fit the
    // reader, but encoded they are 65544, given as 65 KiB.
    QTest::newRow("at the line's limit: read whole, too long encoded")
        << qint64(65536) << 'a'
        << QStringLiteral(": Адрес слишком длинный: в запросе он займёт 65 КиБ, а можно не "
                          "больше 64 КиБ.\n");
    // One byte past the reader's limit: refused while reading.
    QTest::newRow("one byte over") << qint64(65537) << 'a' << lineTooLong;
    // 29986 percent signs each encode to three bytes, 89958, plus 22 for the encoded start: 89980
    // bytes, given as 88 KiB.
    QTest::newRow("short in bytes, too long encoded: refused with its size")
        << qint64(30000) << '%'
        << QStringLiteral(": Адрес слишком длинный: в запросе он займёт 88 КиБ, а можно не "
                          "больше 64 КиБ.\n");
    // Far over: the same refusal while reading.
    QTest::newRow("far over") << qint64(200000) << 'a' << lineTooLong;
    // Far more than the memory the program may take: only a line refused
    // while it is read fits.
    QTest::newRow("256 MiB") << qint64(256) * 1024 * 1024 << 'a' << lineTooLong;
    QTest::newRow("256 MiB of zero bytes") << qint64(256) * 1024 * 1024 << '\0' << lineTooLong;
}

void CliTest::longLines_refusedInBoundedMemory()
{
    QFETCH(qint64, length);
    QFETCH(char, fill);
    QFETCH(QString, error);
    // head gives zero bytes and tr turns them into the fill character. tr is left out when the
    // fill is itself zero.
    const QString filler =
        fill ? QStringLiteral(" | tr '\\0' '%1'").arg(QLatin1Char(fill)) : QString();
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of shadow address space at start,
    // which any address-space limit refuses; the plain build holds the bound.
    const QString limit;
#else
    // An unbounded reader would need over 1 GiB for the longest line.
    const QString limit = QStringLiteral("ulimit -v 524288; ");
#endif
    // The line is a web address, padded.
    const QByteArray start = "https://e.com/";
    // start is printed, then length minus its 14 bytes more, so the first line totals length
    // bytes. An address that must still be sent follows it.
    const Run run = shell(QStringLiteral("{ printf '%1'; head -c %2 /dev/zero%3; "
                                         "printf '\\nhttps://e.com/after\\n'; } | "
                                         "(%4exec \"$B\" -p -)")
                              .arg(QString::fromLatin1(start))
                              .arg(length - start.size())
                              .arg(filler, limit));
    // The url values in order; the last must be the address after the long line.
    const QList<QByteArray> sent = shortenedBytes();
    // The address after the long line is sent in every row, so reading goes on past it.
    QVERIFY2(!sent.isEmpty() && sent.constLast() == "https://e.com/after", qPrintable(run.err));
    // An empty error marks the row that must be sent whole.
    if (error.isEmpty()) {
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        QCOMPARE(sent.size(), 2);
        // The long address arrives byte for byte.
        QCOMPARE(sent.constFirst(), start + QByteArray(length - start.size(), fill));
        return;
    }
    QCOMPARE(run.status, 1);
    // Only the following address went out.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(run.out.size(), 1);
    // A single line of error, however long the input line was.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY2(run.err.endsWith(error), qPrintable(run.err.right(200)));
    const QString shown = fill ? QString(QLatin1Char(fill)) : QStringLiteral("\\u0000");
    // The message starts with the line number, the start of the address and at least 20 fill
    // characters.
    QVERIFY2(run.err.startsWith(QStringLiteral("строка 1: ") + QString::fromLatin1(start) +
                                shown.repeated(20)),
             qPrintable(run.err.left(200)));
}

void CliTest::standardStreams_failuresAreSaid_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("error"); // all of standard error
    QTest::addColumn<int>("sent");

    // %1 is the reason, in words.
    const QString lost = QStringLiteral("brevora: Не удалось записать в стандартный вывод: %1.\n");
    const QString unread = QStringLiteral("brevora: Не удалось прочитать стандартный ввод: %1.\n");
    // Every write to /dev/full fails for lack of space. Of the two addresses only the first is
    // requested before the run stops.
    QTest::newRow("links to a full device")
        << QStringLiteral("\"$B\" -p https://e.com/1 https://e.com/2 >/dev/full")
        << lost.arg(QStringLiteral("нет места на диске")) << 1;
    // ">&-" closes standard output before the program starts.
    QTest::newRow("links to a closed stdout") << QStringLiteral("\"$B\" -p https://e.com/1 >&-")
                                              << lost.arg(QStringLiteral("поток закрыт")) << 1;
    // trap '' XFSZ ignores the signal in the shell, and the program inherits that. ulimit -f 0
    // then makes any write to the file fail.
    QTest::newRow("links past the file size limit")
        << QStringLiteral("trap '' XFSZ; ulimit -f 0; \"$B\" -p https://e.com/1 >\"$T/out\"")
        << lost.arg(QStringLiteral("файл больше разрешённого размера")) << 1;
    // Help and version report the same failure, and send nothing.
    QTest::newRow("help to a full device") << QStringLiteral("\"$B\" --help >/dev/full")
                                           << lost.arg(QStringLiteral("нет места на диске")) << 0;
    QTest::newRow("version to a closed stdout")
        << QStringLiteral("\"$B\" --version >&-") << lost.arg(QStringLiteral("поток закрыт")) << 0;
    // With the picture on standard output, the link goes to standard error. The picture's write
    // then fails.
    QTest::newRow("picture to a full device")
        << QStringLiteral("\"$B\" -p --qr - https://e.com/known >/dev/full")
        << QStringLiteral("https://sho.rt/known\n") + lost.arg(QStringLiteral("нет места на диске"))
        << 1;
    QTest::newRow("picture to a closed stdout")
        << QStringLiteral("\"$B\" -p --qr=- https://e.com/known >&-")
        << QStringLiteral("https://sho.rt/known\n") + lost.arg(QStringLiteral("поток закрыт")) << 1;
    // The picture still arrives whole; the link it could not say fails the run.
    QTest::newRow("link to a full stderr beside the picture")
        << QStringLiteral("\"$B\" -p --qr - https://e.com/known >\"$T/qr.png\" 2>/dev/full; s=$?; "
                          "[ \"$(head -c 4 \"$T/qr.png\" | tail -c 3)\" = PNG ] || echo lost >&2; "
                          "exit $s")
        << QString() << 1;
    // The script checks that bytes 2 to 4 of the written file spell PNG, writing "lost" to
    // standard error otherwise, and exits with the program's own status. So an empty expected
    // error means the picture arrived.
    QTest::newRow("link to a closed stderr beside the picture")
        << QStringLiteral("\"$B\" -p --qr - https://e.com/known >\"$T/qr.png\" 2>&-; s=$?; "
                          "[ \"$(head -c 4 \"$T/qr.png\" | tail -c 3)\" = PNG ] || echo lost >&2; "
                          "exit $s")
        << QString() << 1;
    // Reading a folder fails before any address is read, so nothing is sent.
    QTest::newRow("stdin is a folder") << QStringLiteral("\"$B\" -p - <\"$T\"")
                                       << unread.arg(QStringLiteral("это папка, а не файл")) << 0;
    QTest::newRow("stdin is closed")
        << QStringLiteral("\"$B\" -p - <&-") << unread.arg(QStringLiteral("поток закрыт")) << 0;
}

void CliTest::standardStreams_failuresAreSaid()
{
    QFETCH(QString, script);
    QFETCH(QString, error);
    QFETCH(int, sent);
    const Run run = shell(script);
    QCOMPARE(run.err, error);
    // Every row exits 1.
    QCOMPARE(run.status, 1);
    QCOMPARE(shortened().size(), sent);
}

void CliTest::standardInput_nonBlocking_waitsForMore()
{
    QProcess process;
    // Sets O_NONBLOCK on the child's standard input before exec. A read with nothing there yet
    // then fails with EAGAIN instead of waiting.
    process.setChildProcessModifier(
        [] { ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK); });
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(BREVORA_PATH), {QStringLiteral("-p"), QStringLiteral("-")});
    // The second line comes only once the first link is out: until then
    // there is nothing to read, and that is no end.
    process.write("https://e.com/1\n");
    // Waiting for the first link before writing the second keeps input empty for a while. An empty
    // read must not count as its end.
    QVERIFY(process.waitForReadyRead(30000));
    process.write("https://e.com/2\n");
    process.closeWriteChannel();
    const Run run = finish(process);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    // Both addresses sent: reading went on after the pause.
    QCOMPARE(shortened(),
             (QStringList{QStringLiteral("https://e.com/1"), QStringLiteral("https://e.com/2")}));
}

void CliTest::qr_leavesWhatIsNotARegularFile_data()
{
    // fifo, socket, device, or folder with or without a final slash.
    QTest::addColumn<QString>("kind");
    // The path given is a symbolic link to the thing rather than the thing itself.
    QTest::addColumn<bool>("throughLink");
    // The word the message uses for it.
    QTest::addColumn<QString>("what");
    QTest::newRow("named pipe") << "fifo" << false << "именованный канал (FIFO)";
    QTest::newRow("link to a named pipe") << "fifo" << true << "именованный канал (FIFO)";
    QTest::newRow("unix socket") << "socket" << false << "сокет";
    QTest::newRow("folder") << "folder" << false << "папка";
    QTest::newRow("link to a folder") << "folder" << true << "папка";
    QTest::newRow("character device") << "device" << false << "файл устройства";
    QTest::newRow("link to a character device") << "device" << true << "файл устройства";
    QTest::newRow("folder named with a final slash") << "folder/" << false << "папка";
}

void CliTest::qr_leavesWhatIsNotARegularFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, throughLink);
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QByteArray native = QFile::encodeName(target);
    // Kept until the test ends, so its socket file stays there while the program runs.
    QLocalServer socket;
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (kind == QLatin1String("socket")) {
        QVERIFY(socket.listen(target));
    } else if (kind.startsWith(QLatin1String("folder"))) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
    } else if (::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        // Made here, never a real one: a regression would replace only this.
        QSKIP("mknod is not permitted here");
    }
    // lstat on the target itself, compared after the run.
    struct stat before = {};
    QCOMPARE(::lstat(native.constData(), &before), 0);
    // The link when the row asks for one, the folder with a final slash for that row, otherwise
    // the target.
    const QString path = throughLink                       ? dir.filePath(QStringLiteral("link"))
                         : kind.endsWith(QLatin1Char('/')) ? target + QLatin1Char('/')
                                                           : target;
    if (throughLink)
        QVERIFY(QFile::link(target, path));
    // System includes fifos, sockets and devices in the listing.
    const QStringList entries =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

    const QString address = QStringLiteral("https://e.com/ok");
    const Run run = brevora({QStringLiteral("-p"), QStringLiteral("--qr"), path, address});
    QCOMPARE(run.status, 1);
    // The link is still printed, though the picture is refused.
    QCOMPARE(run.out.size(), 1);
    // The message names the path as given, not where a link leads.
    QCOMPARE(run.err, address + QStringLiteral(": Не удалось записать файл: ") + path +
                          QStringLiteral(": там ") + what +
                          QStringLiteral(", а заменить можно только обычный файл; он оставлен "
                                         "как был.\n"));
    struct stat after = {};
    QCOMPARE(::lstat(native.constData(), &after), 0);
    // Same type, inode and device numbers: the thing was not replaced.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_rdev, before.st_rdev);
    // No file was added beside it.
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             entries);
    // The link still points where it did.
    if (throughLink)
        QCOMPARE(QFile::symLinkTarget(path), target);
}

void CliTest::qr_followsALinkToARegularFile()
{
    // The file the link leads to is replaced; the link stays a link.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.png"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older file");
    old.close();
    const QString link = dir.filePath(QStringLiteral("link.png"));
    QVERIFY(QFile::link(target, link));
    const Run run = brevora(
        {QStringLiteral("-p"), QStringLiteral("--qr"), link, QStringLiteral("https://e.com/ok")});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    // The link is not replaced by a file.
    QCOMPARE(QFile::symLinkTarget(link), target);
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file it leads to now holds the picture.
    QCOMPARE(written.readAll(), m_png);
}

void CliTest::qr_toStandardOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("picture");  // standard output is the PNG, or empty
    QTest::addColumn<QString>("error"); // all of standard error
    // Requests to any path the server saw.
    QTest::addColumn<int>("requests");
    const QString known = QStringLiteral("https://e.com/known");
    // Two requests, the link and then the picture. The link goes to standard error, since standard
    // output carries the picture.
    QTest::newRow("--qr -") << QStringList{QStringLiteral("-p"), QStringLiteral("--qr"),
                                           QStringLiteral("-"), known}
                            << 0 << true << QStringLiteral("https://sho.rt/known\n") << 2;
    // Options after the address, and --qr=- joined.
    QTest::newRow("--qr=-, options after the address")
        << QStringList{known, QStringLiteral("--qr=-"), QStringLiteral("--print")} << 0 << true
        << QStringLiteral("https://sho.rt/known\n") << 2;
    // Shortening fails, so no picture is asked for: one request and nothing on standard output.
    QTest::newRow("shortening fails: nothing on stdout")
        << QStringList{QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("-"),
                       QStringLiteral("https://e.com/missing")}
        << 1 << false << QStringLiteral("https://e.com/missing: " SHORTENER_404 "\n") << 1;
    // The picture fails after the link was made. The link is still said before the error.
    QTest::newRow("QR service fails: the link is still said")
        << QStringList{QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("-"),
                       QStringLiteral("https://e.com/qr-broken")}
        << 1 << false
        << QStringLiteral("https://sho.rt/broken\nhttps://e.com/qr-broken: " QR_503 "\n") << 2;
}

void CliTest::qr_toStandardOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(bool, picture);
    QFETCH(QString, error);
    QFETCH(int, requests);
    const QStringList before =
        QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QProcess process;
    process.setProcessEnvironment(environment());
    // Run in the scratch folder, so a file named "-" would show in its listing.
    process.setWorkingDirectory(m_dir.path());
    process.start(QStringLiteral(BREVORA_PATH), arguments);
    const Run run = finish(process);
    QCOMPARE(run.err, error);
    QCOMPARE(run.status, status);
    QCOMPARE(m_server->requestCount(), requests);
    if (!picture) {
        QCOMPARE(run.bytesOut, QByteArray());
    } else {
        // The picture alone, as the service sent it.
        QCOMPARE(run.bytesOut, m_png);
        QCOMPARE(QImage::fromData(run.bytesOut, "PNG").size(), QSize(41, 41));
        // The QR request asked for the short link itself.
        QCOMPARE(m_server->requests().constLast().queryValue("text"),
                 std::optional<QByteArray>("https://sho.rt/known"));
    }
    // No file named "-" appears.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void CliTest::qr_fileNamedDash()
{
    QTemporaryDir dir;
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(dir.path());
    // "./-" names a file called "-", not standard output.
    process.start(QStringLiteral(BREVORA_PATH),
                  {QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("./-"),
                   QStringLiteral("https://e.com/known")});
    const Run run = finish(process);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    // The picture goes to a file, so the link is on standard output as usual.
    QCOMPARE(run.rawOut, QStringLiteral("https://sho.rt/known\n"));
    // A file named "-" holding the service's PNG.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("-")});
    QFile written(dir.filePath(QStringLiteral("-")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), m_png);
}

void CliTest::verify_printsOnlyVerifiedLinks_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("links");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("requests");
    // The start of the message when the link's own answer is an error.
    const QString check = QStringLiteral("Не удалось проверить, куда ведёт короткая ссылка: ");
    // Two requests per address: the shortening, then one request at the short link. The link is
    // verified only when it redirects to the address sent.
    QTest::newRow("verified") << QStringList{QStringLiteral("https://e.com/linked/ok")} << 0 << 1
                              << QString() << 2;
    // The server redirects to a fixed foreign host; no link is printed.
    QTest::newRow("elsewhere")
        << QStringList{QStringLiteral("https://e.com/linked/elsewhere")} << 1 << 0
        << QStringLiteral("https://e.com/linked/elsewhere: Короткая ссылка ведёт не на "
                          "отправленный адрес, а на https://evil.test/; ссылка не выдана.\n")
        << 2;
    // A redirect to itself is asked once, not followed.
    QTest::newRow("a loop, asked once")
        << QStringList{QStringLiteral("https://e.com/linked/loop")} << 1 << 0
        << QStringLiteral("https://e.com/linked/loop: Короткая ссылка перенаправляет сама на "
                          "себя, а не на отправленный адрес; ссылка не выдана.\n")
        << 2;
    // A page instead of a redirect is refused.
    QTest::newRow("a page")
        << QStringList{QStringLiteral("https://e.com/linked/page")} << 1 << 0
        << QStringLiteral("https://e.com/linked/page: Короткая ссылка открывает страницу "
                          "(HTTP/1.1 200 OK) вместо перенаправления на отправленный адрес; "
                          "ссылка не выдана.\n")
        << 2;
    // An error status at the link is a failed check.
    QTest::newRow("an error status")
        << QStringList{QStringLiteral("https://e.com/linked/gone")} << 1 << 0
        << QStringLiteral("https://e.com/linked/gone: ") + check +
               QStringLiteral("короткая ссылка ответила ошибкой: HTTP/1.1 404 Not Found; "
                              "ссылка не выдана.\n")
        << 2;
    // Four requests for two addresses; the good one still prints.
    QTest::newRow("one of two fails; the other still prints")
        << QStringList{QStringLiteral("https://e.com/linked/elsewhere"),
                       QStringLiteral("https://e.com/linked/ok")}
        << 1 << 1
        << QStringLiteral("https://e.com/linked/elsewhere: Короткая ссылка ведёт не на "
                          "отправленный адрес, а на https://evil.test/; ссылка не выдана.\n")
        << 4;
    // Standard output carries the picture only once the link is verified.
    QTest::newRow("--qr -, elsewhere: nothing on standard output")
        << QStringList{QStringLiteral("--qr"), QStringLiteral("-"),
                       QStringLiteral("https://e.com/linked/elsewhere")}
        << 1 << 0
        << QStringLiteral("https://e.com/linked/elsewhere: Короткая ссылка ведёт не на "
                          "отправленный адрес, а на https://evil.test/; ссылка не выдана.\n")
        << 3;
}

void CliTest::verify_printsOnlyVerifiedLinks()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(int, links);
    QFETCH(QString, error);
    QFETCH(int, requests);
    const Run run =
        brevora(QStringList{QStringLiteral("--print"), QStringLiteral("--verify")} + arguments);
    QCOMPARE(run.err, error);
    QCOMPARE(run.status, status);
    QCOMPARE(run.out.size(), links);
    for (const QString &line : run.out)
        QVERIFY2(line.contains(QStringLiteral("/s/ok?")), qPrintable(line));
    QCOMPARE(m_server->requestCount(), requests);
    // The check goes out as the same browser as the shortening.
    const QList<TestRequest> sent = m_server->requests();
    // Requests come in pairs, shortening then check, and each pair carries one User-Agent. An odd
    // last request has no partner and is not compared.
    for (qsizetype i = 1; i < sent.size(); i += 2)
        QCOMPARE(sent.at(i).header("User-Agent"), sent.at(i - 1).header("User-Agent"));
}

QProcessEnvironment CliTest::startStandIn(QProcess &standIn, const QStringList &arguments)
{
#ifdef BREVORA_STANDIN_PATH
    // --exit-after 120 is added to whatever the caller asks.
    standIn.start(QStringLiteral(BREVORA_STANDIN_PATH),
                  arguments + QStringList{QStringLiteral("--exit-after"), QStringLiteral("120")});
    QProcessEnvironment env = environment();
    // Reads lines until three of the form NAME=VALUE have come, each put into the environment over
    // environment()'s values. Other lines are skipped. Twenty seconds with nothing to read gives
    // up with an empty environment.
    for (int found = 0; found < 3;) {
        if (!standIn.canReadLine() && !standIn.waitForReadyRead(20000))
            return {};
        const QString line = QString::fromUtf8(standIn.readLine().trimmed());
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals > 0: a line starting with '=' has no name and is skipped.
        if (equals > 0) {
            env.insert(line.left(equals), line.mid(equals + 1));
            ++found;
        }
    }
    return env;
#else
    Q_UNUSED(standIn)
    Q_UNUSED(arguments)
    return {};
#endif
}

void CliTest::verify_overTheStandIn_data()
{
    QTest::addColumn<QString>("answer"); // the stand-in's --short-link-answer
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // A non-ASCII path, a query and a percent escape, so the check compares the address as sent.
    const QString address = QStringLiteral("https://example.com/статья?id=7&from=%7Ehome");
    QTest::newRow("redirect") << QStringLiteral("redirect") << 0 << QString();
    QTest::newRow("elsewhere") << QStringLiteral("elsewhere") << 1
                               << address +
                                      QStringLiteral(": Короткая ссылка ведёт не на отправленный "
                                                     "адрес, а на https://elsewhere.invalid/"
                                                     "not-yours; ссылка не выдана.\n");
    QTest::newRow("page") << QStringLiteral("page") << 1
                          << address +
                                 QStringLiteral(": Короткая ссылка открывает страницу (HTTP/1.1 "
                                                "200 OK) вместо перенаправления на "
                                                "отправленный адрес; ссылка не выдана.\n");
}

void CliTest::verify_overTheStandIn()
{
    QFETCH(QString, answer);
    QFETCH(int, status);
    QFETCH(QString, error);
    QProcess standIn;
    const QProcessEnvironment env =
        startStandIn(standIn, {QStringLiteral("--short-link-answer"), answer});
    if (env.isEmpty())
        QSKIP("the stand-in is not built here (BREVORA_BUILD_TOOLS=OFF)");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BREVORA_PATH),
                  {QStringLiteral("--print"), QStringLiteral("--verify"),
                   QStringLiteral("https://example.com/статья?id=7&from=%7Ehome")});
    const Run run = finish(process);
    QCOMPARE(run.err, error);
    QCOMPARE(run.status, status);
    // A link is printed only when the check passed.
    QCOMPARE(run.out.size(), status == 0 ? 1 : 0);
    // Stopped before its output is read, so the whole log is there.
    standIn.terminate();
    standIn.waitForFinished();
    // Shortened, then the link asked once.
    const QStringList log = QString::fromUtf8(standIn.readAllStandardOutput())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                .filter(QRegularExpression(QStringLiteral("^GET ")));
    // Only lines starting with GET: one shortening and one request at the link.
    QCOMPARE(log.size(), 2);
    QVERIFY(log.at(0).startsWith(QStringLiteral("GET /--?url=")));
    // The second GET's target, its second space-separated field, ends the printed link.
    if (status == 0)
        QVERIFY(run.out.constFirst().endsWith(log.at(1).section(QLatin1Char(' '), 1, 1)));
}

Run CliTest::onTerminal(const QStringList &arguments, const QProcessEnvironment &env,
                        unsigned short columns)
{
    Run run;
    int terminal = -1;
    int screen = -1;
    // 24 rows and the given columns; the program takes its width from the terminal.
    winsize size{24, columns, 0, 0};
    // If no pseudo-terminal opens, status stays -1.
    if (::openpty(&terminal, &screen, nullptr, nullptr, &size) != 0)
        return run;
    // Bytes as written: no line discipline turning "\n" into "\r\n".
    termios mode{};
    ::tcgetattr(screen, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(screen, TCSANOW, &mode);
    QProcess process;
    process.setProcessEnvironment(env);
    // In the child only standard output becomes the terminal. Standard error stays the pipe
    // QProcess reads.
    process.setChildProcessModifier([screen] { ::dup2(screen, STDOUT_FILENO); });
    process.start(QStringLiteral(BREVORA_PATH), arguments);
    ::close(screen);
    QByteArray drawn;
    // Reads what is ready until poll times out or a read returns nothing or fails. On Linux a
    // terminal's master side fails with EIO once the other side is closed, which also ends the
    // loop.
    const auto drain = [&](int wait) {
        pollfd ready{terminal, POLLIN, 0};
        while (::poll(&ready, 1, wait) > 0 && (ready.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0)
                break;
            drawn.append(buffer, got);
        }
    };
    // Draining while the program runs keeps the terminal's buffer from filling and blocking its
    // writes.
    while (!process.waitForFinished(20)) {
        if (process.state() == QProcess::NotRunning)
            break;
        drain(20);
    }
    // One more pass without waiting collects what was written just before the exit.
    drain(0);
    ::close(terminal);
    // The same fields finish() fills, with standard output being what was drawn.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.bytesOut = drawn;
    run.rawOut = QString::fromUtf8(drawn);
    run.out = run.rawOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

namespace {

// The drawing read back into modules, '#' dark: a space is the terminal's
// background on both halves, a full block its text colour. Empty when any
// other character, or a ragged line, appears.
QList<QByteArray> modulesOf(const QStringList &lines)
{
    QList<QByteArray> rows;
    for (const QString &line : lines) {
        // Each text row holds two module rows: the upper and lower halves of its characters.
        QByteArray upper;
        QByteArray lower;
        for (const QChar c : line) {
            switch (c.unicode()) {
            // A space is the background on both halves: two dark modules.
            case u' ':
                upper += '#', lower += '#';
                break;
            // Upper half block: light above, dark below.
            case u'▀':
                upper += '.', lower += '#';
                break;
            // Lower half block: dark above, light below.
            case u'▄':
                upper += '#', lower += '.';
                break;
            // Full block: both halves light.
            case u'█':
                upper += '.', lower += '.';
                break;
            // Any other character, an escape sequence included, means the output is not plain
            // blocks.
            default:
                return {};
            }
        }
        // Every row must be as wide as the first.
        if (!rows.isEmpty() && upper.size() != rows.constFirst().size())
            return {};
        rows << upper << lower;
    }
    return rows;
}

// The modules as a terminal shows them: `text` where a module is light (the
// block's colour), `background` where it is dark.
QImage rendered(const QList<QByteArray> &modules, QColor text, QColor background)
{
    // Six pixels to a module on each side.
    constexpr int Points = 6;
    // Width from the first row, height from the number of module rows.
    QImage image(int(modules.constFirst().size()) * Points, int(modules.size()) * Points,
                 QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y,
                                modules.at(y / Points).at(x / Points) == '#' ? background : text);
    return image;
}

// Saves the image, runs zbarimg on it and returns what it printed, trimmed. --raw prints only the
// decoded data and -q drops the summary. A failure returns a marker in angle brackets that no link
// equals, so the comparison fails with the marker shown.
QByteArray scanned(const QImage &image, const QString &path, const QStringList &options = {})
{
    if (!image.save(path, "PNG"))
        return "<cannot save>";
    QProcess zbarimg;
    zbarimg.start(QStringLiteral("zbarimg"),
                  options + QStringList{QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbarimg.waitForFinished(20000))
        return "<zbarimg did not run (Debian package zbar-tools)>";
    return zbarimg.readAllStandardOutput().trimmed();
}

} // namespace

// A phone at the screen reads the link: the drawing, read back and shown as
// a dark theme and a light one shows it, scans to the link said on standard
// error; a pipe still gets the PNG as the service sent it.
void CliTest::terminal_drawsACodeThatScans()
{
    QProcess standIn;
    const QProcessEnvironment env = startStandIn(standIn, {});
    const auto stop = qScopeGuard([&standIn] {
        standIn.terminate();
        standIn.waitForFinished();
    });
    if (env.isEmpty())
        QSKIP("the stand-in is not built here (BREVORA_BUILD_TOOLS=OFF)");
    // --verify too, so the link is one the program checked before drawing.
    const QStringList arguments{QStringLiteral("--print"), QStringLiteral("--verify"),
                                QStringLiteral("--qr"), QStringLiteral("-"),
                                QStringLiteral("https://example.com/a?b=1")};
    const Run run = onTerminal(arguments, env);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.startsWith(QStringLiteral("https://127.0.0.1:")), qPrintable(run.err));
    const QByteArray link = run.err.trimmed().toUtf8();
    // No PNG signature: a terminal gets a drawing, not the picture's bytes.
    QVERIFY2(!run.bytesOut.startsWith("\x89PNG"), "a PNG on a terminal");
    QVERIFY(run.rawOut.endsWith(QLatin1Char('\n')));

    // Empty when anything other than the four block characters was drawn.
    const QList<QByteArray> modules = modulesOf(run.out);
    QVERIFY2(!modules.isEmpty(), qPrintable(run.rawOut));
    // At least two modules of filled quiet zone on every side (an odd code
    // has a third row below).
    const qsizetype side = modules.constFirst().size();
    // Square, or one row longer when the last text line's lower half adds a row.
    QVERIFY(modules.size() == side || modules.size() == side + 1);
    // For i = 0 and 1: the first two and last two rows are light, and so are the first two and
    // last two columns.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(modules.at(i), QByteArray(side, '.'));
        QCOMPARE(modules.at(modules.size() - 1 - i), QByteArray(side, '.'));
        for (const QByteArray &row : modules)
            QVERIFY(row.at(i) == '.' && row.at(side - 1 - i) == '.');
    }
    // The finder's corner: dark, where the quiet zone ends.
    QCOMPARE(modules.at(2).at(2), '#');

    // A folder for the images zbarimg reads.
    QTemporaryDir dir;
    // A dark theme: light text on a dark background shows the code as printed.
    QCOMPARE(scanned(rendered(modules, Qt::white, QColor(30, 30, 30)),
                     dir.filePath(QStringLiteral("dark.png"))),
             link);
    // A light theme shows it inverted, light on dark, as phones read too.
    const QImage light = rendered(modules, QColor(30, 30, 30), Qt::white);
    // Plain zbarimg finds nothing in the inverted drawing.
    QCOMPARE(scanned(light, dir.filePath(QStringLiteral("light.png"))), QByteArray());
    // -Stest-inverted makes zbarimg also try the image inverted, and then it finds the link.
    QCOMPARE(scanned(light, dir.filePath(QStringLiteral("light.png")),
                     {QStringLiteral("-Stest-inverted")}),
             link);

    // Through a pipe: the PNG itself, which scans to the link too.
    QProcess piped;
    // The same arguments and environment, standard output a pipe this time.
    piped.setProcessEnvironment(env);
    piped.start(QStringLiteral(BREVORA_PATH), arguments);
    const Run pipe = finish(piped);
    QCOMPARE(pipe.status, 0);
    // Through a pipe, output starts with the full PNG signature.
    QVERIFY(pipe.bytesOut.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(
        scanned(QImage::fromData(pipe.bytesOut, "PNG"), dir.filePath(QStringLiteral("piped.png"))),
        pipe.err.trimmed().toUtf8());
}

// A picture that is no QR code is said in words, and nothing is drawn.
void CliTest::terminal_refusesAPictureThatIsNoCode()
{
    // m_png is not a QR code: the program finds no finder patterns, refuses to draw and still says
    // the link first.
    const Run run = onTerminal({QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("-"),
                                QStringLiteral("https://e.com/known")},
                               environment());
    // Exit 1 and nothing drawn on the terminal.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.bytesOut, QByteArray());
    QCOMPARE(run.err,
             QStringLiteral("https://sho.rt/known\nhttps://e.com/known: Картинку QR-кода нельзя "
                            "нарисовать в терминале: это не чистый QR-код (не найдены угловые "
                            "метки); чтобы получить её как есть, направьте вывод в файл.\n"));
}

// The drawing fits the width the terminal itself gives, or nothing is drawn
// and one line says how many columns it needs; COLUMNS, a shell's own
// variable, counts for nothing.
void CliTest::terminal_drawsOnlyWhatFits()
{
    QProcess standIn;
    QProcessEnvironment env = startStandIn(standIn, {});
    const auto stop = qScopeGuard([&standIn] {
        standIn.terminate();
        standIn.waitForFinished();
    });
    if (env.isEmpty())
        QSKIP("the stand-in is not built here (BREVORA_BUILD_TOOLS=OFF)");
    // COLUMNS set far wider than any terminal here, to show it is not used.
    env.insert(QStringLiteral("COLUMNS"), QStringLiteral("500"));
    const QStringList arguments{QStringLiteral("-p"), QStringLiteral("--qr"), QStringLiteral("-"),
                                QStringLiteral("https://example.com/a")};
    // At 200 columns the code fits; its first line's length is the width it needs.
    const Run wide = onTerminal(arguments, env, 200);
    QCOMPARE(wide.status, 0);
    QVERIFY(!wide.out.isEmpty());
    // Characters per line, which the terminal shows as that many columns.
    const auto width = static_cast<unsigned short>(wide.out.constFirst().size());

    // Exactly that width, one column less, and 20.
    for (const unsigned short columns :
         {width, static_cast<unsigned short>(width - 1), static_cast<unsigned short>(20)}) {
        const Run run = onTerminal(arguments, env, columns);
        // The first line of standard error is the link.
        const QString link = run.err.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(link.startsWith(QStringLiteral("https://127.0.0.1:")), qPrintable(run.err));
        // At exactly the width, the code draws as at 200 columns.
        if (columns == width) {
            QCOMPARE(run.status, 0);
            QCOMPARE(run.out.size(), wide.out.size());
            QCOMPARE(run.err, link + QLatin1Char('\n'));
            continue;
        }
        // Narrower: exit 1, nothing drawn, and one line saying both widths.
        QCOMPARE(run.status, 1);
        QCOMPARE(run.bytesOut, QByteArray());
        // The numbers as said; their Russian forms are failureText's rows.
        const QRegularExpressionMatch said =
            QRegularExpression(
                QStringLiteral("^https://example.com/a: QR-код не помещается в терминале: ему "
                               "нужна ширина в (\\d+) столб[а-я]+, а в строке терминала "
                               "(\\d+) столб[а-я]+; расширьте окно терминала или направьте "
                               "вывод в файл\\.\n$"))
                .match(run.err.mid(link.size() + 1));
        // The rest of standard error after the link's line is the whole message.
        QVERIFY2(said.hasMatch(), qPrintable(run.err));
        // The width it asks for is the one the wide run used.
        QCOMPARE(said.captured(1).toInt(), int(width));
        // The width it names is the terminal's, not COLUMNS.
        QCOMPARE(said.captured(2).toInt(), int(columns));
    }
}

// Runs --help and collects every option (one or two dashes, then a letter) and every BREVORA_
// variable. A name directly after a word character or hyphen is not collected.
QSet<QString> CliTest::namesInHelp()
{
    const QString help = QString::fromUtf8(brevora({QStringLiteral("--help")}).bytesOut);
    QRegularExpressionMatchIterator names =
        QRegularExpression(QStringLiteral("(?<![\\w-])(--?[A-Za-z][\\w-]*|BREVORA_\\w+)"))
            .globalMatch(help);
    QSet<QString> seen;
    while (names.hasNext())
        seen.insert(names.next().captured(1));
    return seen;
}

bool CliTest::namesWord(const QString &text, const QString &name)
{
    return QRegularExpression(QStringLiteral("(?<![\\w-])") + QRegularExpression::escape(name) +
                              QStringLiteral("(?![\\w-])"))
        .match(text)
        .hasMatch();
}

void CliTest::manualPages_matchTheCommandLine_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("English") << QStringLiteral(BREVORA_MAN_DIR "/brevora.1");
    QTest::newRow("Russian") << QStringLiteral(BREVORA_MAN_DIR "/brevora.ru.1");
}

void CliTest::manualPages_matchTheCommandLine()
{
    QFETCH(QString, page);
    // The page as a reader sees it, on one line with single spaces, every
    // kind of hyphen plain.
    QProcess groff;
    // -man reads the man macros and -k runs the input through preconv. -Tutf8 writes UTF-8 text.
    // -rLL=2000n sets a line length far beyond any sentence, and -P-cbou asks grotty for text
    // without bold or underlining.
    groff.start(QStringLiteral("groff"),
                {QStringLiteral("-man"), QStringLiteral("-k"), QStringLiteral("-Tutf8"),
                 QStringLiteral("-rLL=2000n"), QStringLiteral("-P-cbou"), page});
    QVERIFY2(groff.waitForFinished(30000), "groff (Debian package groff-base) did not run");
    QCOMPARE(groff.exitCode(), 0);
    QString text = QString::fromUtf8(groff.readAllStandardOutput());
    // Typographic hyphens, minus signs and quotes groff may print become their ASCII forms, so
    // names and messages compare plainly.
    text.replace(QChar(0x2010), QLatin1Char('-')).replace(QChar(0x2212), QLatin1Char('-'));
    text.replace(QChar(0x2018), QLatin1Char('\'')).replace(QChar(0x2019), QLatin1Char('\''));
    text.replace(QChar(0x201C), QLatin1Char('"')).replace(QChar(0x201D), QLatin1Char('"'));
    // Every run of white space, line breaks included, becomes one space, so a message broken
    // across lines still matches.
    text = text.simplified();

    // Every option and variable that --help names.
    const QSet<QString> seen = namesInHelp();
    // Both a short option and a long one must have been found, or the help test found too little.
    QVERIFY(seen.contains(QStringLiteral("-V")) && seen.contains(QStringLiteral("--qr")));
    // Each name must stand in the page as a whole word.
    for (const QString &name : seen)
        QVERIFY2(namesWord(text, name), qPrintable(name));
    // "--" on its own, with spaces around it.
    QVERIFY2(text.contains(QStringLiteral(" -- ")), "the end of the options, --");

    // Every usage error and the no-display message, their variable parts as
    // the page names them.
    QStringList messages{NoDisplay};
    // Every usage error's message, its variable parts still bracketed.
    for (const UsageError &usage : usageErrors())
        messages << usage.message;
    for (const QString &message : std::as_const(messages)) {
        // The bracketed parts split the message. The fixed parts are escaped and joined by 1 to 30
        // characters of anything, so the page may name a variable part in its own words.
        QStringList parts = message.split(QRegularExpression(QStringLiteral("\\[[^]]*\\]")));
        for (QString &part : parts)
            part = QRegularExpression::escape(part);
        const QString pattern = parts.join(QStringLiteral(".{1,30}?"));
        // The fixed parts must appear in order with short gaps between them.
        QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(message));
    }
}

// The page the window's site link opens by default tells the command line
// too: every option --help names must stand in it.
void CliTest::aboutPage_namesEveryOption()
{
    QFile file(QStringLiteral(BREVORA_ABOUT_PAGE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    // Tags go, then the three entities come back, &amp; last, so &amp;lt; is not read as "<".
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // Options only; variables need not appear on the page.
    for (const QString &name : namesInHelp())
        if (name.startsWith(QLatin1Char('-')))
            QVERIFY2(namesWord(text, name), qPrintable(name));
}

void CliTest::noDisplay_oneLineAndExitOne_data()
{
    QTest::addColumn<QString>("script"); // display variables are unset before it
    QTest::newRow("no display at all") << QStringLiteral("\"$B\"");
    QTest::newRow("no display, an address") << QStringLiteral("\"$B\" https://e.com/a");
    // A display number nothing listens on.
    QTest::newRow("a dead X display") << QStringLiteral("DISPLAY=:9999 \"$B\" https://e.com/a");
    // The Wayland platform asked for, with no socket to reach.
    QTest::newRow("Wayland asked for, none there")
        << QStringLiteral("QT_QPA_PLATFORM=wayland \"$B\"");
}

void CliTest::noDisplay_oneLineAndExitOne()
{
    QFETCH(QString, script);
    // shell() starts from environment(), which has removed every display variable.
    const Run run = shell(script);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, QStringLiteral("brevora: ") + NoDisplay + QLatin1Char('\n'));
    // No request: giving up on the display comes before any shortening.
    QCOMPARE(m_server->requestCount(), 0);
}

// A display server that takes the connection and never answers: Qt would
// wait for it forever. The program gives up after a few seconds; the guard
// here only tells a hang from an end.
void CliTest::silentDisplay_oneLineAndExitOne_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("arguments");
    const QStringList address{QStringLiteral("https://e.com/a")};
    QTest::newRow("stopped Xvfb") << int(SilentDisplay::StoppedXvfb) << QStringList();
    QTest::newRow("stopped Xvfb, an address") << int(SilentDisplay::StoppedXvfb) << address;
    QTest::newRow("silent TCP display") << int(SilentDisplay::Tcp) << QStringList();
    QTest::newRow("silent unix display socket") << int(SilentDisplay::UnixSocket) << QStringList();
    QTest::newRow("silent Wayland socket") << int(SilentDisplay::Wayland) << QStringList();
    QTest::newRow("silent Wayland socket, an address") << int(SilentDisplay::Wayland) << address;
}

void CliTest::silentDisplay_oneLineAndExitOne()
{
    QFETCH(int, kind);
    QFETCH(QStringList, arguments);
    SilentDisplay display;
    // The display starts listening before the program is started.
    const QString error = display.start(SilentDisplay::Kind(kind), m_dir.path());
    // A missing Xvfb skips the row; any other error fails it.
    if (error == SilentDisplay::NoXvfb)
        QSKIP("Xvfb is not installed");
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QProcess process;
    QProcessEnvironment env = environment();
    // The display's variables are added on top of environment(), which removed the caller's own.
    for (const auto &[name, value] : display.environment())
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(BREVORA_PATH), arguments);
    // A program still running after 20 s is killed, and the test fails as a hang instead of
    // waiting forever.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        QFAIL("still waiting for the display after 20 s");
    }
    // It exited by itself; it was not killed.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QStringLiteral("brevora: ") + NoDisplay + QLatin1Char('\n'));
    // No request: shortening waits until a window exists.
    QCOMPARE(m_server->requestCount(), 0);
}

// Only a QCoreApplication here: the window runs in the program under test. QImage reads and saves
// without a display.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
