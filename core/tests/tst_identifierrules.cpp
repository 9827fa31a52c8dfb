// The word rules of a link's text and the Unicode data they stand on.
#include "identifierrules.h"
#include "identifiertable.h"

#include <QTest>

class IdentifierRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void table_isOfQtsUnicodeVersion();
    void isDefaultIgnorable_data();
    void isDefaultIgnorable();
    void readsAsItself_data();
    void readsAsItself();
};

void IdentifierRulesTest::table_isOfQtsUnicodeVersion()
{
    // Categories, directions and normal forms come from Qt; a newer Qt with
    // an older table would judge a text by two versions at once.
    QCOMPARE(int(uts39::UnicodeVersion), int(QChar::currentUnicodeVersion()));
}

void IdentifierRulesTest::isDefaultIgnorable_data()
{
    QTest::addColumn<uint>("c");
    QTest::addColumn<bool>("ignorable");
    const auto row = [](uint c, bool ignorable) { QTest::addRow("U+%04X", c) << c << ignorable; };
    for (const uint c : {0x00ADu, 0x034Fu, 0x061Cu, 0x115Fu,  0x1160u,  0x180Eu,  0x200Bu, 0x200Du,
                         0x200Fu, 0x202Au, 0x202Eu, 0x2060u,  0x2065u,  0x2066u,  0x2069u, 0x3164u,
                         0xFE0Fu, 0xFEFFu, 0xFFA0u, 0x1D173u, 0xE0001u, 0xE01EFu, 0xE0FFFu})
        row(c, true);
    // White space, the visible format characters, and the neighbours of
    // the ranges.
    for (const uint c : {0x0020u, 0x00A0u, 0x00ACu, 0x00AEu, 0x034Eu, 0x0600u, 0x180Au, 0x200Au,
                         0x2010u, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u, 0xFFF9u, 0xE1000u})
        row(c, false);
}

void IdentifierRulesTest::isDefaultIgnorable()
{
    QFETCH(uint, c);
    QFETCH(bool, ignorable);
    QCOMPARE(identifierrules::isDefaultIgnorable(char32_t(c)), ignorable);
}

void IdentifierRulesTest::readsAsItself_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    const auto row = [](const char *name, const char16_t *text, bool reads) {
        QTest::newRow(name) << QString::fromUtf16(text) << reads;
    };
    // The vowel AM as keyboards type it, with and without tone marks.
    row("Thai water", u"น้ำ", true);
    row("Thai advice", u"คำแนะนำ", true);
    row("Thai AM after a tone mark, in a path", u"sho.rt/ทำ/น้ำ", true);
    row("Lao water", u"ນ້ຳ", true);
    // The same picture from its parts.
    row("Thai AM in parts", u"น\u0e49\u0e4d\u0e32", false);
    row("Thai AM in parts, sign before the tone", u"น\u0e4d\u0e49\u0e32", false);
    row("Lao AM in parts", u"ນ\u0ec9\u0ecd\u0eb2", false);
    row("Thai AM on a Latin letter", u"a\u0e33", false);
    row("Thai AM first in a word", u"x/\u0e33", false);
    row("Thai AM with a Latin letter in the word", u"\u0e19\u0e33a", false);
    // The katakana middle dot between Japanese letters.
    row("middle dot in a name", u"ジョー・バイデン", true);
    row("middle dot between katakana", u"カ・カ", true);
    row("middle dot between kanji", u"東京・大阪", true);
    row("middle dot between Latin letters", u"a・b", false);
    row("middle dot after Latin", u"a・カ", false);
    row("middle dot before Latin", u"カ・b", false);
    row("middle dot first", u"x/・カ", false);
    row("middle dot last", u"カ・/x", false);
    row("two middle dots", u"カ・・カ", false);
    row("middle dot before the prolonged sound mark", u"カ・ー", false);
    row("mark on a middle dot", u"カ・\u3099カ", false);
    row("halfwidth middle dot", u"ｶ\uff65ｶ", false);
    row("Latin middle dot", u"l\u00b7l", false);
    row("Latin middle dot between katakana", u"カ\u00b7カ", false);
}

void IdentifierRulesTest::readsAsItself()
{
    QFETCH(QString, text);
    QFETCH(bool, reads);
    QCOMPARE(identifierrules::readsAsItself(text), reads);
}

QTEST_APPLESS_MAIN(IdentifierRulesTest)
#include "tst_identifierrules.moc"
