// The charsets a server may declare, read by our own tables.
#include "charsets.h"

#include <QTest>

// Each row gives a label, the raw bytes, whether a string must come back, and the exact text
// expected. The test runs charsetForLabel and decodeCharset together, so the row table is the
// whole specification.
class CharsetsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeCharset_isStrictAndTheSameEverywhere_data();
    void decodeCharset_isStrictAndTheSameEverywhere();
};

// Qt runs decodeCharset_isStrictAndTheSameEverywhere once for each row added here, and the row
// name appears in any failure message.
void CharsetsTest::decodeCharset_isStrictAndTheSameEverywhere_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("text");

    // Rows that must decode: read is true, and the result must equal text exactly.
    const auto reads = [](const char *name, const char *label, const QByteArray &bytes,
                          const QString &text) {
        QTest::newRow(name) << QByteArray(label) << bytes << true << text;
    };
    // Rows that must fail: read is false, and text stays a null QString, which is never compared
    // because the test checks text only when read is true.
    const auto refuses = [](const char *name, const char *label, const QByteArray &bytes) {
        QTest::newRow(name) << QByteArray(label) << bytes << false << QString();
    };

    // Each charset, over the bytes where it differs from its neighbours.
    const QString privet = QStringLiteral("привет");
    const QString ganok = QStringLiteral("ґанок");
    reads("windows-1251", "windows-1251", "\xef\xf0\xe8\xe2\xe5\xf2", privet);
    reads("windows-1251 specials", "windows-1251", "\x80\x81\xa1\xa5\xb9", QStringLiteral("ЂЃЎҐ№"));
    reads("koi8-r", "koi8-r", "\xd0\xd2\xc9\xd7\xc5\xd4", privet);
    reads("koi8-u", "koi8-u", "\xad\xc1\xce\xcf\xcb", ganok);
    reads("koi8-u Belarusian short u", "koi8-u", "\xae\xd3\xc8\xcf\xc4", QStringLiteral("ўсход"));
    reads("ibm866", "ibm866", "\xf1\xab\xaa\xa0", QStringLiteral("ёлка"));
    reads("iso-8859-5", "iso-8859-5", "\xbc\xde\xe1\xda\xd2\xd0", QStringLiteral("Москва"));
    reads("x-mac-cyrillic", "x-mac-cyrillic", "\xb6\xe0\xed\xee\xea\xff", QStringLiteral("ґанок€"));
    reads("windows-1252", "windows-1252", "na\xefve \x96 \x93\x80\x94",
          QStringLiteral("naïve – “€”"));
    reads("iso-8859-15", "iso-8859-15", "\xa4 \xbcuvre \xa8", QStringLiteral("€ Œuvre š"));
    reads("iso-8859-1 is Latin-1 itself", "iso-8859-1", "\xe9\xa4\x80\x85",
          QStringLiteral("é¤\u0080\u0085"));
    reads("us-ascii", "us-ascii", "plain", QStringLiteral("plain"));
    reads("utf-8", "utf-8", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xf0\xa0\x80\x80",
          QStringLiteral("привет \U00020000"));
    // Giving the length keeps the embedded zero bytes, which the plain char-pointer constructor of
    // QByteArray would stop at.
    reads("utf-16le", "utf-16le", QByteArray("\x3f\x04\x20\x00\x40\xd8\x00\xdc", 8),
          QStringLiteral("п \U00020000"));
    reads("utf-16be", "utf-16be", QByteArray("\x04\x3f\x00\x20\xd8\x40\xdc\x00", 8),
          QStringLiteral("п \U00020000"));
    reads("utf-16 is little-endian", "utf-16", QByteArray("\x3f\x04", 2), QStringLiteral("п"));
    // Empty input under a known label still counts as read; the result must compare equal to an
    // empty QString.
    reads("nothing", "koi8-r", "", QString());

    // Labels as the WHATWG Encoding Standard lists them.
    reads("cp1251", "cp1251", "\xef", QStringLiteral("п"));
    reads("x-cp1251", "x-cp1251", "\xef", QStringLiteral("п"));
    // Labels match regardless of case. The next row shows that surrounding tab, CR and LF are
    // trimmed too.
    reads("upper case", "WINDOWS-1251", "\xef", QStringLiteral("п"));
    reads("whitespace around", " \tWindows-1251\r\n", "\xef", QStringLiteral("п"));
    reads("koi8_r", "koi8_r", "\xd0", QStringLiteral("п"));
    reads("cskoi8r", "cskoi8r", "\xd0", QStringLiteral("п"));
    reads("koi8-ru", "koi8-ru", "\xae", QStringLiteral("ў"));
    reads("cp866", "cp866", "\xaf", QStringLiteral("п"));
    reads("866", "866", "\xaf", QStringLiteral("п"));
    reads("cyrillic", "cyrillic", "\xdf", QStringLiteral("п"));
    reads("l9", "l9", "\xa4", QStringLiteral("€"));
    reads("x-cp1252", "x-cp1252", "\x80", QStringLiteral("€"));
    reads("latin1", "latin1", "\x80", QStringLiteral("\u0080"));
    reads("ascii", "ascii", "a", QStringLiteral("a"));
    reads("utf8", "utf8", "\xd0\xbf", QStringLiteral("п"));
    reads("unicode is UTF-16LE", "unicode", QByteArray("\x3f\x04", 2), QStringLiteral("п"));
    reads("unicodefffe is UTF-16BE", "unicodefffe", QByteArray("\x04\x3f", 2), QStringLiteral("п"));

    // A byte order mark is the text's signature, whatever the label says.
    reads("UTF-8 mark dropped", "utf-8",
          "\xef\xbb\xbf"
          "a",
          QStringLiteral("a"));
    // Even a single-byte label gives way to the mark: the row expects the UTF-8 reading, with the
    // three mark bytes gone from the text.
    reads("UTF-8 mark over windows-1251", "windows-1251", "\xef\xbb\xbf\xd0\xbf",
          QStringLiteral("п"));
    reads("big-endian mark over utf-16", "utf-16", QByteArray("\xfe\xff\x04\x3f", 4),
          QStringLiteral("п"));
    reads("little-endian mark over utf-16be", "utf-16be", QByteArray("\xff\xfe\x3f\x04", 4),
          QStringLiteral("п"));

    // Bytes that are no character of their charset.
    refuses("windows-1251 0x98", "windows-1251", "a\x98");
    // One row for each byte. The name formats the byte as two lowercase hex digits, so "\x81"
    // gives "windows-1252 0x81". The uchar cast keeps a high byte from turning negative before
    // formatting.
    for (const char *undefined : {"\x81", "\x8d", "\x8f", "\x90", "\x9d"})
        refuses(qPrintable(QStringLiteral("windows-1252 0x%1")
                               .arg(uchar(*undefined), 2, 16, QLatin1Char('0'))),
                "windows-1252", undefined);
    // Strict means one bad byte fails the whole decode: no partial text and no replacement
    // characters, only an empty optional.
    refuses("ascii past 0x7F", "us-ascii", "caf\xe9");
    refuses("utf-8 overlong slash", "utf-8", "\xc0\xaf");
    refuses("utf-8 overlong three bytes", "utf-8", "\xe0\x80\xaf");
    refuses("utf-8 surrogate", "utf-8", "\xed\xa0\x80");
    refuses("utf-8 past U+10FFFF", "utf-8", "\xf4\x90\x80\x80");
    // A sequence cut off at the end of the input fails just as one broken in the middle does.
    refuses("utf-8 cut off", "utf-8", "a\xe2\x82");
    refuses("utf-8 lone continuation", "utf-8", "a\x80");
    refuses("utf-8 F5", "utf-8", "\xf5\x80\x80\x80");
    // Three bytes cannot form whole 16-bit units, so the trailing odd byte fails the decode.
    refuses("utf-16 odd byte", "utf-16le", QByteArray("a\0b", 3));
    refuses("utf-16 lone high surrogate", "utf-16le", QByteArray("\x40\xd8", 2));
    refuses("utf-16 lone low surrogate", "utf-16be",
            QByteArray("\xdc\x00\x00"
                       "a",
                       4));
    // A low surrogate followed by a high one is not a pair, so both halves count as lone.
    refuses("utf-16 surrogates reversed", "utf-16le", QByteArray("\x00\xdc\x40\xd8", 4));

    // Labels of nothing we read, the machine's own code page among them.
    for (const char *label :
         {"Locale", "System", "bogus", "", "utf-7", "utf-32", "windows-1250", "iso-8859-2",
          "x-user-defined", "cp 1251", "\"cp1251\"", "windows-1251;", "koi8-r\v"})
        refuses(qPrintable(QStringLiteral("label \"%1\"").arg(QLatin1String(label))), label, "a");
}

void CharsetsTest::decodeCharset_isStrictAndTheSameEverywhere()
{
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, read);
    QFETCH(QString, text);
    const std::optional<Charset> charset = charsetForLabel(label);
    // An unknown label and bad bytes both end as an empty optional, so a failing row cannot tell
    // which of the two steps refused.
    const std::optional<QString> decoded =
        charset ? decodeCharset(*charset, bytes) : std::optional<QString>();
    QCOMPARE(decoded.has_value(), read);
    if (read)
        QCOMPARE(*decoded, text);
}

QTEST_GUILESS_MAIN(CharsetsTest)
#include "tst_charsets.moc"
