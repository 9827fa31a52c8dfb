/*
 * Splits, resolves and normalizes URI references as plain bytes, and rewrites http(s) references
 * the way a browser reads them. Reference::split breaks text into five parts that may each be
 * absent, and joined writes them back; resolved and normalized both split, change parts, then
 * join. locationTarget chains asBrowserReads, resolved and uriBytes in that order, so browser
 * spellings are undone before resolution and percent-encoding comes last. The helpers in the
 * anonymous namespace classify bytes, handle percent-encodings and rebuild an authority, and the
 * host checks at the end judge IPv4 and IPv6 spellings. No state is shared between calls.
 */
#include "uri.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <algorithm>

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c)
{
    return isAsciiLetter(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isEscape(const QByteArray &text, qsizetype i)
{
    // The bound check makes sure index i + 2 exists: "%2F" at 0 in a 3-byte text passes, a
    // trailing "%2" does not.
    return text.at(i) == '%' && i + 2 < text.size() && isHex(text.at(i + 1)) &&
           isHex(text.at(i + 2));
}

// Every byte a URI holds as it is stays; any other is percent-encoded, a '%'
// that starts no encoding too.
QByteArray uriBytes(const QByteArray &address)
{
    // The general and sub delimiters of section 2.2; with unreserved bytes and valid escapes they
    // pass through unchanged.
    static const QByteArray allowed = QByteArrayLiteral(":/?#[]@!$&'()*+,;=");
    QByteArray out;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const char c = address.at(i);
        // A valid escape keeps its '%' and its hex digits pass as unreserved, so "%41" stays,
        // while "%zz" becomes "%25zz". Bytes of a multi-byte UTF-8 character are each encoded: "é"
        // becomes "%C3%A9".
        if (isEscape(address, i) || isUnreserved(c) || allowed.contains(c))
            out += c;
        else
            out += uri::escaped(uchar(c));
    }
    return out;
}

// Hex digits in upper case; an unreserved character as itself.
QByteArray percentNormalized(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isEscape(text, i)) {
            // "%7e" decodes to '~', which is unreserved and written bare; "%2f" decodes to '/',
            // which is not, so it stays encoded as "%2F".
            const char byte = char(text.mid(i + 1, 2).toUInt(nullptr, 16));
            out += isUnreserved(byte) ? QByteArray(1, byte) : text.mid(i, 3).toUpper();
            // Skips the two hex digits; the loop's own increment passes the third byte.
            i += 2;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

bool isSpecial(const QByteArray &scheme)
{
    return scheme == "http" || scheme == "https";
}

// RFC 3986 section 5.2.3.
QByteArray merged(const uri::Reference &base, const QByteArray &path)
{
    if (base.authority && base.path.isEmpty())
        return '/' + path;
    return base.path.left(base.path.lastIndexOf('/') + 1) + path;
}

QByteArray normalizedAuthority(const QByteArray &authority, const QByteArray &scheme)
{
    const uri::Authority parts = uri::Authority::split(authority);
    QByteArray host = percentNormalized(parts.host);
    // Non-ASCII is only visible after decoding, so encoded UTF-8 in a host is turned into its ACE
    // form; an empty result from toAce leaves the host as it was.
    const QByteArray decoded = QByteArray::fromPercentEncoding(host);
    const bool ascii =
        std::all_of(decoded.begin(), decoded.end(), [](char c) { return uchar(c) < 0x80; });
    if (!ascii) {
        const QByteArray ace = QUrl::toAce(QString::fromUtf8(decoded));
        if (!ace.isEmpty())
            host = ace;
    }
    // Only the host is lowered; user info keeps its case.
    QByteArray normal =
        parts.userInfo ? percentNormalized(*parts.userInfo) + '@' + host.toLower() : host.toLower();
    // A port is a number: "0443" is 443, as a browser reads it.
    QByteArray port = parts.port.value_or(QByteArray());
    // An empty port passes all_of and is left empty; a port with a non-digit is kept as written.
    // "000" becomes "0", since the last digit stays.
    if (std::all_of(port.begin(), port.end(), isDigit))
        while (port.size() > 1 && port.front() == '0')
            port.remove(0, 1);
    const bool defaultPort =
        (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    if (!port.isEmpty() && !defaultPort)
        normal += ':' + port;
    return normal;
}

// A number as a browser reads a label of an IPv4 address: decimal, octal
// with a leading zero, or hexadecimal after "0x".
bool isNumber(const QByteArray &label)
{
    // "0x" alone counts as a number, since all_of over nothing is true.
    if (label.startsWith("0x") || label.startsWith("0X"))
        return std::all_of(label.begin() + 2, label.end(), isHex);
    return !label.isEmpty() && std::all_of(label.begin(), label.end(), isDigit);
}

bool isHex16(const QByteArray &group)
{
    return !group.isEmpty() && group.size() <= 4 && std::all_of(group.begin(), group.end(), isHex);
}

// Groups of an IPv6 address on one side of "::"; the last one of the whole
// address may be an IPv4 address, which counts as two. -1 when they are no
// such groups.
int ipv6Groups(const QByteArray &side, bool endsAddress)
{
    // An empty side holds no groups, so "::" alone counts 0 + 0.
    if (side.isEmpty())
        return 0;
    const QList<QByteArray> groups = side.split(':');
    int count = 0;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        // Only the last group of the right-hand side may be dotted, and it stands for 32 bits; an
        // empty group, as in a trailing ':', fails isHex16 and gives -1.
        if (endsAddress && i + 1 == groups.size() && groups.at(i).contains('.')) {
            if (!uri::isDottedDecimal(groups.at(i)))
                return -1;
            count += 2;
        } else if (isHex16(groups.at(i))) {
            ++count;
        } else {
            return -1;
        }
    }
    return count;
}

} // namespace

bool uri::isScheme(const QByteArray &text)
{
    return !text.isEmpty() && isAsciiLetter(text.front()) &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return isAsciiLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
           });
}

QByteArray uri::escaped(uchar byte)
{
    // number gives lower-case hex without padding: 10 gives "a", then "0a", then "%0A".
    return '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
}

uri::Reference uri::Reference::split(const QByteArray &text)
{
    Reference pieces;
    QByteArray rest = text;
    // The fragment is cut first, so "a#b?c" has fragment "b?c" and no query.
    if (const qsizetype hash = rest.indexOf('#'); hash >= 0) {
        pieces.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    if (const qsizetype question = rest.indexOf('?'); question >= 0) {
        pieces.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    // A scheme is what comes before the first ':' when no '/' comes first.
    const qsizetype colon = rest.indexOf(':');
    const qsizetype slash = rest.indexOf('/');
    // colon > 0 rejects a leading ':'; in "a/b:c" the slash comes first, so there is no scheme.
    // The scheme's characters are not checked here.
    if (colon > 0 && (slash < 0 || colon < slash)) {
        pieces.scheme = rest.left(colon);
        rest.remove(0, colon + 1);
    }
    if (rest.startsWith("//")) {
        // "//h/p" gives authority "h" and path "/p"; "//h" gives authority "h" and an empty path.
        const qsizetype end = rest.indexOf('/', 2);
        pieces.authority = rest.mid(2, end < 0 ? -1 : end - 2);
        rest = end < 0 ? QByteArray() : rest.mid(end);
    }
    pieces.path = rest;
    return pieces;
}

QByteArray uri::Reference::joined() const
{
    QByteArray address;
    // Only present parts are written, so an empty query or fragment survives a split and join.
    if (scheme)
        address += *scheme + ':';
    if (authority)
        address += "//" + *authority;
    else if (path.startsWith("//"))
        address += "/."; // so the path is not read back as an authority (section 5.2.4)
    address += path;
    if (query)
        address += '?' + *query;
    if (fragment)
        address += '#' + *fragment;
    return address;
}

uri::Authority uri::Authority::split(const QByteArray &authority)
{
    Authority parts;
    // The last '@' ends the user info, so the user info may hold '@'; with none, at is -1 and the
    // host is the whole authority.
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0)
        parts.userInfo = authority.left(at);
    parts.host = authority.mid(at + 1);
    qsizetype colon = -1;
    if (parts.host.startsWith('[')) {
        const qsizetype close = parts.host.indexOf(']');
        // A bracketed host has a port only when ':' directly follows ']'.
        if (close >= 0 && close + 1 < parts.host.size() && parts.host.at(close + 1) == ':')
            colon = close + 1;
    } else if (parts.host.count(':') == 1) {
        colon = parts.host.indexOf(':');
    }
    if (colon >= 0) {
        parts.port = parts.host.mid(colon + 1);
        parts.host.truncate(colon);
    }
    return parts;
}

QByteArray uri::withoutDotSegments(QByteArray path)
{
    QByteArray output;
    // Each branch consumes input. "/a/b/../c": output takes "/a" and "/b", then "/../c" becomes
    // "/c" and output is cut back to "/a", giving "/a/c".
    while (!path.isEmpty()) {
        if (path.startsWith("../")) {
            path.remove(0, 3);
        } else if (path.startsWith("./") || path.startsWith("/./")) {
            // "./" goes; "/./" becomes "/".
            path.remove(0, 2);
        } else if (path == "/.") {
            path = "/";
        } else if (path.startsWith("/../") || path == "/..") {
            path = path == "/.." ? QByteArray("/") : path.mid(3);
            // qMax turns a missing '/' (-1) into 0, emptying the output.
            output.truncate(qMax<qsizetype>(0, output.lastIndexOf('/')));
        } else if (path == "." || path == "..") {
            path.clear();
        } else {
            // Searching from 1 keeps a leading '/' with its segment.
            const qsizetype next = path.indexOf('/', 1);
            if (next < 0) {
                output += path;
                path.clear();
            } else {
                output += path.left(next);
                path.remove(0, next);
            }
        }
    }
    return output;
}

bool uri::hasDotSegment(const QByteArray &path)
{
    for (const QByteArray &segment : path.split('/')) {
        // Lowered first, so "%2E%2e" also reads as "..".
        const QByteArray dots = segment.toLower().replace("%2e", ".");
        if (dots == "." || dots == "..")
            return true;
    }
    return false;
}

QByteArray uri::resolved(const QByteArray &base, const QByteArray &reference)
{
    const Reference b = Reference::split(base);
    const Reference r = Reference::split(reference);
    Reference t;
    // A reference with a scheme ignores the base entirely.
    if (r.scheme) {
        t = r;
        t.path = withoutDotSegments(r.path);
        return t.joined();
    }
    t.scheme = b.scheme;
    t.fragment = r.fragment;
    if (r.authority) {
        t.authority = r.authority;
        t.path = withoutDotSegments(r.path);
        t.query = r.query;
        return t.joined();
    }
    t.authority = b.authority;
    // An empty path keeps the base path, and the base query only when the reference has none; the
    // fragment always comes from the reference.
    if (r.path.isEmpty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
    } else {
        t.path = withoutDotSegments(r.path.startsWith('/') ? r.path : merged(b, r.path));
        t.query = r.query;
    }
    return t.joined();
}

QByteArray uri::normalized(const QByteArray &address)
{
    // Encoding before splitting means a space or non-ASCII byte is already "%20" or "%C3…" when
    // parts are normalized.
    Reference pieces = Reference::split(uriBytes(address));
    QByteArray scheme;
    if (pieces.scheme) {
        // The lowered scheme is kept for normalizedAuthority and isSpecial, which compare in lower
        // case.
        scheme = pieces.scheme->toLower();
        pieces.scheme = scheme;
    }
    pieces.path = percentNormalized(pieces.path);
    if (pieces.authority) {
        pieces.authority = normalizedAuthority(*pieces.authority, scheme);
        // Dot segments are removed only where the path is absolute or follows an authority; a
        // relative path keeps them.
        pieces.path = withoutDotSegments(pieces.path);
        if (pieces.path.isEmpty() && isSpecial(scheme))
            pieces.path = "/";
    } else if (pieces.path.startsWith('/')) {
        pieces.path = withoutDotSegments(pieces.path);
    }
    if (pieces.query)
        pieces.query = percentNormalized(*pieces.query);
    if (pieces.fragment)
        pieces.fragment = percentNormalized(*pieces.fragment);
    return pieces.joined();
}

QByteArray uri::asBrowserReads(const QByteArray &reference, const QByteArray &baseScheme)
{
    // C0 controls and spaces at either end, then tabs and line breaks
    // anywhere.
    qsizetype first = 0;
    qsizetype last = reference.size();
    // Bytes up to 0x20 are spaces and C0 controls; UTF-8 bytes, all 0x80 or above, are kept.
    while (first < last && uchar(reference.at(first)) <= 0x20)
        ++first;
    while (last > first && uchar(reference.at(last - 1)) <= 0x20)
        --last;
    QByteArray text = reference.mid(first, last - first);
    text.removeIf([](char c) { return c == '\t' || c == '\n' || c == '\r'; });

    const qsizetype colon = text.indexOf(':');
    std::optional<QByteArray> scheme; // as written
    if (colon > 0 && isScheme(text.left(colon)))
        scheme = text.left(colon);
    // The written scheme wins, else the base's; any other scheme returns after trimming alone.
    if (!isSpecial(scheme.value_or(baseScheme).toLower()))
        return text;

    // Up to the query, "\" is "/".
    qsizetype end = text.size();
    // Backslashes are replaced only before the first '?' or '#'.
    for (const char delimiter : {'?', '#'})
        if (const qsizetype at = text.indexOf(delimiter); at >= 0)
            end = std::min(end, at);
    std::replace(text.begin(), text.begin() + end, '\\', '/');

    const qsizetype restStart = scheme ? colon + 1 : 0;
    qsizetype slashes = restStart;
    while (slashes < text.size() && text.at(slashes) == '/')
        ++slashes;
    const qsizetype count = slashes - restStart;
    const QByteArray afterSlashes = text.mid(slashes);
    // Against an https base, "https:x" gives "x" and "https:/x" gives "/x".
    if (scheme && scheme->toLower() == baseScheme.toLower() && count < 2) {
        // "https:x" against an https address is the relative "x".
        return text.mid(restStart);
    }
    if (scheme)
        return *scheme + "://" + afterSlashes;
    // Without a scheme: two slashes or more start the host, one the path.
    return count >= 2 ? "//" + afterSlashes : text;
}

QByteArray uri::locationTarget(const QByteArray &base, const QByteArray &location)
{
    const std::optional<QByteArray> baseScheme = Reference::split(base).scheme;
    // A base without a scheme passes an empty scheme, so only the reference's own scheme decides.
    return uriBytes(resolved(base, asBrowserReads(location, baseScheme.value_or(QByteArray()))));
}

bool uri::isDottedDecimal(const QByteArray &host)
{
    // "1.2.3.4." splits into five labels and fails.
    const QList<QByteArray> labels = host.split('.');
    if (labels.size() != 4)
        return false;
    return std::all_of(labels.begin(), labels.end(), [](const QByteArray &label) {
        // "0" passes, "01" and "256" do not.
        return !label.isEmpty() && label.size() <= 3 &&
               std::all_of(label.begin(), label.end(), isDigit) &&
               (label.size() == 1 || label.front() != '0') && label.toInt() <= 255;
    });
}

bool uri::readsAsIpv4(const QByteArray &host)
{
    QList<QByteArray> labels = host.split('.');
    // A trailing dot is dropped, so "1.2.3.4." is judged by "4". An empty host yields one empty
    // label, which is no number.
    if (labels.size() > 1 && labels.back().isEmpty())
        labels.removeLast();
    return isNumber(labels.back());
}

bool uri::isIpv6Address(const QByteArray &address)
{
    // Without "::", exactly eight groups are needed, a trailing IPv4 part counting as two.
    const qsizetype gap = address.indexOf("::");
    if (gap < 0)
        return ipv6Groups(address, true) == 8;
    // A second "::", even overlapping as in ":::", makes it no address.
    if (address.indexOf("::", gap + 1) >= 0)
        return false;
    const int left = ipv6Groups(address.left(gap), false);
    const int right = ipv6Groups(address.mid(gap + 2), true);
    // "::" stands for at least one group, so both sides may hold at most seven.
    return left >= 0 && right >= 0 && left + right <= 7;
}
