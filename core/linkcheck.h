#pragma once

#include "failure.h"

#include <QByteArray>
#include <QString>

// Whether a short link leads to the address it was made for, from the one
// answer the short link gave. Pure functions: they see only bytes.

// reference resolved against base as RFC 3986 section 5.2 resolves it; a
// reference with a scheme is itself.
QByteArray resolvedReference(const QByteArray &base, const QByteArray &reference);

// The address in the form two equal addresses share (RFC 3986 section 6.2.2
// and, for http and https, 6.2.3): scheme and host in lower case, the
// default port and an empty one dropped, an empty path as "/", hex digits of
// percent-encodings in upper case and unreserved characters decoded, "." and
// ".." segments removed. Bytes a URI cannot hold as they are (spaces,
// non-ASCII) count as their UTF-8 percent-encoding, and a host in Unicode as
// its ASCII (punycode) form, as a browser sends them.
QByteArray normalizedAddress(const QByteArray &address);

// What the short link answered to one GET that did not follow redirects.
struct LinkAnswer
{
    int status = 0;
    QString statusLine;  // as statusLineMessage shows it
    QByteArray location; // as sent, for a redirect
};

// No failure when the answer is a redirect (301, 302, 303, 307 or 308)
// whose Location, resolved against the short link, equals the sent address
// once both are normalised. Otherwise LinkLeadsElsewhere (naming where),
// LinkLoops or LinkNotRedirect; its service is Verification.
Failure checkLinkAnswer(const QString &sentAddress, const QString &shortLink,
                        const LinkAnswer &answer);

// Whether a status is one of the redirects the check takes.
bool isVerifiableRedirect(int status);

// An address as a message may show it: every byte outside printable ASCII
// percent-encoded, so nothing in it can hide or reorder what is read, and
// at most MaxShownAddress bytes of it.
inline constexpr qsizetype MaxShownAddress = 200;
QString shownAddress(const QByteArray &address);
