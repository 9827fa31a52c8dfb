#include "commandline.h"

#include "errorbox.h"
#include "failure.h"
#include "savefile.h"
#include "shortener.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>
#include <optional>

namespace cli {
namespace {

const QString Stdin = QStringLiteral("-");

void writeLine(FILE *stream, const QString &line)
{
    // Each line as it is known, so a pipe sees progress.
    print(stream, line + QLatin1Char('\n'));
}

// One address after another, from the command line or standard input.
class PrintRun final : public QObject
{
public:
    PrintRun(const Options &options, const ServiceConfiguration &services)
        : m_shortener(services)
        , m_addresses(options.addresses)
        , m_qrFile(options.qrFile)
    {
        if (m_addresses == QStringList{Stdin}) {
            m_addresses.clear();
            m_stdin = std::make_unique<QFile>();
            if (!m_stdin->open(stdin, QIODevice::ReadOnly))
                m_stdin.reset();
        }
        connect(&m_shortener, &Shortener::linkReady, this,
                [](const QString &link) { writeLine(stdout, link); });
        connect(&m_shortener, &Shortener::pictureReady, this,
                [this](const QImage &, const QByteArray &png) { save(png); });
        connect(&m_shortener, &Shortener::failed, this, &PrintRun::report);
        connect(&m_shortener, &Shortener::finished, this, &PrintRun::next, Qt::QueuedConnection);
    }

    void next()
    {
        const std::optional<QString> address = nextAddress();
        if (!address) {
            QCoreApplication::exit(m_failed ? 1 : 0);
            return;
        }
        m_current = *address;
        m_shortener.start(m_current, m_qrFile.isEmpty() ? Shortener::Steps::LinkOnly
                                                        : Shortener::Steps::LinkAndPicture);
    }

private:
    std::optional<QString> nextAddress()
    {
        if (!m_stdin)
            return m_addresses.isEmpty() ? std::nullopt
                                         : std::optional<QString>(m_addresses.takeFirst());
        while (!m_stdin->atEnd()) {
            QByteArray line = m_stdin->readLine();
            if (line.endsWith('\n'))
                line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
            const QString address = QString::fromUtf8(line);
            if (!address.trimmed().isEmpty())
                return address;
        }
        return std::nullopt;
    }

    void save(const QByteArray &png)
    {
        if (const Failure failure = writeFileAtomically(m_qrFile, png); failure.isFailure())
            report(failure);
    }

    void report(const Failure &failure)
    {
        m_failed = true;
        writeLine(stderr, printable(m_current) + QStringLiteral(": ") +
                              errorBoxText({failureText(failure)}));
    }

    Shortener m_shortener;
    QStringList m_addresses;
    std::unique_ptr<QFile> m_stdin;
    QString m_qrFile;
    QString m_current;
    bool m_failed = false;
};

} // namespace

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString printable(const QString &address)
{
    if (address.isEmpty())
        return QStringLiteral("\"\"");
    QString text;
    for (const QChar c : address) {
        if (c == QLatin1Char('\n'))
            text += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            text += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            text += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

Options parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption print({QStringLiteral("p"), QStringLiteral("print")}, QString());
    const QCommandLineOption qr(QStringLiteral("qr"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    parser.addOptions({print, qr, help, version});

    Options options;
    const auto usage = [&](const QString &error) {
        options.mode = Options::Mode::UsageError;
        options.error = error;
        return options;
    };
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString name = parser.unknownOptionNames().constFirst();
            return usage(QStringLiteral("неизвестный параметр ") +
                         (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
        }
        return usage(QStringLiteral("после --qr нужно имя файла"));
    }
    if (parser.isSet(help)) {
        options.mode = Options::Mode::Help;
        return options;
    }
    if (parser.isSet(version)) {
        options.mode = Options::Mode::Version;
        return options;
    }
    options.addresses = parser.positionalArguments();
    options.qrFile = parser.value(qr);
    if (parser.isSet(qr) && options.qrFile.isEmpty())
        return usage(QStringLiteral("после --qr нужно имя файла"));

    if (!parser.isSet(print)) {
        if (parser.isSet(qr))
            return usage(QStringLiteral("--qr работает только вместе с --print"));
        if (options.addresses.size() > 1)
            return usage(QStringLiteral("окну можно передать только один адрес; для нескольких "
                                        "есть brevora --print"));
        options.mode =
            options.addresses.isEmpty() ? Options::Mode::Window : Options::Mode::WindowWithAddress;
        return options;
    }
    if (options.addresses.isEmpty())
        return usage(QStringLiteral("--print ждёт адрес (или \"-\", чтобы читать адреса со "
                                    "стандартного ввода)"));
    if (options.addresses.contains(Stdin) && options.addresses.size() > 1)
        return usage(QStringLiteral("\"-\" читает адреса со стандартного ввода и стоит один"));
    if (!options.qrFile.isEmpty() &&
        (options.addresses.size() > 1 || options.addresses.constFirst() == Stdin))
        return usage(QStringLiteral("--qr работает ровно с одним адресом"));
    options.mode = Options::Mode::Print;
    return options;
}

QString helpText()
{
    return QStringLiteral(
        "Использование: brevora [URL]\n"
        "               brevora --print [--qr ФАЙЛ] URL...\n"
        "               brevora --print -\n"
        "\n"
        "Сокращает длинный веб-адрес и показывает QR-код короткой ссылки.\n"
        "Без параметров открывает окно; с одним адресом открывает окно и сразу\n"
        "сокращает его.\n"
        "\n"
        "Параметры:\n"
        "  -p, --print    без окна и без дисплея: для каждого адреса по порядку\n"
        "                 напечатать короткую ссылку отдельной строкой; адрес \"-\"\n"
        "                 значит читать адреса со стандартного ввода, по одному\n"
        "                 в строке (пустые строки пропускаются)\n"
        "  --qr <ФАЙЛ>    с --print и одним адресом: записать картинку QR-кода\n"
        "                 (PNG, как её прислал сервис) в ФАЙЛ\n"
        "  -h, --help     показать эту справку\n"
        "  -v, --version  показать версию\n"
        "\n"
        "Переменные окружения: BREVORA_SHORTENER_URL, BREVORA_QR_URL (базовые\n"
        "адреса сервисов), BREVORA_EXTRA_CA_CERTS (файл PEM с дополнительными\n"
        "центрами сертификации).\n"
        "\n"
        "Код возврата: 0 - все адреса сокращены, 1 - хотя бы один не удалось\n"
        "сократить (причина в стандартном потоке ошибок), 2 - неверный вызов.\n");
}

int runPrint(const Options &options, const ServiceConfiguration &services)
{
    PrintRun run(options, services);
    QMetaObject::invokeMethod(&run, &PrintRun::next, Qt::QueuedConnection);
    return QCoreApplication::exec();
}

} // namespace cli
