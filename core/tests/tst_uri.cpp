// The one reader of addresses: split, resolve, normalise, and read as a
// browser reads an http(s) one.
#include "uri.h"

#include <QTest>

// Each data slot builds a table of input and expected output, and its twin slot checks one uri
// function against every row.
class UriTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void split_data();
    void split();
    void splitAuthority_data();
    void splitAuthority();
    void resolved_data();
    void resolved();
    void normalized_data();
    void normalized();
    void normalized_keepsApart_data();
    void normalized_keepsApart();
    void asBrowserReads_data();
    void asBrowserReads();
    void locationTarget_data();
    void locationTarget();
    void hosts_data();
    void hosts();
    void isIpv6Address_data();
    void isIpv6Address();
};

namespace {

// A part as the tables write it: "-" when absent.
QByteArray shown(const std::optional<QByteArray> &part)
{
    return part ? *part : QByteArray("-");
}

} // namespace

// The scheme ends at the first ':' only if no '/', '?' or '#' comes before it and the scheme is
// not empty. So "a/b:c", "/a:b" and ":x" are paths. The path is always present, possibly empty.
void UriTest::split_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("parts"); // scheme|authority|path|query|fragment
    const auto row = [](const char *text, const char *parts) {
        QTest::newRow(text) << QByteArray(text) << QByteArray(parts);
    };
    row("http://h/p?q#f", "http|h|/p|q|f");
    // The authority runs to the first '/', '?' or '#', so the colons of "[::1]:80" stay in it. The
    // query ends only at '#', and the fragment takes everything after, '?' included.
    row("http://[::1]:80/a:b?c/d#e?f", "http|[::1]:80|/a:b|c/d|e?f");
    row("http://h?", "http|h|||-");
    row("http://h#", "http|h||-|");
    row("http://h", "http|h||-|-");
    row("//h/p", "-|h|/p|-|-");
    row("mailto:a@b", "mailto|-|a@b|-|-");
    row("/a:b", "-|-|/a:b|-|-");
    row("a/b:c", "-|-|a/b:c|-|-");
    row(":x", "-|-|:x|-|-");
    // An empty text still has an empty path and nothing else. "?#" adds an empty query and
    // fragment.
    row("", "-|-||-|-");
    row("?#", "-|-|||");
}

void UriTest::split()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, parts);
    const uri::Reference reference = uri::Reference::split(text);
    QCOMPARE(shown(reference.scheme) + '|' + shown(reference.authority) + '|' + reference.path +
                 '|' + shown(reference.query) + '|' + shown(reference.fragment),
             parts);
    // Joining the parts must give back the text byte for byte, so splitting loses nothing, not
    // even an empty query or fragment.
    QCOMPARE(reference.joined(), text);
}

// User information runs to the last '@', so "a@b@h" keeps "a@b". A port is read only after a
// single ':' outside brackets.
void UriTest::splitAuthority_data()
{
    QTest::addColumn<QByteArray>("authority");
    QTest::addColumn<QByteArray>("parts"); // user|host|port
    const auto row = [](const char *authority, const char *parts) {
        QTest::newRow(authority) << QByteArray(authority) << QByteArray(parts);
    };
    row("h", "-|h|-");
    row("h:8080", "-|h|8080");
    row("h:", "-|h|");
    row("u:p@h:1", "u:p|h|1");
    row("@h", "|h|-");
    row("a@b@h", "a@b|h|-");
    row("[::1]", "-|[::1]|-");
    row("[::1]:443", "-|[::1]|443");
    // Text after ']' is not a port, so it stays in the host for a later check to refuse.
    row("[::1]x", "-|[::1]x|-");
    // Two colons make no name and port: all of it is host, to be refused.
    row("a:b:c", "-|a:b:c|-");
}

void UriTest::splitAuthority()
{
    QFETCH(QByteArray, authority);
    QFETCH(QByteArray, parts);
    const uri::Authority split = uri::Authority::split(authority);
    QCOMPARE(shown(split.userInfo) + '|' + split.host + '|' + shown(split.port), parts);
}

// RFC 3986 section 5.4's examples against its base, and what a Location
// header brings beyond them.
void UriTest::resolved_data()
{
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<QByteArray>("target");
    const auto row = [](const char *reference, const char *target) {
        QTest::newRow(reference) << QByteArray(reference) << QByteArray(target);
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
    // An absolute reference is taken as it is, but its dot segments are still removed: "/a/../b"
    // becomes "/b".
    row("https://x.test/a/../b", "https://x.test/b");
    // Section 5.4.2's abnormal ones.
    row("../../../../g", "http://a/g");
    row("/./g", "http://a/g");
    row("/../g", "http://a/g");
    row("g.", "http://a/b/c/g.");
    row(".g", "http://a/b/c/.g");
    row("g..", "http://a/b/c/g..");
    row("..g", "http://a/b/c/..g");
    row("./../g", "http://a/b/g");
    row("./g/.", "http://a/b/c/g/");
    row("g/./h", "http://a/b/c/g/h");
    row("g/../h", "http://a/b/c/h");
    row("g;x=1/./y", "http://a/b/c/g;x=1/y");
    row("g;x=1/../y", "http://a/b/c/y");
    // Dots in a query or a fragment are not segments and stay as written.
    row("g?y/./x", "http://a/b/c/g?y/./x");
    row("g?y/../x", "http://a/b/c/g?y/../x");
    row("g#s/./x", "http://a/b/c/g#s/./x");
    row("g#s/../x", "http://a/b/c/g#s/../x");
    // A reference with its own scheme is used as it stands, even "http:" on an http base.
    row("http:g", "http:g");
    // Removing "/." leaves "//g". The empty segment is kept, so the path starts with two slashes
    // after host "a".
    row("/.//g", "http://a//g");
}

void UriTest::resolved()
{
    QFETCH(QByteArray, reference);
    QFETCH(QByteArray, target);
    QCOMPARE(uri::resolved("http://a/b/c/d;p?q", reference), target);
}

// Each step of RFC 3986 section 6.2.2, and 6.2.3 for http and https.
void UriTest::normalized_data()
{
    // Normalising must settle in one pass: the normal form, normalised again, is unchanged.
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("normal");
    const auto row = [](const char *name, const char *address, const char *normal) {
        QTest::newRow(name) << QByteArray(address) << QByteArray(normal);
    };
    // 6.2.2.1: case.
    row("scheme and host", "HTTP://Example.COM/Path", "http://example.com/Path");
    row("IP literal", "http://[2001:DB8::A]/", "http://[2001:db8::a]/");
    // The hex digits of escapes are uppercased in every part, the query and the fragment included.
    row("hex digits", "http://e.com/%c3%a9?%3d#%2f", "http://e.com/%C3%A9?%3D#%2F");
    // 6.2.2.2: percent-encoding.
    row("unreserved decoded", "http://e.com/%7Euser/%41%2D%5F%2E", "http://e.com/~user/A-_.");
    row("unreserved decoded in query and fragment", "http://e.com/?%61#%62", "http://e.com/?a#b");
    row("escaped host", "http://%65.com/", "http://e.com/");
    // Reserved characters stay escaped, since decoding %2F would make a new segment and %3F would
    // start a query.
    row("reserved kept", "http://e.com/a%2Fb%3F", "http://e.com/a%2Fb%3F");
    // 6.2.2.3: dot segments.
    row("dot segments", "http://e.com/a/./b/../c", "http://e.com/a/c");
    // Escaped dots are decoded before dot segments are removed, so "%2E%2e" acts as ".." and takes
    // "a" with it.
    row("escaped dots", "http://e.com/a/%2E%2e/c", "http://e.com/c");
    row("dots in query stay", "http://e.com/?a/../b", "http://e.com/?a/../b");
    // 6.2.3: the scheme's own.
    row("default port", "http://e.com:80/", "http://e.com/");
    row("default port of https", "https://e.com:443/", "https://e.com/");
    row("empty port", "http://e.com:/", "http://e.com/");
    // The port is read as a number, so leading zeros go. "0443" reads as 443 and is then dropped
    // as https's default.
    row("port with leading zeros", "http://e.com:08080/", "http://e.com:8080/");
    row("default port with leading zeros", "https://e.com:0443/", "https://e.com/");
    row("empty path", "http://e.com", "http://e.com/");
    row("empty path, query", "http://e.com?q", "http://e.com/?q");
    // An empty path becomes "/", and a default port is dropped, only for http and https.
    row("another scheme's empty path", "foo://e.com", "foo://e.com");
    row("another scheme's port 80", "foo://e.com:80/", "foo://e.com:80/");
    // What a URI cannot hold as it is, as a browser sends it.
    row("space and non-ASCII", "http://e.com/a b/ё", "http://e.com/a%20b/%D1%91");
    // A '%' not followed by two hex digits is escaped itself, as %25.
    row("stray percent", "http://e.com/100%", "http://e.com/100%25");
    // A Unicode host is written in IDNA ASCII form. An escaped host is decoded first, so both rows
    // reach the same host.
    row("host in Unicode", "https://пример.рф/", "https://xn--e1afmkfd.xn--p1ai/");
    row("host in escaped Unicode", "https://%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84/",
        "https://xn--e1afmkfd.xn--p1ai/");
}

void UriTest::normalized()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, normal);
    QCOMPARE(uri::normalized(address), normal);
    QCOMPARE(uri::normalized(normal), normal);
}

// Addresses a server may tell apart, which normalising must never join.
void UriTest::normalized_keepsApart_data()
{
    // Each pair must still differ after normalising, because a server may treat the two as
    // different addresses.
    QTest::addColumn<QByteArray>("one");
    QTest::addColumn<QByteArray>("other");
    const auto row = [](const char *name, const char *one, const char *other) {
        QTest::newRow(name) << QByteArray(one) << QByteArray(other);
    };
    row("path case", "http://e.com/A", "http://e.com/a");
    row("escaped slash", "http://e.com/a/b", "http://e.com/a%2Fb");
    row("escaped question mark", "http://e.com/a?b", "http://e.com/a%3Fb");
    // '+' is not read as a space, and "%20" stays escaped, so the two queries stay apart.
    row("plus and space", "http://e.com/?q=a+b", "http://e.com/?q=a%20b");
    row("empty query", "http://e.com/", "http://e.com/?");
    row("empty fragment", "http://e.com/", "http://e.com/#");
    row("query order", "http://e.com/?a=1&b=2", "http://e.com/?b=2&a=1");
    row("trailing slash", "http://e.com/a", "http://e.com/a/");
    row("user information case", "http://U@e.com/", "http://u@e.com/");
    // Empty user information ("@") is kept and is not the same as none.
    row("user information", "http://e.com/", "http://@e.com/");
    row("scheme", "http://e.com/", "https://e.com/");
    row("port", "http://e.com/", "http://e.com:8080/");
    // Port 80 is only http's default, so it stays on an https address.
    row("http's port on https", "https://e.com:80/", "https://e.com/");
    row("query escapes", "http://e.com/?a=%26", "http://e.com/?a=&");
    // "%2E%2E" in a query is decoded to ".." but never removed as a dot segment.
    row("escaped dots in the query", "http://e.com/?%2E%2E", "http://e.com/?");
}

void UriTest::normalized_keepsApart()
{
    QFETCH(QByteArray, one);
    QFETCH(QByteArray, other);
    QVERIFY(uri::normalized(one) != uri::normalized(other));
}

// The reference is read the way a browser reads an http(s) address. Backslashes count as slashes
// before the query, tabs and line breaks are removed anywhere, and spaces and control characters
// are cut from both ends. An empty base scheme means there is no base.
void UriTest::asBrowserReads_data()
{
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<QByteArray>("baseScheme");
    QTest::addColumn<QByteArray>("read");
    const auto row = [](const char *name, const char *reference, const char *baseScheme,
                        const char *read) {
        QTest::newRow(name) << QByteArray(reference) << QByteArray(baseScheme) << QByteArray(read);
    };
    row("plain", "https://e.com/a?b#c", "", "https://e.com/a?b#c");
    row("backslash in the path", "https://e.com\\a\\b", "", "https://e.com/a/b");
    row("backslashes for slashes", "https:\\\\evil.test\\x", "https", "https://evil.test/x");
    row("backslash kept in the query", "https://e.com/?q=a\\b#c\\d", "",
        "https://e.com/?q=a\\b#c\\d");
    row("tab and line breaks", "https://ev\til.test/a\r\nb", "", "https://evil.test/ab");
    row("spaces and controls at the ends", " \x01https://e.com/ \x1f", "", "https://e.com/");
    // Any number of slashes after the scheme is read as two.
    row("three slashes", "https:///evil.test/x", "https", "https://evil.test/x");
    // A scheme other than the base's is followed by an authority even without slashes, so
    // "evil.test" becomes the host.
    row("no slashes, another scheme", "http:evil.test/x", "https", "http://evil.test/x");
    row("no slashes, no base", "https:evil.test", "", "https://evil.test");
    // With the base's own scheme (compared without regard to case, as the next row shows), the
    // scheme is dropped and the rest is a reference against the base.
    row("no slashes, the base's scheme", "https:evil.test/x", "https", "evil.test/x");
    row("one slash, the base's scheme", "HTTPS:/x", "https", "/x");
    // Where the scheme is kept, its case is kept too. Only the backslashes change.
    row("scheme case kept", "HTTPS:\\\\E.com", "", "HTTPS://E.com");
    // With no scheme, leading slashes or backslashes become "//", a reference to another host.
    row("three slashes, no scheme", "///evil.test/x", "http", "//evil.test/x");
    row("backslashes, no scheme", "\\\\evil.test\\x", "https", "//evil.test/x");
    row("absolute path", "/a\\b", "https", "/a/b");
    // In a relative reference, backslashes turn into slashes only before the '?'.
    row("relative path", "a\\b?c\\d", "http", "a/b?c\\d");
    // Only http(s) is read this way. A mailto address, an ftp base, or no base leaves backslashes
    // as they are.
    row("another scheme stays", "mailto:a\\b", "https", "mailto:a\\b");
    row("another base stays", "a\\b", "ftp", "a\\b");
    row("a relative reference without a base", "a\\b", "", "a\\b");
}

void UriTest::asBrowserReads()
{
    QFETCH(QByteArray, reference);
    QFETCH(QByteArray, baseScheme);
    QFETCH(QByteArray, read);
    QCOMPARE(uri::asBrowserReads(reference, baseScheme), read);
}

void UriTest::locationTarget_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("target");
    const auto row = [](const char *name, const char *location, const char *target) {
        QTest::newRow(name) << QByteArray(location) << QByteArray(target);
    };
    row("absolute", "https://e.com/a", "https://e.com/a");
    row("relative", "../z", "https://sho.rt/z");
    row("the scheme's relative", "https:z", "https://sho.rt/x/z");
    row("another scheme without slashes", "http:evil.test/a", "http://evil.test/a");
    row("backslashes", "/\\evil.test\\a", "https://evil.test/a");
    row("tab inside", "https://e.com/a\tb", "https://e.com/ab");
    // A space, the bytes of 'ё' and a '"' are escaped, the last as %22.
    row("raw bytes escaped", "/a b/ё?q=\"", "https://sho.rt/a%20b/%D1%91?q=%22");
}

void UriTest::locationTarget()
{
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, target);
    QCOMPARE(uri::locationTarget("https://sho.rt/x/y", location), target);
}

// isDottedDecimal takes only four decimal parts from 0 to 255 with no leading zeros. readsAsIpv4
// is true whenever the last label, ignoring one trailing dot, is a number: decimal, or "0x" hex
// even with no digits ("e.0x"). So "sho.123" counts and "365.example" does not.
void UriTest::hosts_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("dottedDecimal");
    QTest::addColumn<bool>("ipv4");
    const auto row = [](const char *host, bool dottedDecimal, bool ipv4) {
        QTest::newRow(host) << QByteArray(host) << dottedDecimal << ipv4;
    };
    row("127.0.0.1", true, true);
    row("255.255.255.255", true, true);
    row("0.0.0.0", true, true);
    row("256.0.0.1", false, true);
    row("010.0.0.1", false, true);
    row("0x7f.1", false, true);
    row("127.1", false, true);
    row("2130706433", false, true);
    row("1.2.3.4.", false, true);
    row("e.0x", false, true);
    row("sho.123", false, true);
    row("1.2.3.4.5", false, true);
    row("e.com", false, false);
    row("365.example", false, false);
    row("1.2.3.a", false, false);
    row("0x7g", false, false);
    row("", false, false);
}

void UriTest::hosts()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, dottedDecimal);
    QFETCH(bool, ipv4);
    QCOMPARE(uri::isDottedDecimal(host), dottedDecimal);
    QCOMPARE(uri::readsAsIpv4(host), ipv4);
}

// A valid address has eight 16-bit groups of at most four hex digits. A single "::" stands for one
// or more zero groups. A dotted IPv4 part may end the address and counts as two groups. Zone
// identifiers and the "v" future form are refused, as is an IPv4 part that is not last or has a
// part over 255.
void UriTest::isIpv6Address_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("valid");
    const auto row = [](const char *address, bool valid) {
        QTest::newRow(address) << QByteArray(address) << valid;
    };
    row("::1", true);
    row("::", true);
    row("1:2:3:4:5:6:7:8", true);
    row("2001:db8::a", true);
    row("1::", true);
    row("::ffff:127.0.0.1", true);
    row("1:2:3:4:5:6:1.2.3.4", true);
    row("1:2:3:4:5:6:7:8:9", false);
    row("1:2:3:4:5:6:7", false);
    row("1::2::3", false);
    // With "::" here there would be nine groups, since "::" must stand for at least one zero
    // group.
    row("1:2:3:4:5:6:7::8", false);
    row("12345::", false);
    row("::g", false);
    row("1.2.3.4::", false);
    row("::256.0.0.1", false);
    row("fe80::1%25eth0", false);
    row("v1.x", false);
    row("", false);
}

void UriTest::isIpv6Address()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, valid);
    QCOMPARE(uri::isIpv6Address(address), valid);
}

// Builds main without any application object.
QTEST_APPLESS_MAIN(UriTest)
#include "tst_uri.moc"
