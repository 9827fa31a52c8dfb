#include "linkcheck.h"

#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

// An address split as RFC 3986 appendix B splits it; a part that is absent
// differs from one that is empty ("http://h?" has an empty query).
struct Components
{
    std::optional<QByteArray> scheme;
    std::optional<QByteArray> authority;
    QByteArray path;
    std::optional<QByteArray> query;
    std::optional<QByteArray> fragment;
};

Components split(const QByteArray &address)
{
    Components pieces;
    QByteArray rest = address;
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
    if (colon > 0 && (slash < 0 || colon < slash)) {
        pieces.scheme = rest.left(colon);
        rest.remove(0, colon + 1);
    }
    if (rest.startsWith("//")) {
        const qsizetype end = rest.indexOf('/', 2);
        pieces.authority = rest.mid(2, end < 0 ? -1 : end - 2);
        rest = end < 0 ? QByteArray() : rest.mid(end);
    }
    pieces.path = rest;
    return pieces;
}

QByteArray joined(const Components &pieces)
{
    QByteArray address;
    if (pieces.scheme)
        address += *pieces.scheme + ':';
    if (pieces.authority)
        address += "//" + *pieces.authority;
    else if (pieces.path.startsWith("//"))
        address += "/."; // so the path is not read back as an authority (RFC 3986 5.2.4)
    address += pieces.path;
    if (pieces.query)
        address += '?' + *pieces.query;
    if (pieces.fragment)
        address += '#' + *pieces.fragment;
    return address;
}

// RFC 3986 section 5.2.4.
QByteArray withoutDotSegments(QByteArray input)
{
    QByteArray output;
    while (!input.isEmpty()) {
        if (input.startsWith("../")) {
            input.remove(0, 3);
        } else if (input.startsWith("./") || input.startsWith("/./")) {
            // "./" goes; "/./" becomes "/".
            input.remove(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.startsWith("/../") || input == "/..") {
            input = input == "/.." ? QByteArray("/") : input.mid(3);
            output.truncate(qMax<qsizetype>(0, output.lastIndexOf('/')));
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            const qsizetype next = input.indexOf('/', 1);
            if (next < 0) {
                output += input;
                input.clear();
            } else {
                output += input.left(next);
                input.remove(0, next);
            }
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
QByteArray merged(const Components &base, const QByteArray &path)
{
    if (base.authority && base.path.isEmpty())
        return '/' + path;
    return base.path.left(base.path.lastIndexOf('/') + 1) + path;
}

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QByteArray percent(uchar byte)
{
    return '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
}

// Every byte a URI holds as it is stays; any other is percent-encoded, a '%'
// that starts no encoding too.
QByteArray uriBytes(const QByteArray &address)
{
    static const QByteArray allowed = QByteArrayLiteral(":/?#[]@!$&'()*+,;=");
    QByteArray out;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const char c = address.at(i);
        const bool escape = c == '%' && i + 2 < address.size() && isHex(address.at(i + 1)) &&
                            isHex(address.at(i + 2));
        if (escape || isUnreserved(c) || allowed.contains(c))
            out += c;
        else
            out += percent(uchar(c));
    }
    return out;
}

// Hex digits in upper case; an unreserved character as itself.
QByteArray percentNormalized(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '%' && i + 2 < text.size() && isHex(text.at(i + 1)) &&
            isHex(text.at(i + 2))) {
            const char byte = char(text.mid(i + 1, 2).toUInt(nullptr, 16));
            out += isUnreserved(byte) ? QByteArray(1, byte) : text.mid(i, 3).toUpper();
            i += 2;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

QByteArray normalizedAuthority(const QByteArray &authority, const QByteArray &scheme)
{
    const qsizetype at = authority.lastIndexOf('@');
    QByteArray userInfo = at < 0 ? QByteArray() : percentNormalized(authority.left(at + 1));
    QByteArray hostPort = authority.mid(at + 1);
    QByteArray port;
    // The port follows the host's last character: "]" of an IP literal, or
    // the one colon of a name. Anything else makes no host and port, and is
    // only cased and escaped alike.
    qsizetype colon = -1;
    if (hostPort.startsWith('[')) {
        const qsizetype close = hostPort.indexOf(']');
        if (close >= 0 && close + 1 < hostPort.size() && hostPort.at(close + 1) == ':')
            colon = close + 1;
    } else if (hostPort.count(':') == 1) {
        colon = hostPort.indexOf(':');
    }
    if (colon >= 0) {
        port = hostPort.mid(colon + 1);
        hostPort.truncate(colon);
    }
    QByteArray host = percentNormalized(hostPort);
    const QByteArray decoded = QByteArray::fromPercentEncoding(host);
    const bool ascii =
        std::all_of(decoded.begin(), decoded.end(), [](char c) { return uchar(c) < 0x80; });
    if (!ascii) {
        const QByteArray ace = QUrl::toAce(QString::fromUtf8(decoded));
        if (!ace.isEmpty())
            host = ace;
    }
    host = host.toLower();
    const bool defaultPort =
        (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    if (port.isEmpty() || defaultPort)
        return userInfo + host;
    return userInfo + host + ':' + port;
}

} // namespace

QByteArray resolvedReference(const QByteArray &base, const QByteArray &reference)
{
    const Components b = split(base);
    const Components r = split(reference);
    Components t;
    if (r.scheme) {
        t = r;
        t.path = withoutDotSegments(r.path);
        return joined(t);
    }
    t.scheme = b.scheme;
    t.fragment = r.fragment;
    if (r.authority) {
        t.authority = r.authority;
        t.path = withoutDotSegments(r.path);
        t.query = r.query;
        return joined(t);
    }
    t.authority = b.authority;
    if (r.path.isEmpty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
    } else {
        t.path = withoutDotSegments(r.path.startsWith('/') ? r.path : merged(b, r.path));
        t.query = r.query;
    }
    return joined(t);
}

QByteArray normalizedAddress(const QByteArray &address)
{
    Components pieces = split(uriBytes(address));
    QByteArray scheme;
    if (pieces.scheme) {
        scheme = pieces.scheme->toLower();
        pieces.scheme = scheme;
    }
    pieces.path = percentNormalized(pieces.path);
    if (pieces.authority) {
        pieces.authority = normalizedAuthority(*pieces.authority, scheme);
        pieces.path = withoutDotSegments(pieces.path);
        if (pieces.path.isEmpty() && (scheme == "http" || scheme == "https"))
            pieces.path = "/";
    } else if (pieces.path.startsWith('/')) {
        pieces.path = withoutDotSegments(pieces.path);
    }
    if (pieces.query)
        pieces.query = percentNormalized(*pieces.query);
    if (pieces.fragment)
        pieces.fragment = percentNormalized(*pieces.fragment);
    return joined(pieces);
}

bool isVerifiableRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString shownAddress(const QByteArray &address)
{
    QByteArray shown;
    for (const char c : address) {
        if (shown.size() >= MaxShownAddress)
            break;
        shown += uchar(c) > 0x20 && uchar(c) < 0x7F ? QByteArray(1, c) : percent(uchar(c));
    }
    return QString::fromLatin1(shown);
}

Failure checkLinkAnswer(const QString &sentAddress, const QString &shortLink,
                        const LinkAnswer &answer)
{
    using Kind = Failure::Kind;
    Failure failure;
    failure.service = Failure::Service::Verification;
    if (!isVerifiableRedirect(answer.status) || answer.location.isEmpty()) {
        failure.kind = Kind::LinkNotRedirect;
        failure.detail = answer.statusLine;
        return failure;
    }
    const QByteArray link = shortLink.toUtf8();
    const QByteArray target = resolvedReference(link, answer.location);
    const QByteArray normalTarget = normalizedAddress(target);
    if (normalTarget == normalizedAddress(sentAddress.toUtf8()))
        return {};
    if (normalTarget == normalizedAddress(link)) {
        failure.kind = Kind::LinkLoops;
        return failure;
    }
    failure.kind = Kind::LinkLeadsElsewhere;
    failure.detail = shownAddress(target);
    failure.count = target.size();
    return failure;
}
