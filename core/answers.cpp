#include "answers.h"
#include "charsets.h"
#include "identifierrules.h"
#include "uri.h"

#include <QUrl>

#include <algorithm>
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

// Only plain ASCII names: a shortening service has no reason to answer with
// an internationalised host, and showing one in Unicode or as punycode is
// where look-alikes hide (a Cyrillic "с" in "clck.ru"), so neither is shown.
// Labels are letters, digits and inner hyphens; "--" in the third and fourth
// places marks an encoded name ("xn--"), so it is refused too. A host a
// browser reads as an IPv4 address ("0x7f.1", "2130706433", "010.0.0.1")
// must be one in its one plain spelling.
bool isPlainHost(const QByteArray &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QByteArray &label : host.split('.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            label.mid(2, 2) == "--")
            return false;
        for (const char c : label)
            if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') &&
                c != '-')
                return false;
    }
    return !uri::readsAsIpv4(host) || uri::isDottedDecimal(host);
}

bool isPlainAuthority(const QByteArray &authority)
{
    const uri::Authority parts = uri::Authority::split(authority);
    // "https://clck.ru@evil.test/3Abc" opens evil.test.
    if (parts.userInfo)
        return false;
    // A bracketed IPv6 address, without a zone or a future address form.
    const QByteArray &host = parts.host;
    const bool plainHost =
        host.startsWith('[')
            ? host.endsWith(']') && uri::isIpv6Address(host.mid(1, host.size() - 2))
            : isPlainHost(host);
    // The URL check has read the port's number.
    const QByteArray port = parts.port.value_or(QByteArray());
    return plainHost &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The link as a browser opens it, when what a person reads is, character for
// character, what the browser opens: the browser's own reading of an http(s)
// URL changes nothing but the case of the scheme and host, and nothing in it
// is invisible or passes for something else. Nothing otherwise.
std::optional<QString> asOpened(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // What a browser reads otherwise: "\" as "/", "https:sho.rt/x" as
    // https://sho.rt/x, and the like.
    if (uri::asBrowserReads(bytes) != bytes)
        return std::nullopt;
    const uri::Reference parts = uri::Reference::split(bytes);
    if (!parts.authority || !isPlainAuthority(*parts.authority))
        return std::nullopt;
    // "." and ".." segments are taken out of the path before a browser
    // opens it.
    if (uri::hasDotSegment(parts.path))
        return std::nullopt;
    if (!identifierrules::readsAsItself(text))
        return std::nullopt;

    // Scheme and host are read without regard to case, and a browser opens
    // and shows them in lower case. As sent, "https://cIck.ru/x" (a capital
    // I) reads as clck.ru in many fonts and opens cick.ru; shown as opened,
    // it reads as cick.ru. Both are plain ASCII by now. The path, query and
    // fragment are case-sensitive and stay as sent.
    const qsizetype authorityEnd = parts.scheme->size() + 3 + parts.authority->size();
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
