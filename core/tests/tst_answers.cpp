// The shortening service's answer read into a short link, in the charset it
// declares, or refused.
#include "answers.h"
#include "failure.h"

#include <QTest>

class AnswersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readShortLink_data();
    void readShortLink();
    void readShortLink_declaredCharset_data();
    void readShortLink_declaredCharset();
};

void AnswersTest::readShortLink_data()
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

void AnswersTest::readShortLink()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, link);
    QFETCH(Failure::Kind, kind);
    const ShortLinkAnswer answer = ::readShortLink(body, contentType);
    QCOMPARE(answer.link, link);
    QCOMPARE(answer.failure.kind, kind);
}

void AnswersTest::readShortLink_declaredCharset_data()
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

void AnswersTest::readShortLink_declaredCharset()
{
    readShortLink();
}

QTEST_GUILESS_MAIN(AnswersTest)
#include "tst_answers.moc"
