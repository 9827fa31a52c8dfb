/*
 * Turns the program's arguments into Options in a single pass: each word is either an address or
 * an option, and the options only set local flags. After the loop the flags are resolved in order:
 * help, then version, then the window, then print. Each rule about which options go together is
 * checked only at that point. The first problem found ends parsing at once through usage, which
 * returns Options in UsageError mode with a one-line message. helpText returns the usage text that
 * goes with these rules.
 */
#include "options.h"

#include "addresstext.h"

#include <optional>

namespace cli {
namespace {

// The word that means standard input. As an address it stands for "read addresses from standard
// input"; as the --qr value it stands for standard output.
const QByteArray Stdin = QByteArrayLiteral("-");

} // namespace

// True only when the whole address list is exactly the single "-". After parse succeeds in Print
// mode, "-" can only appear alone.
bool Options::readsStandardInput() const
{
    return addresses == QList<QByteArray>{Stdin};
}

Options parse(const QList<QByteArray> &arguments)
{
    Options options;
    // Returns a copy of options, so each error path can simply `return usage(...)`. Addresses
    // gathered before the error stay in that copy.
    const auto usage = [&options](const QString &error) {
        options.mode = Options::Mode::UsageError;
        options.error = error;
        return options;
    };
    const QString qrNeedsFile = QStringLiteral("после --qr нужно имя файла");
    bool print = false;
    bool verify = false;
    bool help = false;
    bool version = false;
    // Empty until --qr is seen, so a second --qr can be told apart from the first. A present but
    // empty value is refused further down.
    std::optional<QByteArray> qr;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        // Addresses are the words after "--", a bare "-", and any word that does not start with
        // '-', including an empty argument. Each is kept byte for byte.
        if (optionsEnded || argument == Stdin || !argument.startsWith('-')) {
            options.addresses.append(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument.startsWith("--")) {
            const qsizetype equals = argument.indexOf('=');
            // The option's name is the text between "--" and the first '=', if there is one. For
            // "--qr=a.png", equals is 4, so the name is mid(2, 2), which is "qr".
            const QByteArray name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            const QString shown = QStringLiteral("--") + printable(name);
            if (name == "qr") {
                if (qr)
                    return usage(QStringLiteral("--qr указан дважды"));
                // In the spaced form, the next word is taken as the value whatever it looks like.
                // That is how "--qr -" and a file name starting with '-' reach it.
                if (equals >= 0)
                    qr = argument.mid(equals + 1);
                else if (i + 1 < arguments.size())
                    qr = arguments.at(++i);
                else
                    return usage(qrNeedsFile);
                // Both "--qr=" and an empty next word give the same message as a missing value.
                if (qr->isEmpty())
                    return usage(qrNeedsFile);
            } else if (name == "print" || name == "verify" || name == "help" || name == "version") {
                // These four options are plain switches, so any "=value", even an empty one, is an
                // error. The message shows the whole word.
                if (equals >= 0)
                    return usage(shown + QStringLiteral(" не принимает значения, а дано: ") +
                                 printable(argument));
                (name == "print"    ? print
                 : name == "verify" ? verify
                 : name == "help"   ? help
                                    : version) = true;
            } else {
                return usage(QStringLiteral("неизвестный параметр ") + shown);
            }
        } else {
            // Short options, several in one word as "-ph".
            for (qsizetype k = 1; k < argument.size(); ++k) {
                // A printable ASCII letter that is not known is named on its own, and the whole
                // word is added when the letter was not the first, as in "-px". Any other byte is
                // shown only through printable(argument), so no raw control or non-ASCII byte
                // reaches the message.
                const char c = argument.at(k);
                if (c == 'p')
                    print = true;
                else if (c == 'h')
                    help = true;
                else if (c == 'V')
                    version = true;
                else if (uchar(c) > ' ' && uchar(c) < 0x7F)
                    return usage(
                        QStringLiteral("неизвестный параметр -") + QLatin1Char(c) +
                        (k > 1 ? QStringLiteral(" (в ") + printable(argument) + QLatin1Char(')')
                               : QString()));
                else
                    return usage(QStringLiteral("неизвестный параметр ") + printable(argument));
            }
        }
    }
    // Copied before the mode is chosen, so --verify is kept in every mode, even Help and Version.
    options.verify = verify;
    // Help wins over version, and both win over every combination check below. For example,
    // "--help --qr x" gives Help. Errors found inside the loop still come first.
    if (help) {
        options.mode = Options::Mode::Help;
        return options;
    }
    if (version) {
        options.mode = Options::Mode::Version;
        return options;
    }
    // The file name must be exact UTF-8, because it becomes a QString. Only the bare "-" switches
    // the picture to standard output.
    if (qr) {
        const std::optional<QString> name = exactText(*qr);
        if (!name)
            return usage(QStringLiteral("имя файла после --qr не в кодировке UTF-8: ") +
                         printable(*qr));
        // Only "-" itself is standard output; "./-" is a file called "-".
        if (*qr == Stdin)
            options.qrToStandardOutput = true;
        else
            options.qrFile = *name;
    }

    // Without --print, a bare "-" counts as an ordinary single address, so it opens the window in
    // WindowWithAddress mode.
    if (!print) {
        if (qr)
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
    // "-" has to be the only address, because standard input supplies the whole list.
    if (options.addresses.contains(Stdin) && options.addresses.size() > 1)
        return usage(QStringLiteral("\"-\" читает адреса со стандартного ввода и стоит один"));
    // The picture needs exactly one address given on the command line; standard input, even with
    // one line, does not count.
    if (qr && (options.addresses.size() > 1 || options.addresses.constFirst() == Stdin))
        return usage(QStringLiteral("--qr работает ровно с одним адресом"));
    options.mode = Options::Mode::Print;
    return options;
}

QString helpText()
{
    // This text must match the checks in parse and the exit statuses of runPrint: 0 when all
    // addresses are shortened, 1 when any fail, 2 for a wrong call.
    return QStringLiteral(
        "Использование: brevora [--verify] [URL]\n"
        "               brevora --print [--verify] [--qr ФАЙЛ] URL...\n"
        "               brevora --print [--verify] -\n"
        "               brevora --help | --version\n"
        "\n"
        "Сокращает длинный веб-адрес и показывает QR-код короткой ссылки.\n"
        "Без параметров открывает окно; с одним адресом URL открывает окно и сразу\n"
        "сокращает его. Окну нужен графический сеанс; без него работает только\n"
        "--print.\n"
        "\n"
        "Параметры:\n"
        "  -p, --print    без окна и без дисплея: для каждого адреса URL по порядку\n"
        "                 напечатать короткую ссылку отдельной строкой; URL \"-\"\n"
        "                 значит читать адреса со стандартного ввода, по одному\n"
        "                 в строке, и на каждую строку печатать одну: ссылку или\n"
        "                 пустую, если строка пуста или адрес не сокращён\n"
        "  --qr ФАЙЛ,     с --print и одним адресом URL: записать картинку QR-кода\n"
        "  --qr=ФАЙЛ      (PNG, как её прислал сервис) в ФАЙЛ; заменяется только\n"
        "                 обычный файл, не канал, не устройство и не папка.\n"
        "                 ФАЙЛ \"-\" — стандартный вывод: в нём тогда только\n"
        "                 картинка, а короткая ссылка — в потоке ошибок; файл\n"
        "                 с именем \"-\" — это ./-; если стандартный вывод —\n"
        "                 терминал, QR-код рисуется в нём символами, чтобы его\n"
        "                 можно было снять телефоном (если он шире терминала,\n"
        "                 ничего не рисуется, и сказано, сколько нужно столбцов)\n"
        "  --verify       проверять каждую короткую ссылку: ещё один запрос GET\n"
        "                 к самой ссылке, без перехода по перенаправлению, с тем же\n"
        "                 браузером и cookie; ссылка выдаётся, только если она\n"
        "                 перенаправляет (301, 302, 303, 307, 308) ровно на\n"
        "                 отправленный адрес. Выключено по умолчанию: это лишний\n"
        "                 запрос к сервису сокращения ссылок на каждый адрес\n"
        "  -h, --help     показать эту справку\n"
        "  -V, --version  показать версию\n"
        "  --             дальше только адреса, даже начинающиеся с \"-\"\n"
        "\n"
        "Адрес отправляется байт в байт, без пробелов и невидимых символов по\n"
        "краям. Адрес не в кодировке UTF-8, с управляющим или невидимым символом\n"
        "внутри и строка длиннее 64 КиБ не отправляются, а причина пишется\n"
        "в поток ошибок. Отправляются только адреса http:// и https://: путь\n"
        "к файлу, имя существующего файла или папки, адрес file: или другого\n"
        "вида и адрес без начала (example.com) не уходят с компьютера.\n"
        "\n"
        "Переменные окружения: BREVORA_SHORTENER_URL, BREVORA_QR_URL (базовые\n"
        "адреса сервисов), BREVORA_EXTRA_CA_CERTS (файл PEM с дополнительными\n"
        "центрами сертификации).\n"
        "\n"
        "Код возврата: 0 — все адреса сокращены; 1 — хотя бы один адрес не удалось\n"
        "сократить, результат не удалось записать или окну нет дисплея (причина —\n"
        "в стандартном потоке ошибок); 2 — неверный вызов или аргумент, который\n"
        "не веб-адрес (ничего не отправлено).\n");
}

} // namespace cli
