#include "answers.h"
#include "charsets.h"
#include "identifiertable.h"

#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

namespace {

// The charset parameter's value, unquoted; nothing when there is none.
std::optional<QByteArray> charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray parameter = part.trimmed();
        if (parameter.size() >= 8 && parameter.left(8).toLower() == "charset=") {
            QByteArray value = parameter.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return std::nullopt;
}

// Characters that must not stand in an address shown to the user: controls,
// invisible formatting (bidirectional overrides among them), separators and
// anything unassigned or broken.
bool isUnsafe(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return c == QChar::ReplacementCharacter;
    }
}

ShortLinkAnswer notALink()
{
    return {{}, Failure(Failure::Kind::NotALink)};
}

// Default_Ignorable_Code_Point, from DerivedCoreProperties.txt of Unicode
// 14.0.0, the version of Qt 6.4's own character tables; Qt has no query for
// the property. Fonts draw these as nothing, whatever their category.
constexpr std::pair<char32_t, char32_t> DefaultIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool isDefaultIgnorable(char32_t c)
{
    for (const auto &[first, last] : DefaultIgnorable)
        if (c >= first && c <= last)
            return true;
    return false;
}

// Beyond ASCII, the text of a link is held to UTS #39, Unicode Security
// Mechanisms, as Unicode 14.0 (Qt 6.4's own tables) has it, applied to each
// word: a maximal run of letters, marks and digits, ASCII ones included, which
// the link's ASCII punctuation ("/", ".", "-", "%", ...) ends.
// - Each character has Identifier_Status=Allowed, its General Security Profile
//   (section 3.1): the letters, marks and digits of the scripts in use today,
//   leaving out compatibility forms, invisible ones and historic, technical
//   or little-used scripts. Of those, only letters, marks and digits stay: the
//   profile also allows a few punctuation marks ("·", "‐", "’", "・").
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
// The whole link must also be unchanged by NFKC, see asOpened.

constexpr std::uint64_t Jpan = std::uint64_t(1) << uts39::ScriptCount;
constexpr std::uint64_t Kore = Jpan << 1;
constexpr std::uint64_t Hanb = Jpan << 2;
static_assert(uts39::ScriptCount + 3 <= 64, "the script sets must fit in 64 bits");
constexpr std::uint64_t AnyScript = ~std::uint64_t(0);
constexpr std::uint64_t NoScriptOfItsOwn = uts39::Zyyy | uts39::Zinh;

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
constexpr std::uint64_t Japanese = uts39::Hani | uts39::Hira | uts39::Kana;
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
        if (scripts == 0 || isDefaultIgnorable(c))
            return false;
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

        const std::uint64_t with = augmented(scripts);
        m_resolved &= with;
        m_latinAndJpan = m_latinAndJpan && (with & (uts39::Latn | Jpan));
        m_latinAndHanb = m_latinAndHanb && (with & (uts39::Latn | Hanb));
        m_latinAndKore = m_latinAndKore && (with & (uts39::Latn | Kore));
        if (!isMark) {
            m_base = c;
            m_baseScripts = scripts;
        }
        return m_resolved != 0 || m_latinAndJpan || m_latinAndHanb || m_latinAndKore;
    }

private:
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

bool wordsReadAsThemselves(const QList<uint> &codePoints)
{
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

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A browser reads a host whose last label is a number ("0x7f.1",
// "2130706433", "010.0.0.1") as an IPv4 address, whatever it looks like.
bool isNumber(QStringView label)
{
    if (label.startsWith(u"0x", Qt::CaseInsensitive))
        return std::all_of(label.begin() + 2, label.end(), isAsciiHexDigit);
    return std::all_of(label.begin(), label.end(), isAsciiDigit);
}

// The one way of writing an IPv4 address that reads as what it is: four
// decimal numbers up to 255, without leading zeros.
bool isDottedDecimal(const QList<QStringView> &labels)
{
    if (labels.size() != 4)
        return false;
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.size() > 3 ||
            !std::all_of(label.begin(), label.end(), isAsciiDigit) ||
            (label.size() > 1 && label.front() == u'0') || label.toInt() > 255)
            return false;
    }
    return true;
}

// Only plain ASCII names: a shortening service has no reason to answer with
// an internationalised host, and showing one in Unicode or as punycode is
// where look-alikes hide (a Cyrillic "с" in "clck.ru"), so neither is shown.
// Labels are letters, digits and inner hyphens; "--" in the third and fourth
// places marks an encoded name ("xn--"), so it is refused too.
bool isPlainHost(QStringView host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QList<QStringView> labels = host.split(u'.');
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-' ||
            label.mid(2, 2) == QLatin1String("--"))
            return false;
        for (const QChar c : label)
            if (!isAsciiDigit(c) && !(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z') &&
                c != u'-')
                return false;
    }
    return !isNumber(labels.back()) || isDottedDecimal(labels);
}

// A bracketed IPv6 address (the URL check has already read it as one) without
// a zone or a future address form.
bool isPlainIpv6(QStringView address)
{
    return !address.isEmpty() && std::all_of(address.begin(), address.end(), [](QChar c) {
        return isAsciiHexDigit(c) || c == u':' || c == u'.';
    });
}

bool isPlainAuthority(QStringView authority)
{
    // "https://clck.ru@evil.test/3Abc" opens evil.test.
    if (authority.contains(u'@'))
        return false;
    QStringView host = authority;
    QStringView port;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0 || !isPlainIpv6(authority.mid(1, close - 1)))
            return false;
        port = authority.mid(close + 1);
        if (!port.isEmpty() && port.front() != u':')
            return false;
    } else {
        const qsizetype colon = authority.lastIndexOf(u':');
        if (colon >= 0) {
            port = authority.mid(colon);
            host = authority.left(colon);
        }
        if (!isPlainHost(host))
            return false;
    }
    // The URL check has read the port's number.
    return std::all_of(port.begin() + (port.isEmpty() ? 0 : 1), port.end(), isAsciiDigit);
}

// "." and ".." segments, "%2e" counting as a dot, are taken out of the path
// before a browser opens it.
bool hasDotSegment(QStringView path)
{
    for (const QStringView segment : path.split(u'/')) {
        QString dots = segment.toString();
        dots.replace(QLatin1String("%2e"), QLatin1String("."), Qt::CaseInsensitive);
        if (dots == QLatin1String(".") || dots == QLatin1String(".."))
            return true;
    }
    return false;
}

// The link as a browser opens it, when what a person reads is, character for
// character, what the browser opens: the browser's own reading of an http(s)
// URL changes nothing but the case of the scheme and host, and nothing in it
// is invisible or passes for something else. Nothing otherwise.
std::optional<QString> asOpened(const QString &text)
{
    // A browser reads "\" as "/" in an http(s) address.
    if (text.contains(u'\\'))
        return std::nullopt;
    const qsizetype schemeEnd = text.indexOf(u':');
    // "https:sho.rt/x" opens https://sho.rt/x.
    if (schemeEnd < 0 || QStringView(text).mid(schemeEnd, 3) != QLatin1String("://"))
        return std::nullopt;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < text.size() && text.at(authorityEnd) != u'/' &&
           text.at(authorityEnd) != u'?' && text.at(authorityEnd) != u'#')
        ++authorityEnd;
    if (!isPlainAuthority(QStringView(text).mid(authorityStart, authorityEnd - authorityStart)))
        return std::nullopt;

    qsizetype pathEnd = authorityEnd;
    while (pathEnd < text.size() && text.at(pathEnd) != u'?' && text.at(pathEnd) != u'#')
        ++pathEnd;
    if (hasDotSegment(QStringView(text).mid(authorityEnd, pathEnd - authorityEnd)))
        return std::nullopt;

    if (!wordsReadAsThemselves(text.toUcs4()))
        return std::nullopt;
    // Compatibility forms ("ａ", "ﬁ", "𝟎"), singletons such as the Kelvin
    // sign, and letters built from parts (conjoining jamo) all show as
    // another, ordinary character. So does a letter written as its base and
    // a mark ("e" + U+0301) where one character stands for both ("é"): the two
    // look the same and lead to different addresses, and what a person types
    // is the one character, so only that form is taken.
    if (text.normalized(QString::NormalizationForm_KC) != text)
        return std::nullopt;

    // Scheme and host are read without regard to case, and a browser opens
    // and shows them in lower case. As sent, "https://cIck.ru/x" (a capital
    // I) reads as clck.ru in many fonts and opens cick.ru; shown as opened,
    // it reads as cick.ru. Both are plain ASCII by now. The path, query and
    // fragment are case-sensitive and stay as sent.
    QString link = text;
    for (qsizetype i = 0; i < authorityEnd; ++i)
        link[i] = link.at(i).toLower();
    return link;
}

} // namespace

ShortLinkAnswer readShortLink(const QByteArray &body, const QByteArray &contentType)
{
    if (body.isEmpty() || body == "\n" || body == "\r\n")
        return {};

    // A charset we do not read is refused, not guessed at: read as UTF-8 or
    // the system's code page, the bytes could spell another address.
    const std::optional<QByteArray> label = charsetOf(contentType);
    const std::optional<Charset> charset = label ? charsetForLabel(*label) : Charset::Utf8;
    if (!charset)
        return notALink();
    std::optional<QString> decoded = decodeCharset(*charset, body);
    if (!decoded)
        return notALink();
    // The line break is taken off the text: in UTF-16 it is two bytes.
    QString &text = *decoded;
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    else if (text.endsWith(u'\n'))
        text.chop(1);

    if (text.size() > MaxShortLinkLength)
        return notALink();
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t ucs4 = QChar::surrogateToUcs4(c, text.at(i + 1));
            const auto category = QChar::category(ucs4);
            if (category == QChar::Other_Format || category == QChar::Other_PrivateUse ||
                category == QChar::Other_NotAssigned)
                return notALink();
            ++i;
            continue;
        }
        if (isUnsafe(c))
            return notALink();
    }

    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return notALink();
    std::optional<QString> link = asOpened(text);
    if (!link)
        return {{}, Failure(Failure::Kind::DeceptiveLink)};
    return {*std::move(link), {}};
}
