#include "identifierrules.h"

#include "identifiertable.h"

#include <QList>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// Beyond ASCII, the text of a link is held to UTS #39, Unicode Security
// Mechanisms, applied to each word: a maximal run of letters, marks and
// digits, ASCII ones included, which the link's ASCII punctuation ("/", ".",
// "-", "%", ...) ends.
// - Each character has Identifier_Status=Allowed, its General Security Profile
//   (section 3.1): the letters, marks and digits of the scripts in use today,
//   leaving out compatibility forms, invisible ones and historic, technical
//   or little-used scripts. Of those, only letters, marks and digits stay: the
//   profile also allows a few punctuation marks ("·", "‐", "’", "・"), and
//   of them only "・" is taken, between Japanese letters, where it is the
//   ordinary word separator and reads as nothing else.
// - Written left to right. Right-to-left letters and digits (Hebrew, Arabic,
//   Thaana) reorder the text around them, so the segments of a path read in
//   another order than they are sent; they are refused as a whole.
// - One script per word: mixed-script detection over Script_Extensions
//   (section 5.1) with the "Highly Restrictive" level of section 5.2, which
//   also lets ASCII-style Latin stand in one word with Japanese, Chinese or
//   Korean ("Tシャツ"), but not "paypаl" with a Cyrillic "а".
// - One decimal system per word (section 5.4): "৪" is a Bengali 4, not an 8.
// - A mark belongs to the letter before it: never first in a word (U+0338
//   after "=" turns it into "≠"), and of that letter's script; the marks
//   common to all scripts only on Latin, Greek and Cyrillic letters, as
//   Chromium's IDN spoof checker has it, which also refuses "i" or "ı" with a
//   dot above added, read as a plain "i". Overlays (U+0335, U+0338) draw
//   through their letter and make another one of it, so never.
// - A modifier letter goes on a letter of its own script ("ラーメン", "人々");
//   the ones that belong to no script pass for punctuation ("ʼ", "ˬ").
// - A few real letters pass for "/" or "?" among other scripts' letters
//   ("ノ", "丿"; Chromium's list) and need a neighbour of their own script.
// The whole link must also be unchanged by NFKC, see readsAsItself.

constexpr std::uint64_t Jpan = std::uint64_t(1) << uts39::ScriptCount;
constexpr std::uint64_t Kore = Jpan << 1;
constexpr std::uint64_t Hanb = Jpan << 2;
static_assert(uts39::ScriptCount + 3 <= 64, "the script sets must fit in 64 bits");
constexpr std::uint64_t AnyScript = ~std::uint64_t(0);
constexpr std::uint64_t NoScriptOfItsOwn = uts39::Zyyy | uts39::Zinh;
constexpr std::uint64_t Japanese = uts39::Hani | uts39::Hira | uts39::Kana;

constexpr char32_t KatakanaMiddleDot = 0x30FB;

// The vowel AM of Thai and Lao, one character on every keyboard, is by NFKC
// the sign it is drawn with followed by the vowel AA: the same picture
// whichever is sent. UTS #39 leaves the vowel out for that; the rules read
// its NFKC form instead, and the two parts typed apart are the look-alike.
struct VowelAm
{
    char32_t vowel;
    char32_t sign; // NIKHAHIT, NIGGAHITA
    char32_t aa;
};
constexpr VowelAm VowelsAm[] = {{0x0E33, 0x0E4D, 0x0E32}, {0x0EB3, 0x0ECD, 0x0EB2}};

bool isAsciiLetter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// A character's Script_Extensions as the table holds them; 0 for ASCII
// punctuation, which ends a word, and for what UTS #39 does not allow.
std::uint64_t scriptsOf(char32_t c)
{
    if (c < 0x80) {
        if (isAsciiLetter(c))
            return uts39::Latn;
        return c >= U'0' && c <= U'9' ? uts39::Zyyy : 0;
    }
    const auto *const begin = std::begin(uts39::Allowed);
    const auto *const range = std::upper_bound(
        begin, std::end(uts39::Allowed), c,
        [](char32_t value, const uts39::AllowedRange &r) { return value < r.first; });
    return range != begin && c <= std::prev(range)->last ? std::prev(range)->scripts : 0;
}

// The scripts a character may stand with (section 5.1): Common and Inherited
// with any, and Han, kana, Hangul and Bopomofo with the writing systems that
// use them together.
std::uint64_t augmented(std::uint64_t scripts)
{
    if (scripts & NoScriptOfItsOwn)
        return AnyScript;
    if (scripts & uts39::Hani)
        scripts |= Jpan | Kore | Hanb;
    if (scripts & (uts39::Hira | uts39::Kana))
        scripts |= Jpan;
    if (scripts & uts39::Hang)
        scripts |= Kore;
    if (scripts & uts39::Bopo)
        scripts |= Hanb;
    return scripts;
}

// Letters that pass for "/" or "?" unless a neighbour is of their own script.
struct LookAlike
{
    char32_t c;
    std::uint64_t company;
};
constexpr LookAlike DelimiterLookAlikes[] = {
    {0x30BD, Japanese},    {0x30BE, Japanese}, {0x30CE, Japanese}, {0x30F3, Japanese},
    {0x4E36, Japanese},    {0x4E3F, Japanese}, {0x4E40, Japanese}, {0x4E41, Japanese},
    {0x097D, uts39::Deva}, // ॽ, a glottal stop that reads as "?"
};

// One word under the rules above, fed a character at a time.
class Word
{
public:
    // False when the character may not stand where it does; scripts are
    // those of scriptsOf(), next the character after it (0 at the end).
    bool add(char32_t c, std::uint64_t scripts, char32_t next)
    {
        if (scripts == 0 || identifierrules::isDefaultIgnorable(c))
            return false;
        if (c == KatakanaMiddleDot)
            return addMiddleDot(next);
        const auto category = QChar::category(c);
        const bool isMark =
            category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining;
        if (c >= 0x80) {
            switch (category) {
            case QChar::Letter_Uppercase:
            case QChar::Letter_Lowercase:
            case QChar::Letter_Titlecase:
            case QChar::Letter_Other:
            case QChar::Letter_Modifier:
            case QChar::Mark_NonSpacing:
            case QChar::Mark_SpacingCombining:
            case QChar::Number_DecimalDigit:
            case QChar::Number_Letter:
                break;
            default:
                return false;
            }
            const auto direction = QChar::direction(c);
            if (direction != QChar::DirL &&
                !(direction == QChar::DirNSM && category == QChar::Mark_NonSpacing))
                return false;
        }
        if (isMark && !belongsToBase(c, scripts))
            return false;
        if (category == QChar::Letter_Modifier &&
            ((scripts & NoScriptOfItsOwn) || !(scripts & m_baseScripts)))
            return false;
        for (const LookAlike &lookAlike : DelimiterLookAlikes)
            if (c == lookAlike.c && !(m_baseScripts & lookAlike.company) &&
                !(scriptsOf(next) & lookAlike.company))
                return false;
        if (category == QChar::Number_DecimalDigit) {
            const char32_t zero = c - char32_t(QChar::digitValue(c));
            if (m_zero != 0 && m_zero != zero)
                return false;
            m_zero = zero;
        }
        if (!isMark) {
            m_base = c;
            m_baseScripts = scripts;
        }
        return resolve(scripts);
    }

private:
    // "・" separates the words of a Japanese phrase ("ジョー・バイデン"); beside
    // anything else it passes for a dot.
    bool addMiddleDot(char32_t next)
    {
        if (!(m_baseScripts & Japanese) || !(scriptsOf(next) & Japanese) ||
            QChar::category(next) != QChar::Letter_Other)
            return false;
        // Nothing may hang on it.
        m_base = 0;
        m_baseScripts = 0;
        return resolve(Japanese);
    }

    bool resolve(std::uint64_t scripts)
    {
        const std::uint64_t with = augmented(scripts);
        m_resolved &= with;
        m_latinAndJpan = m_latinAndJpan && (with & (uts39::Latn | Jpan));
        m_latinAndHanb = m_latinAndHanb && (with & (uts39::Latn | Hanb));
        m_latinAndKore = m_latinAndKore && (with & (uts39::Latn | Kore));
        return m_resolved != 0 || m_latinAndJpan || m_latinAndHanb || m_latinAndKore;
    }

    bool belongsToBase(char32_t mark, std::uint64_t scripts) const
    {
        if (m_base == 0 || QChar::combiningClass(mark) == 1)
            return false;
        if (scripts != uts39::Zinh)
            return (scripts & m_baseScripts) != 0;
        if (!(m_baseScripts & (uts39::Latn | uts39::Grek | uts39::Cyrl)) || m_base == 0x131)
            return false;
        return mark != 0x307 || (m_base != U'i' && m_base != U'j' && m_base != U'l');
    }

    char32_t m_base = 0; // the last character that is not a mark
    std::uint64_t m_baseScripts = 0;
    std::uint64_t m_resolved = AnyScript;
    bool m_latinAndJpan = true;
    bool m_latinAndHanb = true;
    bool m_latinAndKore = true;
    char32_t m_zero = 0; // the zero of the word's digits
};

const VowelAm *vowelAm(char32_t c)
{
    for (const VowelAm &am : VowelsAm)
        if (c == am.vowel)
            return &am;
    return nullptr;
}

// The sign of AM typed apart and followed, past any tone marks, by AA.
bool isVowelAmInParts(const QList<uint> &codePoints, qsizetype i)
{
    for (const VowelAm &am : VowelsAm) {
        if (codePoints.at(i) != am.sign)
            continue;
        qsizetype next = i + 1;
        while (next < codePoints.size() &&
               QChar::category(char32_t(codePoints.at(next))) == QChar::Mark_NonSpacing)
            ++next;
        if (next < codePoints.size() && codePoints.at(next) == am.aa)
            return true;
    }
    return false;
}

bool wordsReadAsThemselves(const QList<uint> &typed)
{
    // The words as the rules read them: AM as its two parts.
    QList<uint> codePoints;
    codePoints.reserve(typed.size());
    for (qsizetype i = 0; i < typed.size(); ++i) {
        if (isVowelAmInParts(typed, i))
            return false;
        if (const VowelAm *am = vowelAm(char32_t(typed.at(i))))
            codePoints << am->sign << am->aa;
        else
            codePoints << typed.at(i);
    }
    Word word;
    for (qsizetype i = 0; i < codePoints.size(); ++i) {
        const auto c = char32_t(codePoints.at(i));
        const std::uint64_t scripts = scriptsOf(c);
        if (c < 0x80 && scripts == 0) {
            word = Word();
            continue;
        }
        const char32_t next = i + 1 < codePoints.size() ? char32_t(codePoints.at(i + 1)) : U'\0';
        if (!word.add(c, scripts, next))
            return false;
    }
    return true;
}

// NFKC of the text, each vowel AM kept as it is.
QString compatibilityForm(const QString &text)
{
    QString form;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !vowelAm(text.at(i).unicode()))
            continue;
        form += text.mid(start, i - start).normalized(QString::NormalizationForm_KC);
        if (i < text.size())
            form += text.at(i);
        start = i + 1;
    }
    return form;
}

} // namespace

bool identifierrules::isDefaultIgnorable(char32_t c)
{
    const auto *const begin = std::begin(uts39::DefaultIgnorable);
    const auto *const range = std::upper_bound(
        begin, std::end(uts39::DefaultIgnorable), c,
        [](char32_t value, const uts39::IgnorableRange &r) { return value < r.first; });
    return range != begin && c <= std::prev(range)->last;
}

bool identifierrules::readsAsItself(const QString &text)
{
    if (!wordsReadAsThemselves(text.toUcs4()))
        return false;
    // Compatibility forms ("ａ", "ﬁ", "𝟎"), singletons such as the Kelvin
    // sign, and letters built from parts (conjoining jamo) all show as
    // another, ordinary character. So does a letter written as its base and
    // a mark ("e" + U+0301) where one character stands for both ("é"): the two
    // look the same and lead to different addresses, and what a person types
    // is the one character, so only that form is taken.
    return compatibilityForm(text) == text;
}
