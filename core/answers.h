#pragma once

#include "failure.h"

#include <QByteArray>
#include <QString>

// Checks of what a server sends back. Pure functions: they see only bytes.

struct ShortLinkAnswer
{
    QString link;    // the short link; empty when the service sent nothing
    Failure failure; // NotALink when the body is not a short link; DeceptiveLink
                     // when it is one whose text reads as another address
};

// Longest link the short-link field can hold.
inline constexpr int MaxShortLinkLength = 32767;

// A successful answer must be one line holding an http(s) address; one
// trailing line break is dropped. The address must read as where it leads:
// no user information, a plain ASCII host (a name, a dotted-decimal IPv4
// address or a bracketed IPv6 one), nothing a browser rewrites before it
// opens it, and beyond ASCII only words of one script each, written left to
// right, of the letters, marks and digits UTS #39 allows in identifiers. The
// link comes back with its scheme and host in lower case, as a browser opens
// it; the rest as sent. An empty body is not an error: the command just ends.
// The body is decoded by the charset of contentType (UTF-8 when it names
// none); a charset that charsets.h does not read, or a byte that is not a
// character of it, is not a short link.
ShortLinkAnswer readShortLink(const QByteArray &body, const QByteArray &contentType = {});
