// brevora-standin: loopback stand-in for the shortening and QR services.

#include "certgen.h"
#include "standin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

// The write end is used by the signal handler and the read end by the event loop; both ends are
// non-blocking and close on exec.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // The handler only calls write(). Because the pipe is non-blocking, a full pipe drops the byte
    // instead of blocking inside the handler.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM/SIGINT become a byte on a pipe that the event loop watches.
bool installSignalHandlers()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted, instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    // A reader that went away (`| head -n3`) must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Exits with status 2 without unwinding the stack, so local destructors in main do not run.
[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "brevora-standin: %s\n", qPrintable(message));
    std::exit(2);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        die(path + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // A short write counts as a failure just like a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        die(path + QStringLiteral(": ") + file.errorString());
}

// Returns 0 when the option is absent. For --exit-after, whose minimum is 1, this 0 therefore
// means the option was not given.
int parseInt(const QCommandLineParser &parser, const QString &name, int min, int max)
{
    if (!parser.isSet(name))
        return 0;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < min || value > max)
        die(QStringLiteral("--%1 wants a number from %2 to %3").arg(name).arg(min).arg(max));
    return value;
}

// What may stand between "https://" and a link's code: a host name and an
// optional port, nothing that would move the code elsewhere in the link.
QByteArray linkHost(const QCommandLineParser &parser)
{
    const QString value = parser.value(QStringLiteral("link-host"));
    // Allows dot-separated labels of letters and digits, with hyphens only inside a label, and an
    // optional ':' followed by 1 to 5 digits. "example.org:8443" passes, while "a/b", "user@host"
    // and "-x.org" fail.
    static const QRegularExpression hostAndPort(QStringLiteral(
        R"(^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*)"
        R"((:[0-9]{1,5})?$)"));
    if (!hostAndPort.match(value).hasMatch())
        die(QStringLiteral("--link-host wants a host name, optionally with :PORT, such as "
                           "clck.ru; got \"%1\"")
                .arg(value));
    // The pattern admits only ASCII, so the Latin-1 conversion loses nothing.
    return value.toLatin1();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brevora-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loopback stand-in for the link-shortening and QR services."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
         QStringLiteral("N")},
        {QStringLiteral("http"), QStringLiteral("Serve plain HTTP instead of HTTPS.")},
        {QStringLiteral("cert"), QStringLiteral("PEM certificate (chain) to serve."),
         QStringLiteral("FILE")},
        {QStringLiteral("key"), QStringLiteral("PEM private key for --cert."),
         QStringLiteral("FILE")},
        {QStringLiteral("ca-out"),
         QStringLiteral("Where to write the generated authority (default: a temporary dir)."),
         QStringLiteral("FILE")},
        {QStringLiteral("fail-shorten"),
         QStringLiteral("Answer every shortening request with this status."),
         QStringLiteral("STATUS")},
        {QStringLiteral("fail-qr"), QStringLiteral("Answer every QR request with this status."),
         QStringLiteral("STATUS")},
        {QStringLiteral("link-host"),
         QStringLiteral("Hand out short links as https://HOST/code (the codes still work "
                        "here)."),
         QStringLiteral("HOST")},
        {QStringLiteral("short-link-answer"),
         QStringLiteral("Answer a short link with a 301 to its address (redirect, the "
                        "default), a 301 to another one (elsewhere) or a page (page)."),
         QStringLiteral("HOW")},
        {QStringLiteral("exit-after"), QStringLiteral("Exit after this many seconds."),
         QStringLiteral("SECONDS")},
    });
    // Handles --help and rejects unknown options, exiting in both cases before any setup below.
    parser.process(app);

    if (!installSignalHandlers())
        die(QStringLiteral("cannot install signal handlers"));
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        // Reads every queued byte so that several signals lead to one quit and the notifier does
        // not fire again.
        while (::read(g_signalPipe[0], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });

    StandIn::Options options;
    // HTTPS is the default, and --http turns it off.
    options.tls = !parser.isSet(QStringLiteral("http"));
    // Statuses outside 200 to 599 end the program with status 2.
    options.failShorten = parseInt(parser, QStringLiteral("fail-shorten"), 200, 599);
    options.failQr = parseInt(parser, QStringLiteral("fail-qr"), 200, 599);
    if (parser.isSet(QStringLiteral("link-host")))
        options.linkHost = linkHost(parser);
    if (parser.isSet(QStringLiteral("short-link-answer"))) {
        const QString how = parser.value(QStringLiteral("short-link-answer"));
        using LinkAnswer = StandIn::Options::LinkAnswer;
        if (how == QLatin1String("redirect"))
            options.linkAnswer = LinkAnswer::Redirect;
        else if (how == QLatin1String("elsewhere"))
            options.linkAnswer = LinkAnswer::Elsewhere;
        else if (how == QLatin1String("page"))
            options.linkAnswer = LinkAnswer::Page;
        else
            die(QStringLiteral("--short-link-answer wants redirect, elsewhere or page"));
    }
    const int port = parseInt(parser, QStringLiteral("port"), 0, 65535);
    const int exitAfter = parseInt(parser, QStringLiteral("exit-after"), 1, 7 * 86400);

    // Set only when a temporary directory is used. Its destructor removes the directory when main
    // returns, but not after die(), which calls std::exit.
    std::optional<QTemporaryDir> caDir; // removed again on a clean exit
    QString caPath;
    if (options.tls) {
        QList<QSslCertificate> chain;
        QSslKey key;
        const bool haveCert = parser.isSet(QStringLiteral("cert"));
        // One of --cert and --key without the other is an error.
        if (haveCert != parser.isSet(QStringLiteral("key")))
            die(QStringLiteral("--cert and --key go together"));
        if (haveCert) {
            chain = QSslCertificate::fromData(readFile(parser.value(QStringLiteral("cert"))));
            const QByteArray keyPem = readFile(parser.value(QStringLiteral("key")));
            // QSslKey needs the algorithm up front, so EC is tried first and RSA after it.
            key = QSslKey(keyPem, QSsl::Ec);
            if (key.isNull())
                key = QSslKey(keyPem, QSsl::Rsa);
            if (chain.isEmpty() || key.isNull())
                die(QStringLiteral("cannot load --cert/--key"));
        } else {
            certgen::Identity authority, leaf;
            try {
                authority = certgen::makeAuthority(QStringLiteral("Brevora stand-in authority"));
                leaf = certgen::makeLeaf(
                    authority, {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
            } catch (const std::exception &e) {
                die(QString::fromLocal8Bit(e.what()));
            }
            chain = QSslCertificate::fromData(leaf.certPem);
            key = QSslKey(leaf.keyPem, QSsl::Ec);
            if (parser.isSet(QStringLiteral("ca-out"))) {
                caPath = parser.value(QStringLiteral("ca-out"));
            } else {
                caDir.emplace(QDir::tempPath() + QStringLiteral("/brevora-standin-XXXXXX"));
                if (!caDir->isValid())
                    die(QStringLiteral("cannot make a temporary directory"));
                caPath = caDir->filePath(QStringLiteral("ca.pem"));
            }
            // Only the authority's certificate is written; its private key stays in memory.
            writeFile(caPath, authority.certPem);
            // Made absolute so that the printed path still works from another working directory.
            caPath = QFileInfo(caPath).absoluteFilePath();
        }
        options.ssl = QSslConfiguration::defaultConfiguration();
        options.ssl.setLocalCertificateChain(chain);
        options.ssl.setPrivateKey(key);
        // No client certificate is requested.
        options.ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        // Only HTTP/1.1 is offered through ALPN.
        options.ssl.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    }

    StandIn server(options);
    // Listens only on the IPv4 loopback address; port 0 lets the system choose a free port.
    if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
        die(QStringLiteral("cannot listen: ") + server.errorString());

    const QByteArray base = server.baseUrl();
    emitLine("BREVORA_SHORTENER_URL=" + base);
    emitLine("BREVORA_QR_URL=" + base);
    // caPath is empty when --http or --cert is given, so this line is printed only for a generated
    // authority.
    if (!caPath.isEmpty())
        emitLine("BREVORA_EXTRA_CA_CERTS=" + caPath.toLocal8Bit());

    if (exitAfter > 0) {
        // Quits through the event loop, so main returns normally and the temporary directory is
        // removed.
        QTimer::singleShot(std::chrono::seconds(exitAfter), &app, [] {
            std::fprintf(stderr, "brevora-standin: --exit-after reached\n");
            QCoreApplication::quit();
        });
    }
    return app.exec();
}
