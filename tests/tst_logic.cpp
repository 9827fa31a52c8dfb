// Pure functions: the browser identity, addresses, answer and picture checks,
// and the error box's wording. On Linux also the file writer, on the real
// file system.
#include "answers.h"
#include "charsets.h"
#include "errorbox.h"
#include "failure.h"
#include "linkcheck.h"
#include "png.h"
#include "qrdrawing.h"
#include "savefile.h"
#include "services.h"
#include "systempage.h"
#include "systemreason.h"
#include "testserver.h"
#include "uri.h"
#include "useragent.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

#include <cerrno>
#include <cstring>
#include <random>

#ifdef Q_OS_LINUX
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

class LogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void randomUserAgent_hasTheBrowserShapeAndBounds();
    void randomUserAgent_drawsAThenBFromOneGenerator();

    void systemReason_isSaidInRussian_data();
    void systemReason_isSaidInRussian();
    void requestAddresses_carryTheWholeValue_data();
    void requestAddresses_carryTheWholeValue();
    void serviceBases_areReadFromTheirText_data();
    void serviceBases_areReadFromTheirText();

    void readShortLink_data();
    void readShortLink();
    void readShortLink_declaredCharset_data();
    void readShortLink_declaredCharset();
    void decodeCharset_isStrictAndTheSameEverywhere_data();
    void decodeCharset_isStrictAndTheSameEverywhere();

    void resolvedReference_data();
    void resolvedReference();
    void checkLinkAnswer_data();
    void checkLinkAnswer();

    void readQrModules_data();
    void readQrModules();
    void halfBlockDrawing_data();
    void halfBlockDrawing();

    void checkPng_data();
    void checkPng();
    void decodePng_data();
    void decodePng();

    void failureText_data();
    void failureText();
    void failureText_coversEveryKind();
    void errorBoxText_data();
    void errorBoxText();
    void applicationTitle_data();
    void applicationTitle();

#ifdef Q_OS_LINUX
    void writeFile_replacesKeepingOwnerGroupAndMode_data();
    void writeFile_replacesKeepingOwnerGroupAndMode();
    void writeFile_nameSwappedMeanwhile_neverWritesWhatItBecame();
    void writeFile_fileSystemRefuses_leavesTheOldFile_data();
    void writeFile_fileSystemRefuses_leavesTheOldFile();
#endif
#ifdef Q_OS_WIN
    void writeFile_windows_data();
    void writeFile_windows();
    void writeFile_keepsItsOwnAccessList();
    void writeFile_throughALink_replacesItsTarget();
    void windowsReason_isSaidInRussian_data();
    void windowsReason_isSaidInRussian();
    void openInSystem_saysWhyNot();
#endif
};

static const QRegularExpression IdentityPattern(QStringLiteral(
    R"(^Mozilla/5\.0 \(Windows NT 10\.0; Win64; x64\) AppleWebKit/537\.36 \(KHTML, like Gecko\) )"
    R"(Chrome/48\.0\.(0|[1-9][0-9]*)\.82 Safari/537\.36 Edge/14\.(-?[1-9][0-9]*|0)$)"));

void LogicTest::randomUserAgent_hasTheBrowserShapeAndBounds()
{
    seedRandomUserAgent(12345);
    int negatives = 0;
    QSet<QString> seen;
    constexpr int Draws = 20000;
    for (int i = 0; i < Draws; ++i) {
        const QString identity = RandomUserAgent();
        const QRegularExpressionMatch m = IdentityPattern.match(identity);
        QVERIFY2(m.hasMatch(), qPrintable(identity));
        const qint64 a = m.captured(1).toLongLong();
        const qint64 b = m.captured(2).toLongLong();
        QVERIFY(a >= 0 && a < 0x107A3FFF);
        // b is an unsigned draw below 0xA4C67FFF read as signed 32 bits.
        QVERIFY(b >= -0x80000000LL && b <= 0x7FFFFFFFLL);
        if (b < 0) {
            QVERIFY(b + 0x100000000LL < 0xA4C67FFFLL);
            ++negatives;
        }
        seen.insert(identity);
    }
    // (0xA4C67FFF - 2^31) / 0xA4C67FFF is about 22 %.
    QVERIFY2(negatives > Draws * 0.20 && negatives < Draws * 0.24,
             qPrintable(QString::number(negatives)));
    QVERIFY(seen.size() > Draws - 5);
}

void LogicTest::randomUserAgent_drawsAThenBFromOneGenerator()
{
    // The same seed gives the same sequence: one generator, nothing else drawn.
    seedRandomUserAgent(7);
    const QString first = RandomUserAgent();
    const QString second = RandomUserAgent();
    QVERIFY(first != second);
    seedRandomUserAgent(7);
    QCOMPARE(RandomUserAgent(), first);
    QCOMPARE(RandomUserAgent(), second);

    // a is drawn before b: with std::mt19937 seeded 7, uniform draws below the
    // two bounds in that order.
    std::mt19937 engine(7);
    const auto a = std::uniform_int_distribution<std::uint32_t>(0, 0x107A3FFFu - 1)(engine);
    const auto b = std::uniform_int_distribution<std::uint32_t>(0, 0xA4C67FFFu - 1)(engine);
    QVERIFY(first.contains(QStringLiteral("Chrome/48.0.") + QString::number(a) +
                           QStringLiteral(".82")));
    QVERIFY(first.endsWith(QStringLiteral("Edge/14.") + QString::number(std::int32_t(b))));
}

void LogicTest::requestAddresses_carryTheWholeValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("http://example.com/page");
    QTest::newRow("ampersand and fragment")
        << QStringLiteral("https://example.com/a?b=1&c=2#frag&x=y");
    QTest::newRow("plus, percent, spaces") << QStringLiteral("http://e.com/?q=a+b%20c d%zz%");
    QTest::newRow("cyrillic") << QStringLiteral("https://пример.рф/путь?имя=значение");
    QTest::newRow("line breaks and controls")
        << QStringLiteral("http://e.com/\r\nHost: evil\r\n\x01\t");
    QTest::newRow("nul and bidi") << (QStringLiteral("a") + QChar(0) + QStringLiteral("b\u202Ec"));
    QTest::newRow("only spaces") << QStringLiteral("   ");
}

void LogicTest::requestAddresses_carryTheWholeValue()
{
    QFETCH(QString, value);
    const QUrl base(QStringLiteral("https://short.example:8443"));
    const QUrl shorten = services::shortenUrl(base, value);
    QVERIFY(shorten.isValid());
    const QByteArray encoded = shorten.toEncoded();
    QVERIFY(encoded.startsWith("https://short.example:8443/--?url="));
    const QByteArray raw = encoded.mid(encoded.indexOf("?url=") + 5);
    // One query value, nothing the server or the client could split or cut.
    for (const char c : raw)
        QVERIFY2(QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%")
                     .contains(c),
                 raw.constData());
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(raw)), value);

    const QUrl qr = services::qrUrl(QUrl(QStringLiteral("http://127.0.0.1:9")), value);
    const QByteArray qrEncoded = qr.toEncoded();
    QVERIFY(qrEncoded.startsWith("http://127.0.0.1:9/qr/?clean=1&text="));
    QCOMPARE(QString::fromUtf8(
                 QByteArray::fromPercentEncoding(qrEncoded.mid(qrEncoded.indexOf("&text=") + 6))),
             value);
}

void LogicTest::serviceBases_areReadFromTheirText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("request"); // empty: unusable, never production
    QTest::newRow("empty") << QByteArray() << QByteArray("https://clck.ru/--?url=x");
    QTest::newRow("host and port")
        << QByteArray("http://127.0.0.1:8080") << QByteArray("http://127.0.0.1:8080/--?url=x");
    QTest::newRow("a path is kept")
        << QByteArray("https://localhost:1/api") << QByteArray("https://localhost:1/api/--?url=x");
    QTest::newRow("a path with a slash") << QByteArray("https://localhost:1/api/v2/")
                                         << QByteArray("https://localhost:1/api/v2/--?url=x");
    QTest::newRow("another scheme") << QByteArray("ftp://127.0.0.1") << QByteArray();
    QTest::newRow("no scheme") << QByteArray("localhost:8080") << QByteArray();
    QTest::newRow("a query") << QByteArray("https://h.example/?key=1") << QByteArray();
    QTest::newRow("an empty query") << QByteArray("https://h.example/?") << QByteArray();
    QTest::newRow("a fragment") << QByteArray("https://h.example/#top") << QByteArray();
    QTest::newRow("a user name") << QByteArray("https://me@h.example") << QByteArray();
    QTest::newRow("no host") << QByteArray("https:///path") << QByteArray();
    QTest::newRow("a space") << QByteArray("https://h.example/a b") << QByteArray();
}

void LogicTest::serviceBases_areReadFromTheirText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, request);
    const QUrl base = services::baseFromText(text, services::productionShortenerBase());
    QCOMPARE(services::shortenUrl(base, QStringLiteral("x")).toEncoded(), request);

    QCOMPARE(services::qrUrl(services::baseFromText("https://localhost:1/qr-service",
                                                    services::productionQrBase()),
                             QStringLiteral("y"))
                 .toEncoded(),
             QByteArray("https://localhost:1/qr-service/qr/?clean=1&text=y"));
    // Unconfigured means production, for both services.
    const ServiceConfiguration unconfigured;
    QCOMPARE(unconfigured.shortener, QUrl(QStringLiteral("https://clck.ru")));
    QCOMPARE(unconfigured.qr, QUrl(QStringLiteral("https://disk.yandex.net")));
    QVERIFY(unconfigured.extraCaFile.isEmpty());
}

void LogicTest::readShortLink_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("link");
    // None: a link, or nothing for an empty body.
    QTest::addColumn<Failure::Kind>("kind");
    using Kind = Failure::Kind;

    const QString link = QStringLiteral("https://clck.ru/3Abc");
    QTest::newRow("plain") << QByteArray("https://clck.ru/3Abc") << QByteArray() << link
                           << Kind::None;
    QTest::newRow("one LF dropped")
        << QByteArray("https://clck.ru/3Abc\n") << QByteArray() << link << Kind::None;
    QTest::newRow("one CRLF dropped")
        << QByteArray("https://clck.ru/3Abc\r\n") << QByteArray() << link << Kind::None;
    QTest::newRow("http") << QByteArray("http://a.b/c") << QByteArray()
                          << QStringLiteral("http://a.b/c") << Kind::None;
    QTest::newRow("empty is quiet") << QByteArray() << QByteArray() << QString() << Kind::None;
    QTest::newRow("lone line break is quiet")
        << QByteArray("\n") << QByteArray() << QString() << Kind::None;
    QTest::newRow("latin1 charset")
        << QByteArray("http://a.b/\xe9") << QByteArray("text/plain; charset=\"ISO-8859-1\"")
        << QStringLiteral("http://a.b/é") << Kind::None;

    QTest::newRow("two line breaks")
        << QByteArray("https://clck.ru/3Abc\n\n") << QByteArray() << QString() << Kind::NotALink;
    QTest::newRow("two lines") << QByteArray("https://clck.ru/a\nhttps://clck.ru/b") << QByteArray()
                               << QString() << Kind::NotALink;
    QTest::newRow("html page") << QByteArray("<html><body>captcha</body></html>")
                               << QByteArray("text/html") << QString() << Kind::NotALink;
    QTest::newRow("leading space")
        << QByteArray(" https://clck.ru/a") << QByteArray() << QString() << Kind::NotALink;
    QTest::newRow("inner space") << QByteArray("https://clck.ru/a b") << QByteArray() << QString()
                                 << Kind::NotALink;
    QTest::newRow("tab") << QByteArray("https://clck.ru/a\t") << QByteArray() << QString()
                         << Kind::NotALink;
    QTest::newRow("NUL") << QByteArray("https://clck.ru/a\0b", 19) << QByteArray() << QString()
                         << Kind::NotALink;
    QTest::newRow("escape") << QByteArray("https://clck.ru/\x1b[31m") << QByteArray() << QString()
                            << Kind::NotALink;
    QTest::newRow("bidi override") << QByteArray("https://clck.ru/\xe2\x80\xaegpj.exe")
                                   << QByteArray() << QString() << Kind::NotALink;
    QTest::newRow("zero-width space") << QByteArray("https://clck.ru/\xe2\x80\x8b") << QByteArray()
                                      << QString() << Kind::NotALink;
    QTest::newRow("no-break space")
        << QByteArray("https://clck.ru/\xc2\xa0") << QByteArray() << QString() << Kind::NotALink;
    QTest::newRow("C1 control via latin1")
        << QByteArray("http://a.b/\x85") << QByteArray("text/plain; charset=latin1") << QString()
        << Kind::NotALink;
    QTest::newRow("cut-off utf-8 character") << QByteArray("https://s.example/ab\xe2\x80")
                                             << QByteArray() << QString() << Kind::NotALink;
    QTest::newRow("broken utf-8") << QByteArray("https://clck.ru/\xff\xfe") << QByteArray()
                                  << QString() << Kind::NotALink;
    QTest::newRow("javascript scheme")
        << QByteArray("javascript:alert(1)") << QByteArray() << QString() << Kind::NotALink;
    QTest::newRow("file scheme") << QByteArray("file:///etc/passwd") << QByteArray() << QString()
                                 << Kind::NotALink;
    QTest::newRow("no host") << QByteArray("https:///path") << QByteArray() << QString()
                             << Kind::NotALink;
    QTest::newRow("relative") << QByteArray("/3Abc") << QByteArray() << QString() << Kind::NotALink;
    QTest::newRow("too long") << QByteArray("https://a.b/" + QByteArray(MaxShortLinkLength, 'x'))
                              << QByteArray() << QString() << Kind::NotALink;

    // Links that read as where they lead.
    const auto accepted = [](const char *name, const char *body) {
        QTest::newRow(name) << QByteArray(body) << QByteArray() << QString::fromUtf8(body)
                            << Kind::None;
    };
    accepted("query and fragment", "https://clck.ru/abc?x=1#y");
    accepted("IPv4 address and port", "http://127.0.0.1:8443/x");
    accepted("IPv6 address and port", "https://[::1]:8443/x");
    accepted("digits in a label", "https://365.example/x");
    accepted("percent escape", "https://sho.rt/a%20b%2F");
    accepted("escaped look-alike slash shows as its escape", "https://sho.rt/a%E2%88%95b");
    accepted("dots inside segments", "https://sho.rt/a..b/.x/...");
    accepted("Cyrillic path", "https://sho.rt/привет");
    accepted("CJK and Hangul syllables", "https://sho.rt/日本/한국");
    accepted("letters in query and fragment", "https://sho.rt/x?q=ёж#раздел");
    accepted("letter beyond the BMP", "https://sho.rt/\xf0\xa0\x80\x80");
    accepted("Devanagari digits", "https://sho.rt/\xe0\xa5\xa7\xe0\xa5\xa8");

    // Scheme and host as a browser opens them: in lower case; the rest as sent.
    const auto shownAs = [](const char *name, const char *body, const char *shown) {
        QTest::newRow(name) << QByteArray(body) << QByteArray() << QString::fromUtf8(shown)
                            << Kind::None;
    };
    shownAs("upper case", "HTTPS://SHO.RT/3Abc", "https://sho.rt/3Abc");
    shownAs("mixed case", "HTTPS://Clck.RU/3ABcDe", "https://clck.ru/3ABcDe");
    shownAs("capital I that reads as l", "https://cIck.ru/3ABcDe", "https://cick.ru/3ABcDe");
    shownAs("IPv6 address in upper case", "https://[2001:DB8::AB]:8443/Ab",
            "https://[2001:db8::ab]:8443/Ab");
    shownAs("port, query and fragment", "Http://Sho.Rt:8080/X?Q=A#F", "http://sho.rt:8080/X?Q=A#F");
    shownAs("host without a path", "https://SHO.RT?Q", "https://sho.rt?Q");

    // Real words, each as a person reads it in the window.
    accepted("Japanese with the prolonged sound mark", "https://sho.rt/ラーメン");
    accepted("Japanese with the iteration mark", "https://sho.rt/人々");
    accepted("Japanese kanji and hiragana", "https://sho.rt/東京/ひらがな");
    accepted("katakana no among katakana", "https://sho.rt/ノート");
    accepted("Latin and katakana in one word", "https://sho.rt/Tシャツ");
    accepted("Chinese with ideographic zero", "https://sho.rt/中文/二〇二四");
    accepted("Hindi with vowel signs and a virama", "https://sho.rt/हिन्दी/नमस्ते");
    accepted("Hindi with a visarga", "https://sho.rt/नमः");
    accepted("Tamil with a virama", "https://sho.rt/தமிழ்");
    accepted("Bengali with an anusvara", "https://sho.rt/বাংলা");
    accepted("Thai with tone marks", "https://sho.rt/ภาษาไทย/ที่นี่");
    accepted("Thai repetition mark", "https://sho.rt/เด็กๆ");
    accepted("Thai vowel AM", "https://sho.rt/น้ำ/คำแนะนำ");
    accepted("Lao vowel AM", "https://sho.rt/ນ້ຳ");
    accepted("katakana middle dot between katakana", "https://sho.rt/ジョー・バイデン");
    accepted("Korean", "https://sho.rt/한국어");
    accepted("Greek", "https://sho.rt/ελληνικά");
    accepted("Cyrillic short i, composed", "https://sho.rt/\xd0\xb9\xd0\xbe\xd0\xb4");
    accepted("Georgian", "https://sho.rt/ქართული");
    accepted("Armenian", "https://sho.rt/հայերեն");
    accepted("Tibetan syllable", "https://sho.rt/\u0f56\u0f7c\u0f51");
    accepted("Vietnamese, composed", "https://sho.rt/ti\xe1\xba\xbfng-vi\xe1\xbb\x87t");
    // No single character stands for these letter-and-mark pairs.
    accepted("Yoruba marks on dotted vowels",
             "https://sho.rt/\xe1\xba\xb9\xcc\x80k\xe1\xbb\x8d\xcc\x81");
    accepted("words of several scripts, one each", "https://sho.rt/Москва-東京-Paris");

    // Links whose text reads as another address.
    const auto deceptive = [](const char *name, const char *body, Kind kind = Kind::DeceptiveLink) {
        QTest::newRow(name) << QByteArray(body) << QByteArray() << QString() << kind;
    };
    deceptive("user information", "https://clck.ru@evil.test/3Abc");
    deceptive("user and password", "https://clck.ru:443@evil.test/3Abc");
    deceptive("empty user information", "https://@sho.rt/x");
    deceptive("division slash in host", "https://clck.ru\u2215evil.test/x");
    deceptive("fraction slash in host", "https://clck.ru\u2044evil.test/x");
    deceptive("big solidus in host", "https://clck.ru\u29f8evil.test/x");
    deceptive("fullwidth solidus in host", "https://clck.ru\uff0fevil.test/x", Kind::NotALink);
    deceptive("ideographic full stop in host", "https://sho\u3002rt/x");
    deceptive("division slash in path", "https://sho.rt/evil.test\u2215x");
    deceptive("fullwidth question mark in path", "https://sho.rt/a\uff1fq=1");
    deceptive("Hangul filler", "https://sho.rt/a\u3164");
    deceptive("Hangul choseong filler", "https://sho.rt/\u115fa");
    deceptive("halfwidth Hangul filler", "https://sho.rt/a\uffa0");
    deceptive("braille blank", "https://sho.rt/a\u2800");
    deceptive("combining grapheme joiner", "https://sho.rt/a\u034fb");
    deceptive("variation selector", "https://sho.rt/a\ufe0f");
    deceptive("variation selector beyond the BMP", "https://sho.rt/a\xf3\xa0\x84\x80");
    deceptive("Mongolian variation selector", "https://sho.rt/a\u180b");
    deceptive("Khmer inherent vowel", "https://sho.rt/a\u17b4");
    deceptive("enclosing mark", "https://sho.rt/a\u20dd");
    deceptive("fullwidth letter", "https://sho.rt/\uff41");
    deceptive("ligature", "https://sho.rt/\ufb01le");
    deceptive("mathematical digit", "https://sho.rt/\xf0\x9d\x9f\x8e");
    deceptive("Kelvin sign", "https://sho.rt/\u212a");
    deceptive("CJK compatibility ideograph", "https://sho.rt/\uf900");
    deceptive("titlecase digraph", "https://sho.rt/\u01c5");
    deceptive("conjoining jamo", "https://sho.rt/\u1100\u1161");
    deceptive("emoji", "https://sho.rt/\xf0\x9f\x98\x80");

    // Words that read as something else.
    deceptive("look-alike slashes in the path", "https://sho.rt/a\u2044b/c\u29f8d");
    deceptive("fullwidth solidus in the path", "https://sho.rt/evil.test\uff0fx");
    deceptive("look-alike dots", "https://sho.rt/a\u2024b\uff0ec\u3002d");
    deceptive("Armenian full stop", "https://sho.rt/\u0561\u0589\u0562");
    deceptive("look-alike colons and question mark", "https://sho.rt/a\ua789b\uff1ac\ufe56d");
    // UTS #39 allows these in identifiers, but they are punctuation.
    deceptive("middle dot", "https://sho.rt/l\u00b7l");
    deceptive("katakana middle dot between Latin letters", "https://sho.rt/a\u30fbb");
    deceptive("hyphenation point", "https://sho.rt/a\u2027b");
    deceptive("right single quotation mark", "https://sho.rt/a\u2019b");
    deceptive("Tibetan tsheg as a dot segment", "https://sho.rt/a/\u0f0b/b");
    deceptive("Cyrillic a in a Latin word", "https://sho.rt/payp\u0430l");
    deceptive("Greek omicron in a Latin word", "https://sho.rt/g\u03bfogle");
    deceptive("Cyrillic and Han in one word", "https://sho.rt/при東京");
    deceptive("Bengali four beside ASCII digits", "https://sho.rt/1\u09ea");
    deceptive("katakana no between Latin letters", "https://sho.rt/evil.test\u30cex");
    deceptive("CJK stroke as a slash", "https://sho.rt/a/\u4e3f/b");
    deceptive("Devanagari glottal stop as a question mark", "https://sho.rt/x/\u097d/y");
    deceptive("combining acute, decomposed", "https://sho.rt/e\u0301");
    deceptive("Vietnamese, decomposed", "https://sho.rt/tie\u0302\u0301ng");
    deceptive("Cyrillic short i, decomposed", "https://sho.rt/\u0438\u0306\u043e\u0434");
    deceptive("lone combining mark after a slash", "https://sho.rt/\u0301x");
    deceptive("combining overlay after =", "https://sho.rt/a=\u0338b");
    deceptive("combining overlay after /", "https://sho.rt/a/\u0338b");
    deceptive("combining overlay on a letter", "https://sho.rt/o\u0338");
    deceptive("dot above on i", "https://sho.rt/pi\u0307n");
    deceptive("accent on a Han letter", "https://sho.rt/\u6771\u0301");
    deceptive("kana voiced sound mark on a Latin letter", "https://sho.rt/a\u3099");
    deceptive("Devanagari virama on a Latin letter", "https://sho.rt/a\u094d");
    deceptive("Tamil vowel sign on a Devanagari letter", "https://sho.rt/\u0915\u0bbf");
    deceptive("modifier letter colon", "https://sho.rt/a\u02d0b");
    deceptive("modifier letter apostrophe", "https://sho.rt/a\u02bcb");
    deceptive("modifier letter apostrophe in a Cyrillic word", "https://sho.rt/м\u02bcята");
    deceptive("prolonged sound mark after Latin", "https://sho.rt/a\u30fcb");
    deceptive("iteration mark first in a word", "https://sho.rt/x/\u3005");
    deceptive("halfwidth katakana", "https://sho.rt/\uff97\uff70\uff92\uff9d");
    deceptive("Cherokee, a little-used script", "https://sho.rt/\u13a3\u13b3\u13a9");
    deceptive("Hebrew segments", "https://sho.rt/\u05d0/\u05d1");
    deceptive("Arabic word", "https://sho.rt/\u0633\u0644\u0627\u0645");
    deceptive("Arabic-Indic digits", "https://sho.rt/\u0661\u0662");
    deceptive("Persian zeros as a dot-dot segment", "https://sho.rt/x/\u06f0\u06f0/y");
    deceptive("right-to-left mark", "https://sho.rt/a\u200fb", Kind::NotALink);
    deceptive("zero-width joiner in a Hindi word", "https://sho.rt/\u0915\u094d\u200d\u0937",
              Kind::NotALink);
    deceptive("Cyrillic host", "https://пример.рф/x");
    deceptive("mixed-script host", "https://\u0441lck.ru/3Abc");
    deceptive("encoded international host", "https://xn--80ak6aa92e.com/x");
    deceptive("reserved label", "https://ab--cd.example/x");
    deceptive("underscore in host", "https://a_b.example/x");
    deceptive("trailing dot", "https://sho.rt./x");
    deceptive("hexadecimal IPv4", "http://0x7f.1/x");
    deceptive("IPv4 as one number", "http://2130706433/x");
    deceptive("octal IPv4", "http://010.0.0.1/x");
    deceptive("short IPv4", "http://127.1/x");
    deceptive("IPv4 past 255", "http://256.0.0.1/x");
    deceptive("IPv4 with a trailing dot", "http://1.2.3.4./x");
    deceptive("numeric last label", "https://sho.123/x");
    deceptive("hexadecimal last label", "https://sho.0x1f/x");
    deceptive("IPv6 zone", "https://[fe80::1%25eth0]/x");
    deceptive("future address form", "https://[v1.x]/x");
    deceptive("dot-dot segment", "https://sho.rt/a/../evil");
    deceptive("escaped dot-dot segment", "https://sho.rt/a/%2E%2e/evil");
    deceptive("half-escaped dot-dot segment", "https://sho.rt/a/.%2e/evil");
    deceptive("dot segment", "https://sho.rt/./x");
    deceptive("final dot segment", "https://sho.rt/x/.");
    // Refused by the URL check before anything else looks at them.
    deceptive("backslash", "https://sho.rt\\evil.test/x", Kind::NotALink);
    deceptive("backslash before user information", "https://evil.test\\@sho.rt/", Kind::NotALink);
    deceptive("escaped host", "https://sh%6F.rt/x", Kind::NotALink);
    deceptive("no slashes", "https:sho.rt/x", Kind::NotALink);
    deceptive("label starting with a hyphen", "https://-sho.rt/x", Kind::NotALink);
    deceptive("empty label", "https://sho..rt/x", Kind::NotALink);
}

void LogicTest::readShortLink()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, link);
    QFETCH(Failure::Kind, kind);
    const ShortLinkAnswer answer = ::readShortLink(body, contentType);
    QCOMPARE(answer.link, link);
    QCOMPARE(answer.failure.kind, kind);
}

void LogicTest::readShortLink_declaredCharset_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("link");
    QTest::addColumn<Failure::Kind>("kind");
    using Kind = Failure::Kind;

    const QByteArray cyrillic("https://sho.rt/\xef\xf0\xe8\xe2\xe5\xf2"); // windows-1251
    const QString privet = QStringLiteral("https://sho.rt/привет");
    QTest::newRow("windows-1251") << cyrillic << QByteArray("text/plain; charset=windows-1251")
                                  << privet << Kind::None;
    QTest::newRow("quoted, upper case, an alias")
        << cyrillic << QByteArray("text/plain;charset=\"CP1251\"") << privet << Kind::None;
    QTest::newRow("koi8-r after another parameter")
        << QByteArray("https://sho.rt/\xd0\xd2\xc9\xd7\xc5\xd4")
        << QByteArray("text/plain; format=flowed; charset=koi8-r") << privet << Kind::None;
    QTest::newRow("windows-1252") << QByteArray("https://sho.rt/caf\xe9")
                                  << QByteArray("text/plain; charset=windows-1252")
                                  << QStringLiteral("https://sho.rt/café") << Kind::None;
    QTest::newRow("UTF-16 with its mark and no charset")
        << QByteArray("\xff\xfeh\0t\0t\0p\0:\0/\0/\0a\0.\0b\0", 22) << QByteArray()
        << QStringLiteral("http://a.b") << Kind::None;
    QTest::newRow("UTF-16LE, CRLF dropped")
        << QByteArray("h\0t\0t\0p\0:\0/\0/\0a\0.\0b\0\r\0\n\0", 24)
        << QByteArray("text/plain; charset=utf-16le") << QStringLiteral("http://a.b") << Kind::None;
    QTest::newRow("UTF-16BE, LF dropped")
        << QByteArray("\0h\0t\0t\0p\0:\0/\0/\0a\0.\0b\0\n", 22)
        << QByteArray("text/plain; charset=utf-16be") << QStringLiteral("http://a.b") << Kind::None;
    QTest::newRow("UTF-8 mark") << QByteArray("\xef\xbb\xbfhttp://a.b") << QByteArray()
                                << QStringLiteral("http://a.b") << Kind::None;

    // The machine's code page, or a guess, could read the bytes as another
    // address; an ASCII link shows it is the charset that is refused.
    const QByteArray ascii("https://clck.ru/3Abc");
    for (const char *charset : {"Locale", "System", "bogus", "utf-7", "windows-1250", "utf-32",
                                "x-user-defined", "cp 1251", "", "\"\""}) {
        QTest::addRow("charset=%s refused", charset)
            << ascii << QByteArray("text/plain; charset=") + charset << QString() << Kind::NotALink;
    }
    QTest::newRow("undefined byte")
        << QByteArray("https://sho.rt/\x98") << QByteArray("text/plain; charset=windows-1251")
        << QString() << Kind::NotALink;
    QTest::newRow("C1 control via ISO-8859-1, not windows-1252's ellipsis")
        << QByteArray("http://a.b/\x85") << QByteArray("text/plain; charset=iso-8859-1")
        << QString() << Kind::NotALink;
}

void LogicTest::readShortLink_declaredCharset()
{
    readShortLink();
}

void LogicTest::decodeCharset_isStrictAndTheSameEverywhere_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("text");

    const auto reads = [](const char *name, const char *label, const QByteArray &bytes,
                          const QString &text) {
        QTest::newRow(name) << QByteArray(label) << bytes << true << text;
    };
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
    reads("utf-16le", "utf-16le", QByteArray("\x3f\x04\x20\x00\x40\xd8\x00\xdc", 8),
          QStringLiteral("п \U00020000"));
    reads("utf-16be", "utf-16be", QByteArray("\x04\x3f\x00\x20\xd8\x40\xdc\x00", 8),
          QStringLiteral("п \U00020000"));
    reads("utf-16 is little-endian", "utf-16", QByteArray("\x3f\x04", 2), QStringLiteral("п"));
    reads("nothing", "koi8-r", "", QString());

    // Labels as the WHATWG Encoding Standard lists them.
    reads("cp1251", "cp1251", "\xef", QStringLiteral("п"));
    reads("x-cp1251", "x-cp1251", "\xef", QStringLiteral("п"));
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
    reads("UTF-8 mark over windows-1251", "windows-1251", "\xef\xbb\xbf\xd0\xbf",
          QStringLiteral("п"));
    reads("big-endian mark over utf-16", "utf-16", QByteArray("\xfe\xff\x04\x3f", 4),
          QStringLiteral("п"));
    reads("little-endian mark over utf-16be", "utf-16be", QByteArray("\xff\xfe\x3f\x04", 4),
          QStringLiteral("п"));

    // Bytes that are no character of their charset.
    refuses("windows-1251 0x98", "windows-1251", "a\x98");
    for (const char *undefined : {"\x81", "\x8d", "\x8f", "\x90", "\x9d"})
        refuses(qPrintable(QStringLiteral("windows-1252 0x%1")
                               .arg(uchar(*undefined), 2, 16, QLatin1Char('0'))),
                "windows-1252", undefined);
    refuses("ascii past 0x7F", "us-ascii", "caf\xe9");
    refuses("utf-8 overlong slash", "utf-8", "\xc0\xaf");
    refuses("utf-8 overlong three bytes", "utf-8", "\xe0\x80\xaf");
    refuses("utf-8 surrogate", "utf-8", "\xed\xa0\x80");
    refuses("utf-8 past U+10FFFF", "utf-8", "\xf4\x90\x80\x80");
    refuses("utf-8 cut off", "utf-8", "a\xe2\x82");
    refuses("utf-8 lone continuation", "utf-8", "a\x80");
    refuses("utf-8 F5", "utf-8", "\xf5\x80\x80\x80");
    refuses("utf-16 odd byte", "utf-16le", QByteArray("a\0b", 3));
    refuses("utf-16 lone high surrogate", "utf-16le", QByteArray("\x40\xd8", 2));
    refuses("utf-16 lone low surrogate", "utf-16be",
            QByteArray("\xdc\x00\x00"
                       "a",
                       4));
    refuses("utf-16 surrogates reversed", "utf-16le", QByteArray("\x00\xdc\x40\xd8", 4));

    // Labels of nothing we read, the machine's own code page among them.
    for (const char *label :
         {"Locale", "System", "bogus", "", "utf-7", "utf-32", "windows-1250", "iso-8859-2",
          "x-user-defined", "cp 1251", "\"cp1251\"", "windows-1251;", "koi8-r\v"})
        refuses(qPrintable(QStringLiteral("label \"%1\"").arg(QLatin1String(label))), label, "a");
}

void LogicTest::decodeCharset_isStrictAndTheSameEverywhere()
{
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, read);
    QFETCH(QString, text);
    const std::optional<Charset> charset = charsetForLabel(label);
    const std::optional<QString> decoded =
        charset ? decodeCharset(*charset, bytes) : std::optional<QString>();
    QCOMPARE(decoded.has_value(), read);
    if (read)
        QCOMPARE(*decoded, text);
}

namespace {

QByteArray headerOnlyPng(quint32 width, quint32 height, int depth = 8)
{
    QByteArray ihdr;
    for (const quint32 v : {width, height})
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    ihdr.append(char(depth)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
           pngChunk("IEND", {});
}

} // namespace

void LogicTest::checkPng_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Failure::Kind>("failure");
    using Kind = Failure::Kind;

    const QByteArray good = makePng(QSize(123, 45), Qt::black);
    QTest::newRow("real picture") << good << QSize(123, 45) << Kind::None;
    // The byte bound counts 4 bytes a pixel, 8 for 16-bit channels.
    const int rows = int(MaxPictureBytes / 4 / MaxPictureSide);
    QTest::newRow("largest allowed")
        << headerOnlyPng(MaxPictureSide, rows) << QSize(MaxPictureSide, rows) << Kind::None;
    QTest::newRow("a row past the byte bound")
        << headerOnlyPng(MaxPictureSide, rows + 1) << QSize() << Kind::PictureTooManyBytes;
    QTest::newRow("16-bit, largest allowed") << headerOnlyPng(MaxPictureSide / 2, rows, 16)
                                             << QSize(MaxPictureSide / 2, rows) << Kind::None;
    QTest::newRow("16-bit, a row past the byte bound")
        << headerOnlyPng(MaxPictureSide / 2, rows + 1, 16) << QSize() << Kind::PictureTooManyBytes;
    QTest::newRow("bomb header") << headerOnlyPng(100000, 100000) << QSize()
                                 << Kind::PictureTooLarge;
    QTest::newRow("wide strip") << headerOnlyPng(MaxPictureSide + 1, 1) << QSize()
                                << Kind::PictureTooLarge;
    QTest::newRow("zero size") << headerOnlyPng(0, 10) << QSize() << Kind::PictureZeroSize;
    QTest::newRow("empty") << QByteArray() << QSize() << Kind::PictureEmpty;
    QTest::newRow("html") << QByteArray("<html>not a picture</html>") << QSize()
                          << Kind::PictureNotPng;
    QTest::newRow("signature only") << good.left(8) << QSize() << Kind::PictureTruncated;
    QTest::newRow("truncated in data")
        << good.left(good.size() / 2) << QSize() << Kind::PictureTruncated;
    QTest::newRow("no end chunk") << good.left(good.size() - 12) << QSize()
                                  << Kind::PictureTruncated;
    QByteArray badCrc = good;
    badCrc[badCrc.indexOf("IDAT") + 6] = char(badCrc[badCrc.indexOf("IDAT") + 6] ^ 0x55);
    QTest::newRow("bad CRC in data") << badCrc << QSize() << Kind::PictureBadCrc;
    QByteArray hugeLength = good;
    hugeLength.replace(8, 4, QByteArray("\x7f\xff\xff\xff", 4));
    QTest::newRow("chunk length past the end") << hugeLength << QSize() << Kind::PictureTruncated;
}

void LogicTest::checkPng()
{
    QFETCH(QByteArray, data);
    QFETCH(QSize, size);
    QFETCH(Failure::Kind, failure);
    const PngCheck check = ::checkPng(data);
    QCOMPARE(check.failure.kind, failure);
    if (failure == Failure::Kind::None)
        QCOMPARE(check.size, size);
}

void LogicTest::decodePng_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("plain"); // decoded as is by Qt, what the data must give
    QTest::addColumn<Failure::Kind>("failure");
    using Kind = Failure::Kind;

    const QByteArray good = makePng(QSize(33, 21), Qt::black);
    QTest::newRow("plain picture") << good << good << Kind::None;

    const QByteArray text =
        pngChunk("tEXt", QByteArray("Comment\0hello", 13)) +
        pngChunk("zTXt", QByteArray("Title\0\0", 7) +
                             zlibStream(1, [](int) { return QByteArray("compressed"); })) +
        pngChunk("iTXt", QByteArray("Author\0\0\0en\0", 12) + "Автор" + '\0' + "кто-то");
    QTest::newRow("text chunks") << withChunksAfterHeader(good, text) << good << Kind::None;
    QTest::newRow("text bomb") << makeTextBombPng(good) << good << Kind::None;

    // A real profile Qt would turn into the image's colour space; a bomb's
    // profile would inflate like text.
    const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    QVERIFY(!profile.isEmpty());
    const QByteArray iccp = pngChunk("iCCP", QByteArray("Adobe RGB\0\0", 11) +
                                                 zlibStream(1, [&](int) { return profile; }));
    QTest::newRow("colour profile") << withChunksAfterHeader(good, iccp) << good << Kind::None;
    QTest::newRow("unknown ancillary chunk")
        << withChunksAfterHeader(good, pngChunk("prVt", "whatever")) << good << Kind::None;
    QTest::newRow("unknown critical chunk")
        << withChunksAfterHeader(good, pngChunk("FUTR", "whatever")) << QByteArray()
        << Kind::PictureUnknownCriticalChunk;

    // Index 0 is clear, 1 half transparent, 2 opaque.
    const QByteArray palette = pngChunk("PLTE", QByteArray("\0\0\0\xff\xff\xff\x80\x40\x20", 9)) +
                               pngChunk("tRNS", QByteArray("\x00\x80", 2));
    const QByteArray paletted = rawPng(QSize(3, 2), 8, 3, palette, [](int y) {
        return y == 0 ? QByteArray("\0\0\1\2", 4) : QByteArray("\0\2\1\0", 4);
    });
    QTest::newRow("palette with transparency") << paletted << paletted << Kind::None;

    // Small on the wire, 8 bytes a pixel decoded: 128 MiB for the large one.
    const QByteArray deep = makePng16(QSize(1024, 1024));
    QTest::newRow("16-bit within the byte bound") << deep << deep << Kind::None;
    QTest::newRow("16-bit past the byte bound") << makePng16(QSize(MaxPictureSide, MaxPictureSide))
                                                << QByteArray() << Kind::PictureTooManyBytes;

    // What libpng would stop on is found first and said in words: the
    // header's fields, the palette, and the rows the data inflates to.
    const QSize grey(4, 3);
    const auto greyRow = [](int y) -> QByteArray {
        return QByteArray(1, '\0') + QByteArray(4, char('a' + y));
    };
    QTest::newRow("grey, rows as they should be")
        << rawPng(grey, 8, 0, {}, greyRow) << rawPng(grey, 8, 0, {}, greyRow) << Kind::None;
    QTest::newRow("empty data stream")
        << headerOnlyPng(10, 10) << QByteArray() << Kind::PictureBadData;
    QTest::newRow("unknown row filter") << rawPng(grey, 8, 0, {}, [&](int y) {
        return y == 1 ? QByteArray("\x05"
                                   "abcd",
                                   5)
                      : greyRow(y);
    }) << QByteArray() << Kind::PictureBadData;
    QTest::newRow("rows too short")
        << rawPng(grey, 8, 0, {}, [](int) { return QByteArray("\0abc", 4); }) << QByteArray()
        << Kind::PictureBadData;
    QTest::newRow("rows too long")
        << rawPng(grey, 8, 0, {}, [](int) { return QByteArray("\0abcde", 6); }) << QByteArray()
        << Kind::PictureBadData;
    QTest::newRow("depth 3") << rawPng(grey, 3, 0, {}, greyRow) << QByteArray()
                             << Kind::PictureBadData;
    QTest::newRow("palette picture without a palette")
        << rawPng(grey, 8, 3, {}, [](int) { return QByteArray(5, '\0'); }) << QByteArray()
        << Kind::PictureBadData;
    QTest::newRow("palette in a grey picture")
        << rawPng(grey, 8, 0, pngChunk("PLTE", QByteArray(3, '\0')), greyRow) << QByteArray()
        << Kind::PictureBadData;
    QByteArray corrupt = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                         pngChunk("IHDR", QByteArray("\0\0\0\4\0\0\0\3\x08\0\0\0\0", 13)) +
                         pngChunk("IDAT", QByteArray("\x78\x9c\xff\xff\xff\xff", 6)) +
                         pngChunk("IEND", {});
    QTest::newRow("corrupt zlib stream") << corrupt << QByteArray() << Kind::PictureBadData;
    // Seven passes (Adam7), each of its own rows: still a good picture.
    QByteArray passes;
    for (const auto &[x0, y0, dx, dy] : {std::array<int, 4>{0, 0, 8, 8},
                                         {4, 0, 8, 8},
                                         {0, 4, 4, 8},
                                         {2, 0, 4, 4},
                                         {0, 2, 2, 4},
                                         {1, 0, 2, 2},
                                         {0, 1, 1, 2}}) {
        const int columns = (5 - x0 + dx - 1) / dx;
        const int rows = (5 - y0 + dy - 1) / dy;
        for (int y = 0; columns > 0 && y < rows; ++y)
            passes += QByteArray(1, '\0') + QByteArray(columns, char(0x40 + y));
    }
    const QByteArray interlaced = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                                  pngChunk("IHDR", QByteArray("\0\0\0\5\0\0\0\5\x08\0\0\0\1", 13)) +
                                  pngChunk("IDAT", zlibStream(1, [&](int) { return passes; })) +
                                  pngChunk("IEND", {});
    QTest::newRow("interlaced") << interlaced << interlaced << Kind::None;
    QTest::newRow("interlaced, a pass short")
        << QByteArray("\x89PNG\r\n\x1a\n", 8) +
               pngChunk("IHDR", QByteArray("\0\0\0\5\0\0\0\5\x08\0\0\0\1", 13)) +
               pngChunk("IDAT", zlibStream(1, [&](int) { return passes.chopped(2); })) +
               pngChunk("IEND", {})
        << QByteArray() << Kind::PictureBadData;
}

void LogicTest::decodePng()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, plain);
    QFETCH(Failure::Kind, failure);

    DecodedPicture picture;
#ifdef Q_OS_LINUX
    // One failure is one line of ours: libpng, left to itself, writes its
    // own on the terminal.
    QTemporaryDir dir;
    const QString errors = dir.filePath(QStringLiteral("stderr"));
    const int saved = ::dup(STDERR_FILENO);
    const int sink = ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(saved >= 0 && sink >= 0);
    ::fflush(stderr);
    ::dup2(sink, STDERR_FILENO);
    picture = ::decodePng(data);
    ::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(sink);
    QFile written(errors);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray());
#else
    picture = ::decodePng(data);
#endif
    QCOMPARE(picture.failure.kind, failure);
    if (failure != Failure::Kind::None) {
        QVERIFY(picture.image.isNull());
        return;
    }
    const QImage expected = QImage::fromData(plain, "PNG");
    QVERIFY(!expected.isNull());
    QCOMPARE(picture.image, expected);
    QCOMPARE(picture.image.colorSpace(), expected.colorSpace());
    QCOMPARE(picture.image.textKeys(), QStringList());
}

// RFC 3986 section 5.4's examples against its base, and what a Location
// header brings beyond them.
void LogicTest::resolvedReference_data()
{
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<QByteArray>("resolved");
    const auto row = [](const char *reference, const char *resolved) {
        QTest::newRow(reference) << QByteArray(reference) << QByteArray(resolved);
    };
    row("g", "http://a/b/c/g");
    row("./g", "http://a/b/c/g");
    row("g/", "http://a/b/c/g/");
    row("/g", "http://a/g");
    row("//g", "http://g");
    row("?y", "http://a/b/c/d;p?y");
    row("g?y#s", "http://a/b/c/g?y#s");
    row("#s", "http://a/b/c/d;p?q#s");
    row("", "http://a/b/c/d;p?q");
    row("..", "http://a/b/");
    row("../..", "http://a/");
    row("../../../g", "http://a/g");
    row("/./g", "http://a/g");
    row("g/../h", "http://a/b/c/h");
    row("g;x=1/../y", "http://a/b/c/y");
    row("https://x.test/a/../b", "https://x.test/b");
}

void LogicTest::resolvedReference()
{
    QFETCH(QByteArray, reference);
    QFETCH(QByteArray, resolved);
    QCOMPARE(uri::resolved("http://a/b/c/d;p?q", reference), resolved);
}

// The one answer of a short link, and whether it counts as leading to the
// address sent.
void LogicTest::checkLinkAnswer_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<Failure::Kind>("kind");
    QTest::addColumn<QString>("detail");
    using Kind = Failure::Kind;
    const auto row = [](const char *name, const char *sent, int status, const QByteArray &location,
                        Kind kind = Kind::None, const QString &detail = {}) {
        QTest::newRow(name) << QString::fromUtf8(sent) << status << location << kind << detail;
    };
    row("301, the same", "https://example.com/a?b=1#c", 301, "https://example.com/a?b=1#c");
    for (const int status : {302, 303, 307, 308})
        QTest::addRow("%d, the same", status)
            << QStringLiteral("https://e.com/x") << status << QByteArray("https://e.com/x")
            << Kind::None << QString();
    row("scheme and host in capitals", "https://example.com/a", 301, "HTTPS://EXAMPLE.Com/a");
    row("the address sent in capitals", "HTTPS://Example.COM/a", 301, "https://example.com/a");
    row("default port", "https://example.com/a", 301, "https://example.com:443/a");
    row("default port of http", "http://example.com:80/a", 301, "http://example.com/a");
    row("empty port", "https://example.com/a", 301, "https://example.com:/a");
    row("empty path is /", "https://example.com", 301, "https://example.com/");
    row("unreserved characters escaped", "https://e.com/~user/a-b", 301,
        "https://e.com/%7Euser/%61-b");
    row("lower-case hex", "https://e.com/a%2Fb?q=%c3%a9", 301, "https://e.com/a%2fb?q=%C3%A9");
    row("non-ASCII as sent, escaped in the answer", "https://e.com/путь?q=да", 301,
        "https://e.com/%D0%BF%D1%83%D1%82%D1%8C?q=%D0%B4%D0%B0");
    row("a space as sent", "https://e.com/a b", 301, "https://e.com/a%20b");
    row("host in Unicode, answered in punycode", "https://пример.рф/", 301,
        "https://xn--e1afmkfd.xn--p1ai/");
    row("dot segments", "https://e.com/a/b/../c/./d", 301, "https://e.com/a/c/d");
    row("IP literal, default port", "https://[::1]/", 301, "https://[::1]:443/");
    row("relative Location", "https://sho.rt/x/y", 302, "/x/y");
    row("relative with dots", "https://sho.rt/y", 302, "../y");
    row("http long address from an https link", "http://e.com/", 301, "http://e.com/");

    // Equal only after normalising what must not be normalised: elsewhere.
    row("path case is the address's own", "https://e.com/A", 301, "https://e.com/a",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/a"));
    row("an escaped slash is no slash", "https://e.com/a/b", 301, "https://e.com/a%2Fb",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/a%2Fb"));
    row("plus is no space", "https://e.com/?q=a b", 301, "https://e.com/?q=a+b",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/?q=a+b"));
    row("extra query parameters", "https://e.com/p?id=7", 301,
        "https://e.com/p?id=7&utm_source=sho.rt", Kind::LinkLeadsElsewhere,
        QStringLiteral("https://e.com/p?id=7&utm_source=sho.rt"));
    row("a query added", "https://e.com/p", 301, "https://e.com/p?ref=1", Kind::LinkLeadsElsewhere,
        QStringLiteral("https://e.com/p?ref=1"));
    row("fragment dropped", "https://e.com/p#part", 301, "https://e.com/p",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/p"));
    row("another port", "https://e.com/", 301, "https://e.com:8443/", Kind::LinkLeadsElsewhere,
        QStringLiteral("https://e.com:8443/"));
    row("another scheme", "https://e.com/", 301, "http://e.com/", Kind::LinkLeadsElsewhere,
        QStringLiteral("http://e.com/"));
    row("a look-alike host", "https://paypal.com/", 301, "https://paypa1.com/",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://paypa1.com/"));
    row("bidi controls shown escaped", "https://e.com/", 301,
        "https://e.com/\xe2\x80\xae"
        "gpj.exe",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/%E2%80%AEgpj.exe"));
    // Both read as a browser reads them: it opens what it reads.
    row("backslash in the Location reads as a slash", "https://e.com/a/b", 301,
        "https://e.com/a\\b");
    row("tab in the Location is dropped", "https://e.com/ab", 301, "https://e.com/a\tb");
    row("backslash sent reads as a slash", "https://e.com/a\\b", 301, "https://e.com/a%5Cb",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/a%5Cb"));
    row("escaped tab, answered raw", "https://e.com/a%09b", 301, "https://e.com/a\tb",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://e.com/ab"));
    row("backslashes before a host", "https://e.com/x", 301, "https:\\\\evil.test/x",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://evil.test/x"));
    row("the link's scheme without slashes is relative", "https:e.com/a", 301, "https:e.com/a",
        Kind::LinkLeadsElsewhere, QStringLiteral("https://sho.rt/x/e.com/a"));
    row("the link itself", "https://e.com/", 301, "https://sho.rt/x/y", Kind::LinkLoops);
    row("the link itself, relative", "https://e.com/", 307, "y", Kind::LinkLoops);
    row("a page", "https://e.com/", 200, {}, Kind::LinkNotRedirect,
        QStringLiteral("HTTP/1.1 200 OK"));
    row("300 is no redirect to one place", "https://e.com/", 300, "https://e.com/",
        Kind::LinkNotRedirect, QStringLiteral("HTTP/1.1 300 OK"));
    row("a redirect without a Location", "https://e.com/", 301, {}, Kind::LinkNotRedirect,
        QStringLiteral("HTTP/1.1 301 OK"));
}

void LogicTest::checkLinkAnswer()
{
    QFETCH(QString, sent);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(Failure::Kind, kind);
    QFETCH(QString, detail);
    LinkAnswer answer;
    answer.status = status;
    answer.statusLine = QStringLiteral("HTTP/1.1 %1 OK").arg(status);
    answer.location = location;
    const Failure failure = ::checkLinkAnswer(sent, QStringLiteral("https://sho.rt/x/y"), answer);
    QCOMPARE(failure.kind, kind);
    if (kind != Failure::Kind::None)
        QCOMPARE(failure.service, Failure::Service::Verification);
    if (kind != Failure::Kind::LinkLoops)
        QCOMPARE(failure.detail, detail);
}

namespace {

// A version 3 code (29 modules a side), as qrencode drew it.
const QList<QByteArray> Code29{
    "#######..#.#.#..#####.#######", "#.....#......###..#.#.#.....#",
    "#.###.#...####..##....#.###.#", "#.###.#...##.###..###.#.###.#",
    "#.###.#..#.####.#...#.#.###.#", "#.....#.#.##.##....##.#.....#",
    "#######.#.#.#.#.#.#.#.#######", ".........##...#..###.........",
    "#..#.##.###.#..#....##.#.....", "##.#....##..#.##.#...###.#..#",
    ".##...##.##.#...#..#.##.####.", "#...#..##.#...##...#.##..###.",
    "#...#.#.#.......##....##.#.##", "....##..##.#...#..##...#..#..",
    "#.#..##....#...##.#...##..###", ".#..##..#.#####.##..##..##.#.",
    ".##...#..#..#####..#.....#.#.", ".#.##...###....#.#..###.....#",
    "#....##.#....#.......#.#.#.##", ".....#.#..#.##.###.#.#.....##",
    "#..##.##.####.#.#...#####.#..", "........#.#.##.##.#.#...#.###",
    "#######...######.##.#.#.#..#.", "#.....#.#...##..#..##...####.",
    "#.###.#..#.#..##..#.######.#.", "#.###.#.####.####...###.#...#",
    "#.###.#..##.##......##.###..#", "#.....#..##....#....##.###.#.",
    "#######.#####......###..#..#.",
};

// The code as a picture: `scale` points a module, `quiet` modules of light
// around it.
QList<QByteArray> pictureOf(const QList<QByteArray> &modules, int scale, int quiet = 4)
{
    const int side = (int(modules.size()) + 2 * quiet) * scale;
    QList<QByteArray> picture(side, QByteArray(side, '.'));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int row = y / scale - quiet;
            const int column = x / scale - quiet;
            if (row >= 0 && row < modules.size() && column >= 0 && column < modules.size() &&
                modules.at(row).at(column) == '#')
                picture[y][x] = '#';
        }
    return picture;
}

QList<QByteArray> withModule(QList<QByteArray> modules, int row, int column, char value)
{
    modules[row][column] = value;
    return modules;
}

} // namespace

void LogicTest::readQrModules_data()
{
    QTest::addColumn<QList<QByteArray>>("picture");
    QTest::addColumn<QList<QByteArray>>("modules"); // empty: refused
    QTest::addColumn<QString>("why");
    for (const int scale : {1, 3, 4, 7})
        QTest::addRow("%d points a module", scale)
            << pictureOf(Code29, scale) << Code29 << QString();
    QTest::newRow("no quiet zone at all") << pictureOf(Code29, 2, 0) << Code29 << QString();

    const QString noFinders = QStringLiteral("не найдены угловые метки");
    const QString offGrid = QStringLiteral("модули не выстраиваются в сетку");
    QTest::newRow("blank") << QList<QByteArray>(40, QByteArray(40, '.')) << QList<QByteArray>()
                           << noFinders;
    QTest::newRow("nothing") << QList<QByteArray>() << QList<QByteArray>() << noFinders;
    // A logo: a dark square is square, but has no finder in its corners.
    QTest::newRow("a filled square") << pictureOf(QList<QByteArray>(29, QByteArray(29, '#')), 3)
                                     << QList<QByteArray>() << noFinders;
    QTest::newRow("a finder's middle gone")
        << pictureOf(withModule(Code29, 3, 3, '.'), 3) << QList<QByteArray>() << noFinders;
    QTest::newRow("a corner's finder gone")
        << pictureOf(withModule(withModule(Code29, 26, 3, '.'), 25, 3, '.'), 3)
        << QList<QByteArray>() << noFinders;
    QTest::newRow("a timing module flipped")
        << pictureOf(withModule(Code29, 6, 12, '.'), 3) << QList<QByteArray>() << offGrid;
    QList<QByteArray> text = pictureOf(Code29, 3);
    text.append(QByteArray(text.size(), '.'));
    text.append(QByteArray(14, '.') + "#####");
    QTest::newRow("text under the code")
        << text << QList<QByteArray>() << QStringLiteral("тёмная часть картинки не квадратная");
    // Half a module more in the middle, across and down: the right and
    // lower modules straddle two of the grid's.
    QList<QByteArray> stretched = pictureOf(Code29, 4);
    const int at = (4 + 14) * 4;
    for (QByteArray &row : stretched)
        row.insert(at, row.mid(at, 2));
    stretched.insert(at, stretched.at(at));
    stretched.insert(at, stretched.at(at));
    QTest::newRow("a grid that does not line up") << stretched << QList<QByteArray>() << offGrid;
    // A module's middle split between light and dark.
    QList<QByteArray> smudged = pictureOf(Code29, 4);
    smudged[(4 + 10) * 4 + 2][(4 + 10) * 4 + 1] ^= '#' ^ '.';
    QTest::newRow("a smudged module") << smudged << QList<QByteArray>() << offGrid;
    QList<QByteArray> finder;
    for (const QByteArray &row : Code29.mid(0, 7))
        finder.append(row.left(7));
    QTest::newRow("one finder alone") << pictureOf(finder, 3) << QList<QByteArray>() << noFinders;
}

void LogicTest::readQrModules()
{
    QFETCH(QList<QByteArray>, picture);
    QFETCH(QList<QByteArray>, modules);
    QFETCH(QString, why);
    const QrModules read = ::readQrModules(picture);
    QCOMPARE(read.rows, modules);
    QCOMPARE(read.failure.kind,
             modules.isEmpty() ? Failure::Kind::PictureNotQrCode : Failure::Kind::None);
    QCOMPARE(read.failure.detail, why);
}

// Two rows a line; the terminal's text colour is light, its background dark,
// so a dark module is a space and the quiet zone is filled.
void LogicTest::halfBlockDrawing_data()
{
    QTest::addColumn<QList<QByteArray>>("modules");
    QTest::addColumn<int>("quiet");
    QTest::addColumn<QString>("drawing");
    QTest::newRow("each pair of modules")
        << QList<QByteArray>{"#.#.", "##..", "....", "...."} << 0 << QStringLiteral(" ▀▄█\n████\n");
    QTest::newRow("an odd last row pairs with light")
        << QList<QByteArray>{"#..", ".#.", "..#"} << 0 << QStringLiteral("▄▀█\n██▄\n");
    QTest::newRow("quiet zone of 2 filled")
        << QList<QByteArray>{"#"} << 2 << QStringLiteral("█████\n██▄██\n█████\n");
}

void LogicTest::halfBlockDrawing()
{
    QFETCH(QList<QByteArray>, modules);
    QFETCH(int, quiet);
    QFETCH(QString, drawing);
    QCOMPARE(::halfBlockDrawing(modules, quiet), drawing);
}

void LogicTest::failureText_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("text");
    using Kind = Failure::Kind;
    Failure tooLong(Kind::AddressTooLong, {}, 64 * 1024);
    tooLong.count = 66028;
    QTest::newRow("address too long")
        << tooLong
        << QStringLiteral("Адрес слишком длинный: в запросе он займёт 65 КиБ, а можно не больше "
                          "64 КиБ");
    Failure elsewhere(Kind::LinkLeadsElsewhere, QStringLiteral("https://evil.test/"));
    elsewhere.service = Failure::Service::Verification;
    elsewhere.count = 18;
    QTest::newRow("link leads elsewhere")
        << elsewhere
        << QStringLiteral("Короткая ссылка ведёт не на отправленный адрес, а на "
                          "https://evil.test/; ссылка не выдана");
    Failure cut(Kind::LinkLeadsElsewhere, QString(MaxShownAddress, QLatin1Char('a')));
    cut.service = Failure::Service::Verification;
    cut.count = 90000;
    QTest::newRow("a huge target, cut and said so")
        << cut
        << QStringLiteral("Короткая ссылка ведёт не на отправленный адрес, а на ") +
               QString(MaxShownAddress, QLatin1Char('a')) +
               QStringLiteral("… (адрес длиной 90000 байт показан не целиком); ссылка не выдана");
    Failure checkStatus(Kind::Status, QStringLiteral("HTTP/1.1 404 Not Found"));
    checkStatus.service = Failure::Service::Verification;
    QTest::newRow("the link answers an error")
        << checkStatus
        << QStringLiteral("Не удалось проверить, куда ведёт короткая ссылка: короткая ссылка "
                          "ответила ошибкой: HTTP/1.1 404 Not Found; ссылка не выдана");
    Failure checkTime(Kind::TimeLimit, {}, 120);
    checkTime.service = Failure::Service::Verification;
    QTest::newRow("the check timed out")
        << checkTime
        << QStringLiteral("Не удалось проверить, куда ведёт короткая ссылка: сервер не ответил "
                          "за 120 с; ссылка не выдана");
    Failure page(Kind::LinkNotRedirect, QStringLiteral("HTTP/1.1 200 OK"));
    page.service = Failure::Service::Verification;
    QTest::newRow("a page") << page
                            << QStringLiteral(
                                   "Короткая ссылка открывает страницу (HTTP/1.1 200 OK) вместо "
                                   "перенаправления на отправленный адрес; ссылка не выдана");
    QTest::newRow("time limit") << Failure(Kind::TimeLimit, {}, 120)
                                << QStringLiteral("Сервер не ответил за 120 с");
    QTest::newRow("body in KiB") << Failure(Kind::BodyTooLarge, {}, 64 * 1024)
                                 << QStringLiteral("Ответ сервера больше 64 КиБ");
    QTest::newRow("body in MiB") << Failure(Kind::BodyTooLarge, {}, 8 * 1024 * 1024)
                                 << QStringLiteral("Ответ сервера больше 8 МиБ");
    QTest::newRow("status line as it is")
        << Failure(Kind::Status, QStringLiteral("HTTP/1.0 404 Not Found"))
        << QStringLiteral("HTTP/1.0 404 Not Found");
    // The engine's own words only after the sentence, for whoever looks further.
    QTest::newRow("engine's own words") << Failure(Kind::Network, QStringLiteral("Unknown error"))
                                        << QStringLiteral("Ошибка сети (Unknown error)");
    QTest::newRow("engine without words")
        << Failure(Kind::Network) << QStringLiteral("Ошибка сети");
    QTest::newRow("name not found")
        << Failure(Kind::HostNotFound, QStringLiteral("Could not resolve host: x"))
        << QStringLiteral("Сервер не найден: такого имени нет или оно не определяется без сети "
                          "(Could not resolve host: x)");
    QTest::newRow("refused") << Failure(Kind::ConnectFailed)
                             << QStringLiteral("Не удалось подключиться к серверу: он отклонил "
                                               "соединение или недоступен");
    QTest::newRow("status without a line")
        << Failure(Kind::Status) << QStringLiteral("Сервер ответил ошибкой");
    Failure huge(Kind::PictureTooLarge, {}, 4096);
    huge.size = QSize(100000, 100000);
    QTest::newRow("picture too large")
        << huge
        << QStringLiteral("Картинка QR-кода слишком велика: 100000 × 100000 точек (не больше "
                          "4096 × 4096)");
    // The system's words only where the table has none.
    Failure full = Failure::fileWrite(QStringLiteral("/t/qr.png"), Failure::FileProblem::DiskFull,
                                      QStringLiteral("No space left on device"));
    QTest::newRow("file: a reason the table knows")
        << full << QStringLiteral("Не удалось записать файл: /t/qr.png: нет места на диске");
    QTest::newRow("file: the system's words")
        << Failure::fileWrite(QStringLiteral("/t/qr.png"), Failure::FileProblem::Other,
                              QStringLiteral("Text file busy"))
        << QStringLiteral("Не удалось записать файл: /t/qr.png: сбой записи (Text file busy)");
    QTest::newRow("bad CRC") << Failure(Kind::PictureBadCrc, QStringLiteral("IDAT"))
                             << QStringLiteral(
                                    "Картинка QR-кода повреждена: неверная контрольная сумма "
                                    "блока IDAT");
}

void LogicTest::failureText()
{
    QFETCH(Failure, failure);
    QFETCH(QString, text);
    QCOMPARE(::failureText(failure), text);
}

void LogicTest::failureText_coversEveryKind()
{
    const QMetaEnum kinds = QMetaEnum::fromType<Failure::Kind>();
    for (int i = 0; i < kinds.keyCount(); ++i) {
        const auto kind = Failure::Kind(kinds.value(i));
        // With a detail and without one: no kind may leave the user with
        // nothing to read.
        for (const QString &detail : {QStringLiteral("detail"), QString()}) {
            Failure failure(kind, detail, 1024);
            failure.size = QSize(1, 1);
            const QString text = ::failureText(failure);
            QVERIFY2(kind == Failure::Kind::None ? text.isEmpty() : !text.trimmed().isEmpty(),
                     kinds.key(i));
            QVERIFY2(!text.endsWith(QLatin1Char('.')), kinds.key(i)); // the box adds it
        }
    }
}

void LogicTest::errorBoxText_data()
{
    QTest::addColumn<QStringList>("nested");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain gets a full stop") << QStringList{QStringLiteral("Connection refused")}
                                            << QStringLiteral("Connection refused.");
    QTest::newRow("ends in full stop")
        << QStringList{QStringLiteral("Done.")} << QStringLiteral("Done.");
    QTest::newRow("ends in !") << QStringList{QStringLiteral("Stop!")} << QStringLiteral("Stop!");
    QTest::newRow("ends in -") << QStringList{QStringLiteral("a -")} << QStringLiteral("a -");
    QTest::newRow("ends in space") << QStringList{QStringLiteral("a ")} << QStringLiteral("a ");
    QTest::newRow("ends in /") << QStringList{QStringLiteral("a/")} << QStringLiteral("a/.");
    QTest::newRow("ends in digit")
        << QStringList{QStringLiteral("HTTP/1.1 404")} << QStringLiteral("HTTP/1.1 404.");
    QTest::newRow("ends in cyrillic")
        << QStringList{QStringLiteral("ошибка")} << QStringLiteral("ошибка.");
    QTest::newRow("innermost wins") << QStringList{QStringLiteral("outer"), QStringLiteral("inner")}
                                    << QStringLiteral("inner.");
    QTest::newRow("innermost non-empty")
        << QStringList{QStringLiteral("outer"), QString()} << QStringLiteral("outer.");
    QTest::newRow("silent") << QStringList{QString()} << QString();
    QTest::newRow("nothing") << QStringList{} << QString();
}

void LogicTest::errorBoxText()
{
    QFETCH(QStringList, nested);
    QFETCH(QString, text);
    QCOMPARE(::errorBoxText(nested), text);
}

void LogicTest::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("installed") << QStringLiteral("/usr/bin/brevora") << QStringLiteral("Brevora");
    QTest::newRow("mixed case, extension")
        << QStringLiteral("C:\\Apps\\BreVora.EXE") << QStringLiteral("Brevora");
    QTest::newRow("cut at first dot") << QStringLiteral("/opt/my.tool.bin") << QStringLiteral("My");
    QTest::newRow("dotted folder")
        << QStringLiteral("/home/a.b/brevora") << QStringLiteral("Brevora");
    QTest::newRow("no name") << QStringLiteral("/opt/.hidden") << QString();
}

void LogicTest::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(::applicationTitle(path), title);
}

#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)

// The writer's tests: files made and read back with Qt, which the writer
// itself does not use.
namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything in a folder, hidden names too: a temporary file left behind shows.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                  QDir::NoDotAndDotDot);
}

} // namespace

#endif

#ifdef Q_OS_LINUX

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Whose a file is made to be before it is replaced.
enum class Owner { Us, SharedGroup, AnotherUser };

// Nobody's ids: another user on any machine.
constexpr uid_t Nobody = 65534;

} // namespace

void LogicTest::writeFile_replacesKeepingOwnerGroupAndMode_data()
{
    QTest::addColumn<bool>("throughLink"); // "link.png" -> "sub/real.png"
    QTest::addColumn<bool>("existing");
    QTest::addColumn<int>("mode");
    QTest::addColumn<Owner>("owner");
    QTest::newRow("new file") << false << false << 0 << Owner::Us;
    QTest::newRow("regular file") << false << true << 0644 << Owner::Us;
    QTest::newRow("read-only file stays read-only") << false << true << 0444 << Owner::Us;
    QTest::newRow("group-shared file keeps its group")
        << false << true << 0660 << Owner::SharedGroup;
    QTest::newRow("another user's private file stays theirs")
        << false << true << 0600 << Owner::AnotherUser;
    QTest::newRow("through a link: the target is replaced") << true << true << 0640 << Owner::Us;
    QTest::newRow("through a link to a missing file: the target is made")
        << true << false << 0 << Owner::Us;
}

void LogicTest::writeFile_replacesKeepingOwnerGroupAndMode()
{
    QFETCH(bool, throughLink);
    QFETCH(bool, existing);
    QFETCH(int, mode);
    QFETCH(Owner, owner);
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (owner == Owner::AnotherUser) {
        if (uid != 0)
            QSKIP("only root makes a file another user's");
        uid = gid = Nobody;
    } else if (owner == Owner::SharedGroup) {
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        if (uid == 0)
            gid = Nobody;
        else if (const auto other = std::find_if(groups, groups + qMax(count, 0),
                                                 [](gid_t g) { return g != ::getegid(); });
                 other != groups + qMax(count, 0))
            gid = *other;
        else
            QSKIP("no second group to share a file with");
    }
    const mode_t umask = ::umask(0);
    ::umask(umask);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString target = dir.filePath(QStringLiteral("sub/real.png"));
    const QString path = throughLink ? dir.filePath(QStringLiteral("link.png")) : target;
    if (throughLink)
        QCOMPARE(::symlink("sub/real.png", native(path).constData()), 0);
    if (existing) {
        QVERIFY(writeFile(target, "an older file"));
        QCOMPARE(::chown(native(target).constData(), uid, gid), 0);
        QCOMPARE(::chmod(native(target).constData(), mode_t(mode)), 0);
    }
    const QStringList before = entries(dir.path());

    const QByteArray bytes(3000, 'q');
    const Failure failure = writeFileAtomically(path, bytes);
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(target), bytes);
    struct stat written = {};
    QCOMPARE(::lstat(native(target).constData(), &written), 0);
    QVERIFY(S_ISREG(written.st_mode));
    QCOMPARE(written.st_mode & 07777, existing ? mode_t(mode) : 0666 & ~umask);
    QCOMPARE(written.st_uid, uid);
    QCOMPARE(written.st_gid, gid);
    if (throughLink)
        QCOMPARE(QFile::symLinkTarget(path), target);
    // Nothing else in either folder: no temporary file left.
    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(entries(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("real.png")});
}

void LogicTest::writeFile_nameSwappedMeanwhile_neverWritesWhatItBecame()
{
    // Someone who can write to the folder keeps turning the name into a link
    // to a FIFO and back into a file, each by an atomic rename. Whatever the
    // writer saw, the FIFO is never opened: a reader held open here would
    // see its bytes, and its entry must stay the same FIFO.
    QTemporaryDir dir;
    const QByteArray fifo = native(dir.filePath(QStringLiteral("fifo")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    struct stat fifoBefore = {};
    QCOMPARE(::lstat(fifo.constData(), &fifoBefore), 0);
    const QString path = dir.filePath(QStringLiteral("code.png"));
    const QByteArray name = native(path);
    const QByteArray swapFile = native(dir.filePath(QStringLiteral("swap-file")));
    const QByteArray swapLink = native(dir.filePath(QStringLiteral("swap-link")));

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Each state held for up to 2 ms, so that the writer meets both and
    // sometimes finishes between two swaps.
    std::thread swapper([&] {
        std::minstd_rand random(20240229);
        std::uniform_int_distribution<int> hold(0, 2000);
        while (!stop) {
            const int fd = ::open(swapFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)!::write(fd, "regular", 7);
                ::close(fd);
                ::rename(swapFile.constData(), name.constData());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(hold(random)));
            if (::symlink("fifo", swapLink.constData()) == 0)
                ::rename(swapLink.constData(), name.constData());
            std::this_thread::sleep_for(std::chrono::microseconds(hold(random)));
            ++swaps;
        }
    });
    auto joinSwapper = qScopeGuard([&] {
        stop = true;
        swapper.join();
    });

    while (swaps == 0)
        std::this_thread::yield();
    const QByteArray bytes(2000, 'q');
    int written = 0;
    int refused = 0;
    int changed = 0;
    QStringList unexpected;
    QElapsedTimer timer;
    timer.start();
    // At least 300 tries across 200 swaps, and on until both ways were
    // taken, within a bound: a busy machine may hold the swapper back.
    for (int i = 0;
         (i < 300 || swaps < 200 || written == 0 || refused == 0) && timer.elapsed() < 20000; ++i) {
        const Failure failure = writeFileAtomically(path, bytes);
        if (!failure.isFailure())
            ++written;
        else if (failure.kind == Failure::Kind::FileNotRegular &&
                 Failure::NotRegular(failure.count) == Failure::NotRegular::Pipe)
            ++refused;
        else if (failure.kind == Failure::Kind::FileWrite &&
                 Failure::FileProblem(failure.count) == Failure::FileProblem::ChangedMeanwhile)
            ++changed;
        else
            unexpected << ::failureText(failure);
    }
    stop = true;
    swapper.join();
    joinSwapper.dismiss();

    QCOMPARE(unexpected, QStringList());
    // Both ways were taken, or the race was not run.
    QVERIFY2(written > 0 && refused > 0,
             qPrintable(QStringLiteral("%1 written, %2 refused, %3 changed meanwhile, %4 swaps")
                            .arg(written)
                            .arg(refused)
                            .arg(changed)
                            .arg(swaps.load())));
    char byte = 0;
    QVERIFY(::read(reader, &byte, 1) <= 0);
    struct stat fifoAfter = {};
    QCOMPARE(::lstat(fifo.constData(), &fifoAfter), 0);
    QVERIFY(S_ISFIFO(fifoAfter.st_mode));
    QCOMPARE(fifoAfter.st_ino, fifoBefore.st_ino);
    QCOMPARE(entries(dir.path()),
             (QStringList{QStringLiteral("code.png"), QStringLiteral("fifo")}));
}

void LogicTest::writeFile_fileSystemRefuses_leavesTheOldFile_data()
{
    QTest::addColumn<bool>("readOnly"); // or full
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << false << QStringLiteral("нет места на диске");
    QTest::newRow("read-only file system")
        << true << QStringLiteral("файловая система только для чтения");
}

void LogicTest::writeFile_fileSystemRefuses_leavesTheOldFile()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, reason);
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QByteArray mountPoint = native(dir.path());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=64k,mode=0755") != 0)
        QSKIP("mounting is not permitted here");
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    const QString path = dir.filePath(QStringLiteral("code.png"));
    QVERIFY(writeFile(path, "an older file"));
    if (readOnly) {
        QCOMPARE(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    } else {
        QFile filler(dir.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
        }
    }
    const QStringList before = entries(dir.path());

    const Failure failure = writeFileAtomically(path, QByteArray(100000, 'q'));
    QCOMPARE(::failureText(failure),
             QStringLiteral("Не удалось записать файл: ") + path + QStringLiteral(": ") + reason);
    QCOMPARE(readAll(path), QByteArray("an older file"));
    QCOMPARE(entries(dir.path()), before);
}

#endif

void LogicTest::systemReason_isSaidInRussian_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("disk full") << int(ENOSPC) << QStringLiteral("нет места на диске");
    QTest::newRow("closed stream") << int(EBADF) << QStringLiteral("поток закрыт");
    QTest::newRow("pipe without reader")
        << int(EPIPE) << QStringLiteral("читающая сторона канала закрыта");
    QTest::newRow("past the size limit")
        << int(EFBIG) << QStringLiteral("файл больше разрешённого размера");
    // Anything else keeps the system's own words, after Russian ones.
    QTest::newRow("unlisted") << int(EDOM)
                              << QStringLiteral("системная ошибка %1 (%2)")
                                     .arg(EDOM)
                                     .arg(QString::fromLocal8Bit(std::strerror(EDOM)));
}

void LogicTest::systemReason_isSaidInRussian()
{
    QFETCH(int, error);
    QFETCH(QString, words);
    QCOMPARE(systemReason(error), words);
}

#ifdef Q_OS_WIN

namespace {

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// What stands at the name before the write.
enum class Before { Nothing, File, HiddenSystem, ReadOnly, HeldOpen, Folder };
// How the name is written.
enum class Form { Plain, Extended, ExtendedSlashes, Deep };

// The DACL of a file as SDDL, protection flag included.
QString accessListOf(const QString &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(wide(QDir::toNativeSeparators(path)), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return QStringLiteral("(unreadable)");
    wchar_t *text = nullptr;
    QString sddl;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return sddl;
}

} // namespace

Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(Form)

void LogicTest::writeFile_windows_data()
{
    using Kind = Failure::Kind;
    using Problem = Failure::FileProblem;
    using NotRegular = Failure::NotRegular;
    QTest::addColumn<QString>("name");
    QTest::addColumn<Form>("form");
    QTest::addColumn<Before>("before");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("why"); // a FileProblem or a NotRegular
    QTest::addColumn<QString>("words");

    const QString png = QStringLiteral("code.png");
    QTest::newRow("a new name") << png << Form::Plain << Before::Nothing << Kind::None << 0
                                << QString();
    QTest::newRow("a file replaced")
        << png << Form::Plain << Before::File << Kind::None << 0 << QString();
    QTest::newRow("hidden and system kept")
        << png << Form::Plain << Before::HiddenSystem << Kind::None << 0 << QString();
    QTest::newRow("\\\\?\\ names a long path, not a stream")
        << png << Form::Extended << Before::File << Kind::None << 0 << QString();
    QTest::newRow("//?/ too") << png << Form::ExtendedSlashes << Before::Nothing << Kind::None << 0
                              << QString();
    QTest::newRow("past 260 characters")
        << png << Form::Deep << Before::Nothing << Kind::None << 0 << QString();

    QTest::newRow("read-only file left")
        << png << Form::Plain << Before::ReadOnly << Kind::FileWrite << int(Problem::ReadOnlyFile)
        << QStringLiteral("файл помечен «только для чтения»; он оставлен как был");
    QTest::newRow("file held open by another program")
        << png << Form::Plain << Before::HeldOpen << Kind::FileWrite << int(Problem::FileInUse)
        << QStringLiteral("файл открыт в другой программе");
    QTest::newRow("a folder") << png << Form::Plain << Before::Folder << Kind::FileNotRegular
                              << int(NotRegular::Folder) << QStringLiteral("там папка");
    QTest::newRow("a data stream")
        << QStringLiteral("code.png:hidden") << Form::Plain << Before::Nothing << Kind::FileWrite
        << int(Problem::StreamName) << QStringLiteral("поток данных");
    QTest::newRow("no such folder, said with backslashes")
        << QStringLiteral("missing/code.png") << Form::Plain << Before::Nothing << Kind::FileWrite
        << int(Problem::FolderMissing) << QStringLiteral("missing\\code.png: такой папки нет");

    // Devices, in every folder and in every spelling Windows reads as one.
    for (const char16_t *device :
         {u"NUL", u"nul.png", u"COM1.png", u"com\u00B9.png", u"LPT\u00B2", u"lpt\u00B3.txt",
          u"COM0", u"con .png", u"CONOUT$", u"aux.tar.gz"}) {
        const QString name = QString::fromUtf16(device);
        QTest::addRow("device %s", qPrintable(name))
            << name << Form::Plain << Before::Nothing << Kind::FileNotRegular
            << int(NotRegular::Device) << QStringLiteral("файл устройства");
        QTest::addRow("device %s, \\\\?\\ form", qPrintable(name))
            << name << Form::Extended << Before::Nothing << Kind::FileNotRegular
            << int(NotRegular::Device) << QStringLiteral("файл устройства");
    }
}

void LogicTest::writeFile_windows()
{
    QFETCH(QString, name);
    QFETCH(Form, form);
    QFETCH(Before, before);
    QFETCH(Failure::Kind, kind);
    QFETCH(int, why);
    QFETCH(QString, words);

    QTemporaryDir dir;
    QString folder = dir.path();
    if (form == Form::Deep) {
        // Each level 50 characters: six of them pass MAX_PATH.
        for (int level = 0; level < 6; ++level)
            folder += QLatin1Char('/') + QString(50, QLatin1Char('a' + level));
        QVERIFY(QDir().mkpath(folder));
    }
    const QString path = folder + QLatin1Char('/') + name;
    QString given = path;
    if (form == Form::Extended)
        given = QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(path);
    else if (form == Form::ExtendedSlashes)
        given = QStringLiteral("//?/") + path;

    const QByteArray old("an older file");
    HANDLE held = INVALID_HANDLE_VALUE;
    const auto cleanUp = qScopeGuard([&] {
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(held);
        ::SetFileAttributesW(wide(QDir::toNativeSeparators(path)), FILE_ATTRIBUTE_NORMAL);
    });
    switch (before) {
    case Before::Nothing:
        break;
    case Before::Folder:
        QVERIFY(QDir().mkdir(path));
        break;
    case Before::File:
    case Before::HiddenSystem:
    case Before::ReadOnly:
    case Before::HeldOpen:
        QVERIFY(writeFile(path, old));
        break;
    }
    const QString nativePath = QDir::toNativeSeparators(path);
    if (before == Before::HiddenSystem)
        QVERIFY(
            ::SetFileAttributesW(wide(nativePath), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    if (before == Before::ReadOnly)
        QVERIFY(::SetFileAttributesW(wide(nativePath), FILE_ATTRIBUTE_READONLY));
    if (before == Before::HeldOpen) {
        held = ::CreateFileW(wide(nativePath), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
    }
    const QStringList entriesBefore = entries(folder);

    const QByteArray bytes(5000, 'q');
    const Failure failure = writeFileAtomically(given, bytes);
    QVERIFY2(failure.kind == kind, qPrintable(::failureText(failure)));
    if (kind == Failure::Kind::None) {
        QCOMPARE(readAll(path), bytes);
        QStringList expected = entriesBefore;
        if (!expected.contains(name))
            expected.append(name);
        expected.sort(Qt::CaseInsensitive);
        QStringList now = entries(folder);
        now.sort(Qt::CaseInsensitive);
        QCOMPARE(now, expected);
        if (before == Before::HiddenSystem) {
            const DWORD attributes = ::GetFileAttributesW(wide(nativePath));
            QCOMPARE(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                     DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        }
        return;
    }
    QCOMPARE(int(failure.count), why);
    const QString text = ::failureText(failure);
    QVERIFY2(text.startsWith(QStringLiteral("Не удалось записать файл: ")), qPrintable(text));
    QVERIFY2(text.contains(words), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1Char('/')), qPrintable(text));
    // Nothing made, nothing changed.
    QCOMPARE(entries(folder), entriesBefore);
    if (before != Before::Nothing && before != Before::Folder) {
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
        QCOMPARE(readAll(path), old);
    }
}

void LogicTest::writeFile_keepsItsOwnAccessList()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.png"));
    QVERIFY(writeFile(path, "an older file"));
    // Its own list, not the folder's: everyone may read, the owner all.
    PSECURITY_DESCRIPTOR wanted = nullptr;
    QVERIFY(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;FA;;;OW)(A;;FR;;;WD)", SDDL_REVISION_1, &wanted, nullptr));
    const auto freeWanted = qScopeGuard([wanted] { ::LocalFree(wanted); });
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    QVERIFY(::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
    const DWORD set = ::SetNamedSecurityInfoW(
        const_cast<wchar_t *>(wide(QDir::toNativeSeparators(path))), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
        nullptr);
    const QString listBefore = accessListOf(path);
    // Wine takes the list and keeps none.
    if (set != ERROR_SUCCESS || !listBefore.startsWith(QStringLiteral("D:P")))
        QSKIP("this system keeps no access list of a file's own");

    const Failure failure = writeFileAtomically(path, QByteArray(100, 'q'));
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(path), QByteArray(100, 'q'));
    QCOMPARE(accessListOf(path), listBefore);
}

void LogicTest::writeFile_throughALink_replacesItsTarget()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString target = dir.filePath(QStringLiteral("sub/real.png"));
    const QString link = dir.filePath(QStringLiteral("link.png"));
    QVERIFY(writeFile(target, "an older file"));
    if (!::CreateSymbolicLinkW(wide(QDir::toNativeSeparators(link)),
                               wide(QDir::toNativeSeparators(target)),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !QFileInfo(link).isSymLink()) // Wine says yes and makes none
        QSKIP("no symbolic link could be made here");

    const Failure failure = writeFileAtomically(link, QByteArray(100, 'q'));
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(target), QByteArray(100, 'q'));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("link.png"), QStringLiteral("sub")}));
    QCOMPARE(entries(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("real.png")});
}

void LogicTest::windowsReason_isSaidInRussian_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("disk full") << int(ERROR_DISK_FULL) << QStringLiteral("нет места на диске");
    QTest::newRow("closed stream") << int(ERROR_INVALID_HANDLE) << QStringLiteral("поток закрыт");
    QTest::newRow("pipe without reader")
        << int(ERROR_NO_DATA) << QStringLiteral("читающая сторона канала закрыта");
    QTest::newRow("broken pipe") << int(ERROR_BROKEN_PIPE)
                                 << QStringLiteral("читающая сторона канала закрыта");
    QTest::newRow("in use") << int(ERROR_SHARING_VIOLATION)
                            << QStringLiteral("файл открыт в другой программе");
}

void LogicTest::windowsReason_isSaidInRussian()
{
    QFETCH(int, error);
    QFETCH(QString, words);
    QCOMPARE(windowsReason(DWORD(error)), words);
    // The system's own text, unless it has a place for a name it was not
    // given ("%1 is not a valid Win32 application").
    QVERIFY(!windowsReason(ERROR_BAD_EXE_FORMAT).contains(QLatin1Char('%')));
    // Any other code still says something, and says it is the system's.
    QVERIFY(windowsReason(ERROR_INVALID_FUNCTION).startsWith(QStringLiteral("системная ошибка")) ||
            windowsReason(ERROR_INVALID_FUNCTION).contains(QChar(u'ф')));
}

void LogicTest::openInSystem_saysWhyNot()
{
    // Nothing is launched: the page is not there to open.
    QTemporaryDir dir;
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("нет-такой.html")));
    QCOMPARE(openInSystem(missing), QStringLiteral("такого файла нет"));
}

#endif

QTEST_GUILESS_MAIN(LogicTest)
#include "tst_logic.moc"
