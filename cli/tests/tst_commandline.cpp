// The command line's pure parts in process, the same on Linux and under
// Wine: the arguments read, standard input cut into lines from any bytes,
// and addresses as a message shows them. tst_cli runs the real program.
#include "addresstext.h"
#include "linereader.h"
#include "options.h"

#include <QTest>

#include <algorithm>
#include <cstring>

// Registers the Mode enum with Qt's meta-type system, which addColumn<Mode> and QFETCH need before
// a table column can carry it.
Q_DECLARE_METATYPE(cli::Options::Mode)

class CommandLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void lineReader_data();
    void lineReader();
    void addressBytes_data();
    void addressBytes();
};

// Each row gives the arguments after the program's name and every field parse() should fill; a
// refused row expects UsageError and its one-line Russian message.
void CommandLineTest::parse_data()
{
    using Mode = cli::Options::Mode;
    QTest::addColumn<QList<QByteArray>>("arguments"); // after the program's name
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QList<QByteArray>>("addresses");
    QTest::addColumn<QString>("qrFile");
    QTest::addColumn<bool>("qrToStandardOutput");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("error");
    // A row that parses: the error is always empty, and the defaults match a default Options, so a
    // row names only the fields it changes.
    const auto works = [](const char *name, const QList<QByteArray> &arguments, Mode mode,
                          const QList<QByteArray> &addresses = {}, const QString &qrFile = {},
                          bool qrToStandardOutput = false, bool verify = false) {
        QTest::newRow(name) << arguments << mode << addresses << qrFile << qrToStandardOutput
                            << verify << QString();
    };
    // For UsageError only mode and error are compared, because parse() returns before the other
    // fields; the rest of these rows is never read.
    const auto refused = [](const char *name, const QList<QByteArray> &arguments,
                            const QString &error) {
        QTest::newRow(name) << arguments << Mode::UsageError << QList<QByteArray>() << QString()
                            << false << false << error;
    };

    // No arguments at all opens the window with every default.
    works("nothing: the window", {}, Mode::Window);
    works("one address: the window shortens it", {"https://e.com/"}, Mode::WindowWithAddress,
          {"https://e.com/"});
    works("--verify with the window", {"--verify"}, Mode::Window, {}, {}, false, true);
    works("--print, addresses in order", {"--print", "b", "a"}, Mode::Print, {"b", "a"});
    works("-p after an address", {"a", "-p"}, Mode::Print, {"a"});
    // "-" is kept as the only address, so readsStandardInput() is true for this row, as checked at
    // the end of parse().
    works("standard input", {"-p", "-"}, Mode::Print, {"-"});
    works("bytes that are not UTF-8 kept as given", {"-p", "http://e.com/\xff\xfe"}, Mode::Print,
          {"http://e.com/\xff\xfe"});
    // After "--", "-x" and "--help" are addresses: help does not win here, and no unknown option
    // is reported.
    works("-- ends the options", {"-p", "--", "-x", "--help"}, Mode::Print, {"-x", "--help"});
    works("--qr FILE", {"-p", "--qr", "code.png", "a"}, Mode::Print, {"a"},
          QStringLiteral("code.png"));
    works("--qr=FILE", {"-p", "--qr=код.png", "a"}, Mode::Print, {"a"}, QStringLiteral("код.png"));
    // "--qr -" sets qrToStandardOutput and leaves qrFile empty, while "./-" in the next row is an
    // ordinary file name.
    works("--qr - is standard output", {"-p", "--qr", "-", "a"}, Mode::Print, {"a"}, {}, true);
    works("--qr ./- is a file", {"-p", "--qr=./-", "a"}, Mode::Print, {"a"}, QStringLiteral("./-"));
    works("--verify with --print", {"--verify", "-p", "a"}, Mode::Print, {"a"}, {}, false, true);
    // Help and version win over the rest, read to its end first.
    works("-ph", {"-ph", "a", "b"}, Mode::Help);
    works("--help beside a usage error", {"--help", "--qr", "x"}, Mode::Help);
    works("-V", {"-V"}, Mode::Version);
    // Help is chosen over version whichever comes first.
    works("help before version", {"--version", "-h"}, Mode::Help);

    refused("two addresses for the window", {"a", "b"},
            QStringLiteral("окну можно передать только один адрес; для нескольких есть brevora "
                           "--print"));
    refused("--print without an address", {"--print"},
            QStringLiteral("--print ждёт адрес (или \"-\", чтобы читать адреса со стандартного "
                           "ввода)"));
    refused("- beside an address", {"-p", "-", "a"},
            QStringLiteral("\"-\" читает адреса со стандартного ввода и стоит один"));
    refused("unknown long option", {"--frobnicate"},
            QStringLiteral("неизвестный параметр --frobnicate"));
    refused("unknown long option, stray byte shown", {"--fo\xffo"},
            QStringLiteral("неизвестный параметр --fo\\xFFo"));
    refused("unknown short option", {"-x"}, QStringLiteral("неизвестный параметр -x"));
    refused("unknown short option among others", {"-px"},
            QStringLiteral("неизвестный параметр -x (в -px)"));
    refused("a short option no one can type", {"-p\x01"},
            QStringLiteral("неизвестный параметр -p\\u0001"));
    refused("a value for a switch", {"--print=yes", "a"},
            QStringLiteral("--print не принимает значения, а дано: --print=yes"));
    refused("--qr at the end", {"-p", "a", "--qr"}, QStringLiteral("после --qr нужно имя файла"));
    refused("--qr=", {"-p", "a", "--qr="}, QStringLiteral("после --qr нужно имя файла"));
    refused("--qr twice", {"-p", "--qr=a.png", "--qr", "b.png", "a"},
            QStringLiteral("--qr указан дважды"));
    refused("--qr without --print", {"--qr", "a.png", "a"},
            QStringLiteral("--qr работает только вместе с --print"));
    refused("--qr with two addresses", {"-p", "--qr", "a.png", "a", "b"},
            QStringLiteral("--qr работает ровно с одним адресом"));
    // "-" is not one address for --qr: the same message as for two addresses.
    refused("--qr with standard input", {"-p", "--qr", "a.png", "-"},
            QStringLiteral("--qr работает ровно с одним адресом"));
    refused("--qr name not UTF-8", {"-p", "--qr", "a\xff.png", "a"},
            QStringLiteral("имя файла после --qr не в кодировке UTF-8: a\\xFF.png"));
}

// Runs one row of parse_data against cli::parse and compares each Options field.
void CommandLineTest::parse()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(cli::Options::Mode, mode);
    QFETCH(QList<QByteArray>, addresses);
    QFETCH(QString, qrFile);
    QFETCH(bool, qrToStandardOutput);
    QFETCH(bool, verify);
    QFETCH(QString, error);
    // parse() expects the system's arguments, the program's name first, so the table's lists get
    // one in front.
    arguments.prepend("brevora");
    const cli::Options options = cli::parse(arguments);
    QCOMPARE(options.error, error);
    QCOMPARE(options.mode, mode);
    // Help and version take nothing else.
    if (mode == cli::Options::Mode::UsageError || mode == cli::Options::Mode::Help ||
        mode == cli::Options::Mode::Version)
        return;
    QCOMPARE(options.addresses, addresses);
    QCOMPARE(options.qrFile, qrFile);
    QCOMPARE(options.qrToStandardOutput, qrToStandardOutput);
    QCOMPARE(options.verify, verify);
    // Standard input is read exactly when the addresses are the single "-", so this compares
    // against the expected list rather than a table column.
    QCOMPARE(options.readsStandardInput(), addresses == QList<QByteArray>{"-"});
}

namespace {

// A line as the table writes it: "abc" for a line, "too long: abc" for a
// refused one with its first bytes, "error 5", "broken UTF-16", "end".
QByteArray described(const cli::LineReader::Line &line)
{
    using R = cli::LineReader;
    // Each alternative of the Line variant is tried in turn; whatever matches none of them is the
    // input's end.
    if (const auto *bytes = std::get_if<QByteArray>(&line))
        return *bytes;
    if (const auto *tooLong = std::get_if<R::TooLong>(&line))
        return "too long: " + tooLong->start;
    if (const auto *error = std::get_if<R::ReadError>(&line))
        return "error " + QByteArray::number(error->error);
    if (std::holds_alternative<R::BrokenUtf16>(line))
        return "broken UTF-16";
    return "end";
}

// Each UTF-16 code unit becomes two bytes in the chosen order: 'a' gives 61 00 little-endian and
// 00 61 big-endian; a character past the BMP gives two units, four bytes.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return bytes;
}

} // namespace

// Each read is what one call of the read function returns; the reader built in lineReader()
// refuses lines longer than 10 bytes.
void CommandLineTest::lineReader_data()
{
    // What each read gives: bytes, or an error as "-N"; after the last, the
    // end. Lines longer than 10 bytes are too long.
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("lines"); // as described(), up to "end" or an error
    // The UTF-16 byte order marks, little-endian first.
    const QByteArray le = "\xff\xfe";
    const QByteArray be = "\xfe\xff";
    const auto row = [](const char *name, const QList<QByteArray> &reads,
                        const QList<QByteArray> &lines) { QTest::newRow(name) << reads << lines; };

    row("nothing", {}, {"end"});
    row("lines, a last one without its end", {"a\nbb\r\nccc"}, {"a", "bb", "ccc", "end"});
    // A line of one space is still a line: the reader drops the CR before LF but trims nothing.
    row("blank lines keep their place", {"\n\r\n \n"}, {"", "", " ", "end"});
    row("a CR inside a line stays", {"a\rb\n"}, {"a\rb", "end"});
    row("a line in many reads", {"ab", "c", "d\nef", "\n"}, {"abcd", "ef", "end"});
    // "-5" makes the read return -5, described as "error 5"; the unfinished "bc" before it is
    // never delivered.
    row("a read error", {"a\nbc", "-5"}, {"a", "error 5"});
    row("UTF-8's signature is no part of the line",
        {"\xef\xbb\xbf"
         "a\nb\n"},
        {"a", "b", "end"});
    // The UTF-8 signature is still recognised when each of its three bytes comes in a read of its
    // own.
    row("the signature in reads of a byte", {"\xef", "\xbb", "\xbf", "a"}, {"a", "end"});
    row("a signature further on is text",
        {"a\n\xef\xbb\xbf"
         "b\n"},
        {"a",
         "\xef\xbb\xbf"
         "b",
         "end"});
    row("bytes that are not UTF-8 come as they are", {"\xff\xff\n"}, {"\xff\xff", "end"});

    // Windows' UTF-16, with and without its mark, as UTF-8 lines.
    row("UTF-16LE with its mark", {le + utf16(QStringLiteral("a\r\nпуть\n"), false)},
        {"a", "путь", "end"});
    row("UTF-16BE with its mark", {be + utf16(QStringLiteral("путь\nb"), true)},
        {"путь", "b", "end"});
    // No mark: the zero bytes of ASCII characters alone tell UTF-16 and its byte order.
    row("UTF-16LE told by its zero bytes", {utf16(QStringLiteral("ab\ncd"), false)},
        {"ab", "cd", "end"});
    row("UTF-16BE told by its zero bytes", {utf16(QStringLiteral("ab\n"), true)}, {"ab", "end"});
    const QByteArray pair = utf16(QStringLiteral("x\U0001F600\n"), false);
    // The first four bytes of pair are "x" and the high surrogate, so the split falls between the
    // two halves, which must be rejoined into one four-byte UTF-8 character.
    row("a surrogate pair split between reads", {le + pair.left(4), pair.mid(4)},
        {"x\xf0\x9f\x98\x80", "end"});
    // D83D little-endian is a high surrogate followed by a newline instead of its low half; the
    // read giving "b" is never reached.
    row("a lone high surrogate",
        {le + utf16(QStringLiteral("a"), false) + QByteArray("\x3d\xd8\n\0", 4), "b"},
        {"broken UTF-16"});
    row("a lone high surrogate at the end", {le + utf16(QStringLiteral("a\n"), false) + "\x3d\xd8"},
        {"a", "broken UTF-16"});
    // One byte after whole code units cannot be UTF-16.
    row("an odd last byte", {le + utf16(QStringLiteral("a\n"), false) + "b"},
        {"a", "broken UTF-16"});

    // Too long: at its end, or as soon as it has more bytes than any line
    // may, then skipped to its end.
    row("ten bytes fit", {"0123456789\n"}, {"0123456789", "end"});
    // The CR before LF does not count toward the 10 bytes.
    row("ten and a CR fit", {"0123456789\r\n"}, {"0123456789", "end"});
    row("eleven at the line's end", {"0123456789a\nb\n"}, {"too long: 0123456789a", "b", "end"});
    row("eleven at the input's end", {"0123456789a"}, {"too long: 0123456789a", "end"});
    // Twelve bytes already held exceed the limit, so the line is refused at once with those bytes,
    // and "cdef" and "gh" are skipped up to the newline.
    row("twelve while arriving, then skipped", {"0123456789ab", "cdef", "gh\nnext\n"},
        {"too long: 0123456789ab", "next", "end"});
    row("skipped to the input's end", {"0123456789abc", "def"}, {"too long: 0123456789abc", "end"});
    // The message shows 60 bytes at most, cut between characters.
    const QByteArray long59 = QByteArray(59, 'a') + "\xd0\xb6" + QByteArray(10, 'b');
    row("the shown start cut before a character", {long59 + "\n"},
        {"too long: " + QByteArray(59, 'a'), "end"});
    row("the shown start of a line still arriving", {long59},
        {"too long: " + QByteArray(59, 'a'), "end"});
    // 58 'a' and a stray byte, counted as one character, make 59; the two-byte sequence that
    // follows would cross 60, so the cut falls before it.
    const QByteArray stray = QByteArray(58, 'a') + "\xff\xd0\xb6" + QByteArray(10, 'b');
    row("a stray byte counts as one", {stray + "\n"},
        {"too long: " + QByteArray(58, 'a') + "\xff", "end"});
}

void CommandLineTest::lineReader()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, lines);
    // Reads are handed out one per call: at most room bytes are copied and the rest of a piece is
    // dropped, a piece starting with '-' returns its number as the error, and an empty list
    // returns 0; 10 is the longest line.
    cli::LineReader reader(
        [&reads](char *into, qint64 room) -> qint64 {
            if (reads.isEmpty())
                return 0;
            const QByteArray piece = reads.takeFirst();
            if (piece.startsWith('-'))
                return piece.toLongLong();
            const qsizetype size = std::min<qsizetype>(piece.size(), room);
            std::memcpy(into, piece.constData(), size_t(size));
            return size;
        },
        10);
    QList<QByteArray> got;
    // The bound of one more than expected stops a reader that never ends, and still gives a list
    // long enough for QCOMPARE to fail; end, an error and broken UTF-16 are final.
    while (got.size() < lines.size() + 1) {
        got.append(described(reader.next()));
        if (got.constLast() == "end" || got.constLast().startsWith("error") ||
            got.constLast() == "broken UTF-16")
            break;
    }
    QCOMPARE(got, lines);
}

void CommandLineTest::addressBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // Whether exactText accepts the bytes as UTF-8.
    QTest::addColumn<bool>("text");       // exactText takes them
    QTest::addColumn<QString>("stray");   // notText's detail: the first stray byte
    QTest::addColumn<qint64>("position"); // its place, from 1
    const auto isText = [](const char *name, const QByteArray &bytes, const QString &shown) {
        QTest::newRow(name) << bytes << shown << true << QString() << qint64(0);
    };
    const auto notText = [](const char *name, const QByteArray &bytes, const QString &shown,
                            const char *stray, qint64 position) {
        QTest::newRow(name) << bytes << shown << false << QString::fromLatin1(stray) << position;
    };
    // Empty bytes show as two quotes so the message never names a blank address.
    isText("empty shows as a pair of quotes", "", QStringLiteral("\"\""));
    isText("plain", "https://e.com/a?b", QStringLiteral("https://e.com/a?b"));
    isText("Cyrillic as it is", "https://пример.рф/путь", QStringLiteral("https://пример.рф/путь"));
    isText("line breaks and a tab escaped", "a\nb\rc\td", QStringLiteral("a\\nb\\rc\\td"));
    // The length is given because the embedded zero byte would end a C string.
    isText("controls escaped", QByteArray("a\0b\x1b\x7f", 5),
           QStringLiteral("a\\u0000b\\u001b\\u007f"));
    isText("format characters escaped",
           "a\xe2\x80\xae"
           "b\xe2\x80\x8b",
           QStringLiteral("a\\u202eb\\u200b"));
    isText("a byte order mark is text, escaped",
           "\xef\xbb\xbf"
           "a",
           QStringLiteral("\\ufeffa"));
    isText("a character past the BMP", "\xf0\x9f\x98\x80", QStringLiteral("\U0001F600"));

    // Position counts bytes from 1: "ab" then FF puts the stray byte at 3.
    notText("a stray byte", "ab\xff", QStringLiteral("ab\\xFF"), "FF", 3);
    notText("every stray byte shown", "\xfe\xff", QStringLiteral("\\xFE\\xFF"), "FE", 1);
    // C0 AF is an overlong encoding, refused at its first byte.
    notText("an overlong slash", "a\xc0\xaf", QStringLiteral("a\\xC0\\xAF"), "C0", 2);
    notText("a surrogate", "\xed\xa0\x80", QStringLiteral("\\xED\\xA0\\x80"), "ED", 1);
    notText("past U+10FFFF", "\xf4\x90\x80\x80", QStringLiteral("\\xF4\\x90\\x80\\x80"), "F4", 1);
    // The Cyrillic letter takes two bytes, so the cut-short D1 is at position 3.
    notText("a sequence cut short", "я\xd1", QStringLiteral("я\\xD1"), "D1", 3);
    notText("controls still escaped around", "\n\xff\t", QStringLiteral("\\n\\xFF\\t"), "FF", 2);
}

// Text must round-trip to the same bytes, and printable() must show the decoded string exactly as
// it shows the bytes; other bytes must give an AddressNotUtf8 failure carrying the first stray
// byte in hex and its position.
void CommandLineTest::addressBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(bool, text);
    QFETCH(QString, stray);
    QFETCH(qint64, position);
    QCOMPARE(cli::printable(bytes), shown);
    const std::optional<QString> exact = cli::exactText(bytes);
    QCOMPARE(exact.has_value(), text);
    if (text) {
        QCOMPARE(exact->toUtf8(), bytes);
        // Text shows as its bytes do.
        QCOMPARE(cli::printable(*exact), shown);
        return;
    }
    const Failure failure = cli::notText(bytes);
    QCOMPARE(failure.kind, Failure::Kind::AddressNotUtf8);
    QCOMPARE(failure.detail, stray);
    QCOMPARE(failure.count, position);
}

// The tests need a QCoreApplication but no display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
