// The program's own resolver and normaliser, held to Qt's on what both must
// read alike: a base and a reference that QUrl takes in its strict mode,
// plain ASCII, with nothing either side reads in its own way. Whatever the
// input, normalising twice changes nothing, and a browser's reading holds no
// tab or line break.
//
// Input: the base, a NUL, then the reference.

#include "fuzzcheck.h"
#include "uri.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

// QUrl writes a host that reads as an IPv4 number in dotted decimal.
bool hostReadAlike(const QByteArray &text)
{
    const std::optional<QByteArray> authority = uri::Reference::split(text).authority;
    if (!authority)
        return true;
    const QByteArray host = uri::Authority::split(*authority).host;
    return !uri::readsAsIpv4(host) || uri::isDottedDecimal(host);
}

// What RFC 3986 and QUrl both take as written: printable ASCII, no percent
// sign (QUrl decodes some escapes and keeps others), no "#" in a fragment
// (RFC 3986 has none there; QUrl escapes it), no user information, no
// IP literal (QUrl rewrites IPv6 addresses), and no empty path segment (QUrl
// drops one where ".." takes the segment before it).
bool readAlike(const QByteArray &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c > 0x20 && c < 0x7F && c != '%' && c != '\\'; }) &&
           text.count('#') <= 1 && !text.contains('@') && !text.contains('[') &&
           hostReadAlike(text) && !uri::Reference::split(text).path.contains("//");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype nul = input.indexOf('\0');
    const QByteArray base = nul < 0 ? input : input.left(nul);
    const QByteArray reference = nul < 0 ? QByteArray() : input.mid(nul + 1);

    const QByteArray normal = uri::normalized(reference);
    fuzzCheck(uri::normalized(normal) == normal, "normalising twice changes the address",
              QString::fromLatin1(normal));
    const QByteArray read = uri::asBrowserReads(reference, "https");
    fuzzCheck(!read.contains('\t') && !read.contains('\n') && !read.contains('\r'),
              "a tab or line break read", QString::fromLatin1(read));

    if (!readAlike(base) || !readAlike(reference))
        return 0;
    const QUrl qtBase = QUrl::fromEncoded(base, QUrl::StrictMode);
    const QUrl qtReference = QUrl::fromEncoded(reference, QUrl::StrictMode);
    if (!qtBase.isValid() || !qtReference.isValid() || qtBase.isRelative() ||
        qtBase.host().isEmpty())
        return 0;
    // QUrl keeps ".." at the start of a path that is not absolute
    // ("x:../c"), where RFC 3986 takes it away.
    const uri::Reference parts = uri::Reference::split(reference);
    if (parts.scheme && !parts.path.isEmpty() && !parts.path.startsWith('/'))
        return 0;
    // A path that starts with "//" and no authority before it QUrl cannot
    // hold (RFC 3986 writes it "/.//").
    const QUrl qtResolved = qtBase.resolved(qtReference);
    if (!qtResolved.isValid())
        return 0;
    const QByteArray ours = uri::normalized(uri::resolved(base, reference));
    const QByteArray qts = uri::normalized(qtResolved.toEncoded());
    fuzzCheck(ours == qts, "resolved otherwise than QUrl::resolved",
              QString::fromLatin1(base + " + " + reference + " = " + ours + " / " + qts));
    return 0;
}
