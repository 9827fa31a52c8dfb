#include "answers.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray parameter = part.trimmed();
        if (parameter.size() > 8 && parameter.left(8).toLower() == "charset=") {
            QByteArray value = parameter.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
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

// Outside the host, a character other than ASCII stays only when it reads
// as itself: a letter or decimal digit, written left to right, visible. A
// mark joins the character before it (U+0338 turns "=" into "≠"); symbols and
// punctuation include look-alikes of the delimiters ("∕" for "/"); modifier
// letters pass for an apostrophe or a colon ("ʼ", "ː"); right-to-left
// letters and digits reorder the text around them, so the segments of a
// path are read in another order than they are sent.
bool readsAsItself(char32_t c)
{
    if (c < 0x80)
        return true;
    if (isDefaultIgnorable(c))
        return false;
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
        return false;
    default:
        break;
    }
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        return false;
    }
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

    const QList<uint> codePoints = text.toUcs4();
    if (!std::all_of(codePoints.begin(), codePoints.end(),
                     [](uint c) { return readsAsItself(char32_t(c)); }))
        return std::nullopt;
    // Compatibility forms ("ａ", "ﬁ", "𝟎"), singletons such as the Kelvin
    // sign, and letters built from parts (conjoining jamo) all show as
    // another, ordinary character.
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
    if (body.isEmpty())
        return {};

    QByteArray bytes = body;
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.isEmpty())
        return {};

    // Stateless: a character cut off at the end is an error, not a byte
    // held back for input that will never come.
    QStringDecoder decoder(charsetOf(contentType).constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return notALink();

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

int statusCodeOf(const QByteArray &statusLine)
{
    const auto at = [&](qsizetype i) { return i < statusLine.size() ? statusLine.at(i) : '\0'; };
    const auto digit = [&](qsizetype i) { return at(i) >= '0' && at(i) <= '9'; };
    if (!statusLine.startsWith("HTTP/") || !digit(5) || at(6) != '.' || !digit(7) || at(8) != ' ' ||
        !digit(9) || !digit(10) || !digit(11) || (statusLine.size() > 12 && at(12) != ' '))
        return 0;
    for (qsizetype i = 13; i < statusLine.size(); ++i) {
        const auto c = uchar(at(i));
        if (c != '\t' && (c < 0x20 || c == 0x7f))
            return 0;
    }
    const int code = statusLine.mid(9, 3).toInt();
    return code >= 100 && code <= 599 ? code : 0;
}

QString statusLineMessage(const QByteArray &statusLine)
{
    // "HTTP/x.y NNN reason": the version and code are the engine's to check;
    // whatever they hold, only printable ASCII of a sane length is shown.
    constexpr int MaxReasonLength = 120;
    const auto token = [](const QByteArray &bytes, int maxLength) {
        QString text;
        for (const char c : bytes.left(maxLength))
            if (c > 0x20 && c < 0x7f)
                text += QLatin1Char(c);
        return text;
    };
    const QList<QByteArray> parts = statusLine.trimmed().split(' ');
    const QString version = token(parts.value(0), 8);
    const QString code = token(parts.value(1), 3);

    const qsizetype reasonStart =
        parts.size() > 2 ? parts.at(0).size() + parts.at(1).size() + 2 : statusLine.size();
    QString reason;
    for (const QChar c :
         QString::fromUtf8(statusLine.trimmed().mid(reasonStart, MaxReasonLength * 4))) {
        if (reason.size() >= MaxReasonLength)
            break;
        if (c.category() == QChar::Other_Format || c.category() == QChar::Other_Control ||
            c == QChar::ReplacementCharacter || c.isSurrogate())
            continue;
        reason += c;
    }
    QStringList pieces;
    for (const QString &piece : {version, code, reason.trimmed()})
        if (!piece.isEmpty())
            pieces.append(piece);
    return pieces.join(QLatin1Char(' '));
}
