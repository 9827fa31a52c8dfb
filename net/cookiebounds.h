#pragma once

#include <QByteArray>
#include <QList>

// How many cookies the client holds. libcurl's engine keeps each to its host
// and caps what one answer may set and one request may carry, but not how
// many it holds: past these, older ones go. Pure: it sees only the lines.
inline constexpr int MaxCookiesPerDomain = 50;
inline constexpr int MaxCookies = 200;

// Of the cookies held, one line each in libcurl's Netscape format and in its
// order, the ones to keep, in the same order, after an answer from `host`.
// libcurl lists one domain's cookies in the order they were first set, so
// the front of each domain's run is the oldest. Each domain keeps its
// newest MaxCookiesPerDomain; past MaxCookies in all, other hosts' go first,
// then the asked host's own oldest.
QList<QByteArray> cookiesToKeep(const QList<QByteArray> &held, const QByteArray &host);
