#pragma once

#include <QByteArray>

#include <optional>

// Addresses as RFC 3986 reads them, and as a browser reads an http(s) one:
// the one reader of references, the one resolver and the one normaliser of
// the program. The redirect follower, the link check and the short-link
// check all read an address here, so no two of them can read one
// differently. Pure: bytes in, bytes out.
namespace uri {

// A reference split as RFC 3986 appendix B splits it; a part that is absent
// differs from one that is empty ("http://h?" has an empty query).
struct Reference
{
    std::optional<QByteArray> scheme;
    std::optional<QByteArray> authority;
    QByteArray path;
    std::optional<QByteArray> query;
    std::optional<QByteArray> fragment;

    static Reference split(const QByteArray &text);
    QByteArray joined() const;
};

// An authority as section 3.2 splits it. The port follows the host's last
// character: the "]" of an IP literal, or the one colon of a name; past any
// other colon there is no port, and it is all host.
struct Authority
{
    std::optional<QByteArray> userInfo; // without its "@"
    QByteArray host;                    // an IP literal with its brackets
    std::optional<QByteArray> port;     // without its ":"

    static Authority split(const QByteArray &authority);
};

// A scheme as section 3.1 writes it: a letter, then letters, digits, "+",
// "-" and ".".
bool isScheme(const QByteArray &text);

// A byte percent-encoded: "%2F".
QByteArray escaped(uchar byte);

// A path without its "." and ".." segments (section 5.2.4).
QByteArray withoutDotSegments(QByteArray path);
// Whether a path has a "." or ".." segment, "%2e" counting as a dot, as a
// browser counts it.
bool hasDotSegment(const QByteArray &path);

// reference resolved against base as section 5.2 resolves it; a reference
// with a scheme is itself, less its dot segments.
QByteArray resolved(const QByteArray &base, const QByteArray &reference);

// The address in the form two equal addresses share (section 6.2.2 and, for
// http and https, 6.2.3): scheme and host in lower case, the port as a
// number, the default port and an empty one dropped, an empty path as "/", hex digits of
// percent-encodings in upper case and unreserved characters decoded, "." and
// ".." segments removed. Bytes a URI cannot hold as they are (spaces,
// non-ASCII) count as their UTF-8 percent-encoding, and a host in Unicode as
// its ASCII (punycode) form, as a browser sends them.
QByteArray normalized(const QByteArray &address);

// An http(s) reference as a browser reads it (the URL Standard), written as
// RFC 3986 would write what it reads: spaces and control characters at
// either end dropped, and tabs and line breaks anywhere; "\" as "/" before
// the query; any number of slashes after the scheme as two, or, with the
// scheme of the base and no two slashes, a relative reference; so
// "https:\\\evil.test" is "https://evil.test". baseScheme is the scheme of
// the address it is read against, if any. A reference of another scheme is
// left as it is.
QByteArray asBrowserReads(const QByteArray &reference, const QByteArray &baseScheme = {});

// Where a redirect's Location leads from base, the address that answered
// it: read as a browser reads it, resolved, and every byte a URI cannot hold
// percent-encoded. The redirect follower goes there, and the link check
// compares it.
QByteArray locationTarget(const QByteArray &base, const QByteArray &location);

// Hosts.
// The one spelling of an IPv4 address that reads as what it is: four decimal
// numbers up to 255, without leading zeros.
bool isDottedDecimal(const QByteArray &host);
// Whether a browser reads the host as an IPv4 address, in whatever spelling:
// its last label a number, decimal, octal or hexadecimal ("0x7f.1",
// "2130706433", "1.2.3.4.").
bool readsAsIpv4(const QByteArray &host);
// An IPv6 address as section 3.2.2 writes it between brackets (no zone).
bool isIpv6Address(const QByteArray &address);

} // namespace uri
