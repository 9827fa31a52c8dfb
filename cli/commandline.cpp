#include "commandline.h"

#include "errorbox.h"
#include "failure.h"
#include "qrdrawing.h"
#include "savefile.h"
#include "shortener.h"
#include "standardstreams.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <variant>

namespace cli {
namespace {

const QByteArray Stdin = QByteArrayLiteral("-");

// How much of an address a message shows when the whole is too much.
constexpr qsizetype ShownPrefix = 60;

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 for a stray
// byte: overlong forms, surrogates and code points past U+10FFFF included.
qsizetype sequenceLength(const QByteArray &bytes, qsizetype i)
{
    const auto at = [&bytes](qsizetype k) { return k < bytes.size() ? uchar(bytes[k]) : 0U; };
    const uint lead = at(i);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uint low = 0x80;
    uint high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return length;
}

// Where the first stray byte is, or -1: the message names it, which
// QByteArray::isValidUtf8() cannot.
qsizetype firstStrayByte(const QByteArray &bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = sequenceLength(bytes, i);
        if (length == 0)
            return i;
        i += length;
    }
    return -1;
}

// Well-formed UTF-8 to text, a leading byte order mark kept as a character.
QString decodeWellFormed(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

QString escapeControls(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

// Standard input, read by hand in bounded pieces: a line that outgrows any
// address is refused as soon as it does and skipped to its end, so memory
// stays small whatever arrives (one endless line too).
class LineReader
{
public:
    struct TooLong
    {
        QByteArray start; // the line's first bytes, for the message
    };
    struct ReadError
    {
        int error;
    };
    struct BrokenUtf16 // a lone half of a surrogate pair, or an odd last byte
    {};
    struct End
    {};
    using Line = std::variant<QByteArray, TooLong, ReadError, BrokenUtf16, End>;

    Line next()
    {
        for (;;) {
            const qsizetype newline = m_buffer.indexOf('\n', m_scanned);
            if (newline >= 0) {
                const qsizetype start = m_start;
                m_start = m_scanned = newline + 1;
                if (m_skipping) {
                    m_skipping = false;
                    continue;
                }
                QByteArray line = withoutCarriageReturn(m_buffer.mid(start, newline - start));
                if (line.size() <= Shortener::MaxEncodedAddress)
                    return line;
                // The same answer as for a line still arriving.
                return tooLong(line);
            }
            if (m_skipping) {
                m_buffer.clear();
                m_start = 0;
            } else if (m_buffer.size() - m_start > Shortener::MaxEncodedAddress + 1) {
                // Percent-encoding never shrinks: these bytes alone are more
                // than any request may carry (one more for a final '\r').
                m_skipping = true;
                const TooLong refused = tooLong(m_buffer.mid(m_start, ShownPrefix + 4));
                m_buffer.clear();
                m_start = 0;
                m_scanned = 0;
                return refused;
            }
            m_scanned = m_buffer.size();
            if (m_atEnd) {
                const QByteArray rest = withoutCarriageReturn(m_buffer.mid(m_start));
                m_buffer.clear();
                m_start = m_scanned = 0;
                if (m_skipping || rest.isEmpty())
                    return End{};
                if (rest.size() > Shortener::MaxEncodedAddress)
                    return tooLong(rest);
                return rest;
            }
            if (const int error = fill())
                return error == Utf16Broken ? Line(BrokenUtf16{}) : Line(ReadError{error});
        }
    }

private:
    static constexpr qsizetype Piece = 64 * 1024;
    static constexpr int Utf16Broken = -1; // fill()'s word for it, beside errno values

    // How standard input is written, told by its first bytes.
    enum class Encoding { NotYetKnown, Utf8, Utf16LE, Utf16BE };

    // The line's first bytes for the message, cut between characters.
    static TooLong tooLong(const QByteArray &line)
    {
        qsizetype shown = 0;
        while (shown < ShownPrefix && shown < line.size()) {
            const qsizetype length = std::max<qsizetype>(1, sequenceLength(line, shown));
            if (shown + length > ShownPrefix)
                break;
            shown += length;
        }
        return TooLong{line.left(shown)};
    }

    static QByteArray withoutCarriageReturn(QByteArray line)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    // One read into the buffer, as UTF-8; 0, the errno that ended it, or
    // Utf16Broken.
    int fill()
    {
        // Lines already taken go now, so the buffer holds at most one line
        // and one piece.
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
        QByteArray piece(Piece, Qt::Uninitialized);
        const qint64 got = streams::readInput(piece.data(), Piece);
        if (got < 0)
            return int(-got);
        piece.resize(got);
        m_atEnd = got == 0;
        if (m_encoding == Encoding::NotYetKnown) {
            m_head += piece;
            if (m_head.size() < 4 && !m_atEnd)
                return 0;
            piece = takeSignature(std::exchange(m_head, {}));
        }
        if (m_encoding == Encoding::Utf8) {
            m_buffer += piece;
            return 0;
        }
        // Windows writes UTF-16 by default (PowerShell 5.1's ">", cmd /u);
        // its lines become the UTF-8 the rest reads, never other text.
        m_utf16Bytes += piece.size();
        // A pair may straddle two reads: its first half waits for the next.
        QString text = std::exchange(m_pendingHalf, {});
        text += QString(m_decoder(piece));
        if (!m_atEnd && !text.isEmpty() && text.back().isHighSurrogate()) {
            m_pendingHalf = text.back();
            text.chop(1);
        }
        // A lone half would turn into another character in UTF-8.
        if (m_decoder.hasError() || !QStringView(text).isValidUtf16() ||
            (m_atEnd && m_utf16Bytes % 2 != 0))
            return Utf16Broken;
        m_buffer += text.toUtf8();
        return 0;
    }

    // The encoding's signature, a byte order mark, is no part of the first
    // line: it says how the rest is written. UTF-16 without one shows by
    // its zero bytes (addresses are mostly ASCII); anything else is UTF-8.
    QByteArray takeSignature(QByteArray head)
    {
        const auto at = [&head](qsizetype i) { return i < head.size() ? head.at(i) : '\x01'; };
        if (head.startsWith("\xef\xbb\xbf")) {
            m_encoding = Encoding::Utf8;
            return head.mid(3);
        }
        qsizetype mark = 0;
        if (head.startsWith("\xff\xfe")) {
            m_encoding = Encoding::Utf16LE;
            mark = 2;
        } else if (head.startsWith("\xfe\xff")) {
            m_encoding = Encoding::Utf16BE;
            mark = 2;
        } else if (at(0) != 0 && at(1) == 0 && at(2) != 0 && at(3) == 0) {
            m_encoding = Encoding::Utf16LE;
        } else if (at(0) == 0 && at(1) != 0 && at(2) == 0 && at(3) != 0) {
            m_encoding = Encoding::Utf16BE;
        } else {
            m_encoding = Encoding::Utf8;
            return head;
        }
        m_decoder = QStringDecoder(m_encoding == Encoding::Utf16LE ? QStringDecoder::Utf16LE
                                                                   : QStringDecoder::Utf16BE);
        return head.mid(mark);
    }

    QByteArray m_buffer; // UTF-8, or bytes as they came
    QByteArray m_head;   // the first bytes, until they tell the encoding
    Encoding m_encoding = Encoding::NotYetKnown;
    QStringDecoder m_decoder; // for UTF-16
    qint64 m_utf16Bytes = 0;
    QString m_pendingHalf;   // a surrogate pair's first half, read last
    qsizetype m_start = 0;   // where the line not yet taken begins
    qsizetype m_scanned = 0; // up to here m_buffer holds no '\n' past m_start
    bool m_skipping = false; // inside a refused line
    bool m_atEnd = false;
};

// One address after another, from the command line or standard input.
class PrintRun final : public QObject
{
public:
    PrintRun(const Options &options, const ServiceConfiguration &services)
        : m_shortener(services)
        , m_addresses(options.addresses)
        , m_qrFile(options.qrFile)
        , m_qrToStandardOutput(options.qrToStandardOutput)
    {
        if (m_addresses == QList<QByteArray>{Stdin}) {
            m_addresses.clear();
            m_stdin.emplace();
        }
        connect(&m_shortener, &Shortener::linkReady, this, &PrintRun::printLink);
        m_shortener.setVerifying(options.verify);
        connect(&m_shortener, &Shortener::pictureReady, this,
                [this](const QImage &picture, const QByteArray &png) { save(picture, png); });
        connect(&m_shortener, &Shortener::failed, this,
                [this](const Failure &failure) { report(printable(m_current), failure); });
        connect(&m_shortener, &Shortener::finished, this, &PrintRun::onFinished,
                Qt::QueuedConnection);
    }

    void next()
    {
        if (m_stopped)
            return;
        for (;;) {
            QByteArray address;
            if (!m_stdin) {
                if (m_addresses.isEmpty())
                    return stop(m_failed ? 1 : 0);
                address = m_addresses.takeFirst();
            } else {
                LineReader::Line line = m_stdin->next();
                if (std::holds_alternative<LineReader::End>(line))
                    return stop(m_failed ? 1 : 0);
                if (const auto *error = std::get_if<LineReader::ReadError>(&line)) {
                    say(Failure(Failure::Kind::InputRead, streamReason(error->error)));
                    return stop(1);
                }
                if (std::holds_alternative<LineReader::BrokenUtf16>(line)) {
                    say(Failure(Failure::Kind::InputRead,
                                QStringLiteral("текст в UTF-16 повреждён: половина суррогатной "
                                               "пары без пары или лишний последний байт")));
                    return stop(1);
                }
                ++m_lineNumber;
                if (const auto *tooLong = std::get_if<LineReader::TooLong>(&line)) {
                    report(printable(tooLong->start) + QChar(u'…'),
                           Failure(Failure::Kind::AddressLineTooLong, {},
                                   Shortener::MaxEncodedAddress));
                    if (!printLine({}))
                        return;
                    continue;
                }
                address = std::get<QByteArray>(std::move(line));
                // A blank line keeps its place in the output, empty too, so
                // the links line up with the lines they came from; only
                // ASCII blanks count, so a line of anything else is still
                // sent or reported.
                if (address.trimmed().isEmpty()) {
                    if (!printLine({}))
                        return;
                    continue;
                }
            }
            std::optional<QString> text = exactText(address);
            if (!text && m_stdin)
                text = streams::consoleText(address);
            if (!text) {
                report(printable(address), notText(address));
                if (m_stdin && !printLine({}))
                    return;
                continue;
            }
            m_linkPrinted = false;
            m_current = *text;
            m_shortener.start(m_current, m_qrFile.isEmpty() && !m_qrToStandardOutput
                                             ? Shortener::Steps::LinkOnly
                                             : Shortener::Steps::LinkAndPicture);
            return;
        }
    }

private:
    // A line of standard input that gave no link still gives its line.
    void onFinished()
    {
        if (m_stdin && !m_linkPrinted && !m_stopped && !printLine({}))
            return;
        next();
    }

    // One line on standard output; false when it could not be written, which
    // ends the run: the rest would be lost too.
    bool printLine(const QString &line)
    {
        if (const int error = printExact(stdout, line + QLatin1Char('\n'))) {
            say(Failure(Failure::Kind::OutputWrite, streamReason(error)));
            stop(1);
            return false;
        }
        return true;
    }

    void printLink(const QString &link)
    {
        // Standard output belongs to the picture alone, and the link is
        // still said: on standard error, where a message that cannot be
        // written has nowhere else to go either.
        // A link that could not be said there is lost all the same: the
        // picture still goes out, and the run fails.
        if (m_qrToStandardOutput) {
            if (printExact(stderr, link + QLatin1Char('\n')) != 0)
                m_failed = true;
            return;
        }
        // Each line as it is known, so a pipe sees progress.
        m_linkPrinted = true;
        printLine(link);
    }

    void save(const QImage &picture, const QByteArray &png)
    {
        // A person at a terminal gets a code to scan, not PNG bytes; a pipe
        // or a file still gets the picture as sent.
        if (m_qrToStandardOutput && streams::isTerminal(stdout)) {
            const QrModules code = readQrModules(darkPoints(picture));
            if (code.failure.isFailure()) {
                report(printable(m_current), code.failure);
                return;
            }
            // Wrapped lines scan as nothing: a drawing too wide is not drawn.
            if (const Failure tooWide = terminalFit(code.rows, streams::terminalColumns(stdout));
                tooWide.isFailure()) {
                report(printable(m_current), tooWide);
                return;
            }
            if (const int error = print(stdout, halfBlockDrawing(code.rows))) {
                say(Failure(Failure::Kind::OutputWrite, streamReason(error)));
                stop(1);
            }
            return;
        }
        if (m_qrToStandardOutput) {
            if (const int error = printBytes(stdout, png)) {
                say(Failure(Failure::Kind::OutputWrite, streamReason(error)));
                stop(1);
            }
            return;
        }
        if (const Failure failure = writeFileAtomically(m_qrFile, png); failure.isFailure())
            report(printable(m_current), failure);
    }

    // A failure of one address; the run goes on with the next. A line of
    // standard input is named by its number too.
    void report(const QString &shownAddress, const Failure &failure)
    {
        m_failed = true;
        const QString where = m_stdin ? QStringLiteral("строка %1: ").arg(m_lineNumber) : QString();
        print(stderr, where + shownAddress + QStringLiteral(": ") +
                          escapeControls(errorBoxText({failureText(failure)})) + QLatin1Char('\n'));
    }

    // A failure of the run itself.
    static void say(const Failure &failure)
    {
        print(stderr, QStringLiteral("brevora: ") +
                          escapeControls(errorBoxText({failureText(failure)})) + QLatin1Char('\n'));
    }

    void stop(int status)
    {
        m_stopped = true;
        QCoreApplication::exit(status);
    }

    Shortener m_shortener;
    QList<QByteArray> m_addresses;
    std::optional<LineReader> m_stdin;
    QString m_qrFile;
    bool m_qrToStandardOutput = false;
    QString m_current;
    qint64 m_lineNumber = 0; // of standard input
    bool m_linkPrinted = false;
    bool m_failed = false;
    bool m_stopped = false;
};

} // namespace

QList<QByteArray> darkPoints(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QList<QByteArray> rows;
    rows.reserve(image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QByteArray row(image.width(), '.');
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) >= 128 && qGray(line[x]) < 128)
                row[x] = '#';
        rows.append(row);
    }
    return rows;
}

int print(FILE *stream, const QString &text)
{
    return streams::writeText(stream, text);
}

int printBytes(FILE *stream, const QByteArray &bytes)
{
    return streams::write(stream, bytes);
}

int printExact(FILE *stream, const QString &text)
{
    return streams::writeExact(stream, text);
}

QString streamReason(int error)
{
    return streams::reason(error);
}

std::optional<QString> exactText(const QByteArray &bytes)
{
    if (!bytes.isValidUtf8())
        return std::nullopt;
    QString text = decodeWellFormed(bytes);
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

Failure notText(const QByteArray &bytes)
{
    const qsizetype stray = firstStrayByte(bytes);
    Failure failure(
        Failure::Kind::AddressNotUtf8,
        stray < 0
            ? QStringLiteral("?")
            : QStringLiteral("%1").arg(uchar(bytes.at(stray)), 2, 16, QLatin1Char('0')).toUpper());
    failure.count = stray + 1;
    return failure;
}

QString printable(const QString &address)
{
    if (address.isEmpty())
        return QStringLiteral("\"\"");
    return escapeControls(address);
}

QString printable(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("\"\"");
    QString text;
    qsizetype run = 0; // start of the well-formed bytes not yet shown
    for (qsizetype i = 0; i < bytes.size();) {
        if (const qsizetype length = sequenceLength(bytes, i)) {
            i += length;
            continue;
        }
        text += escapeControls(decodeWellFormed(bytes.mid(run, i - run)));
        text += QStringLiteral("\\x") +
                QStringLiteral("%1").arg(uchar(bytes.at(i)), 2, 16, QLatin1Char('0')).toUpper();
        run = ++i;
    }
    return text + escapeControls(decodeWellFormed(bytes.mid(run)));
}

void holdClosedStandardStreams()
{
    streams::holdClosed();
}

void useParentConsole()
{
    streams::useParentConsole();
}

Options parse(const QList<QByteArray> &arguments)
{
    Options options;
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
    std::optional<QByteArray> qr;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        if (optionsEnded || argument == Stdin || !argument.startsWith('-')) {
            options.addresses.append(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument.startsWith("--")) {
            const qsizetype equals = argument.indexOf('=');
            const QByteArray name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            const QString shown = QStringLiteral("--") + printable(name);
            if (name == "qr") {
                if (qr)
                    return usage(QStringLiteral("--qr указан дважды"));
                if (equals >= 0)
                    qr = argument.mid(equals + 1);
                else if (i + 1 < arguments.size())
                    qr = arguments.at(++i);
                else
                    return usage(qrNeedsFile);
                if (qr->isEmpty())
                    return usage(qrNeedsFile);
            } else if (name == "print" || name == "verify" || name == "help" || name == "version") {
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
    options.verify = verify;
    if (help) {
        options.mode = Options::Mode::Help;
        return options;
    }
    if (version) {
        options.mode = Options::Mode::Version;
        return options;
    }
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
    if (options.addresses.contains(Stdin) && options.addresses.size() > 1)
        return usage(QStringLiteral("\"-\" читает адреса со стандартного ввода и стоит один"));
    if (qr && (options.addresses.size() > 1 || options.addresses.constFirst() == Stdin))
        return usage(QStringLiteral("--qr работает ровно с одним адресом"));
    options.mode = Options::Mode::Print;
    return options;
}

QString helpText()
{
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
        "Адрес отправляется байт в байт, без пробелов по краям. Адрес не\n"
        "в кодировке UTF-8 или с управляющим символом внутри и строка длиннее\n"
        "64 КиБ не отправляются, а причина пишется в поток ошибок.\n"
        "\n"
        "Переменные окружения: BREVORA_SHORTENER_URL, BREVORA_QR_URL (базовые\n"
        "адреса сервисов), BREVORA_EXTRA_CA_CERTS (файл PEM с дополнительными\n"
        "центрами сертификации).\n"
        "\n"
        "Код возврата: 0 — все адреса сокращены; 1 — хотя бы один адрес не удалось\n"
        "сократить, результат не удалось записать или окну нет дисплея (причина —\n"
        "в стандартном потоке ошибок); 2 — неверный вызов (ничего не отправлено).\n");
}

int runPrint(const Options &options, const ServiceConfiguration &services)
{
    PrintRun run(options, services);
    QMetaObject::invokeMethod(&run, &PrintRun::next, Qt::QueuedConnection);
    return QCoreApplication::exec();
}

} // namespace cli
