#pragma once

#include "failure.h"

#include <QByteArray>
#include <QUrl>

// Which addresses the client asks, and where a redirect may lead it. Pure:
// it sees only addresses and the facts of one answer.

// http or https with a host: the only addresses the client asks.
bool isHttpAddress(const QUrl &url);

// User information in the address, even an empty one ("https://@host/"):
// libcurl turns it into an Authorization field.
bool hasUserInfo(const QUrl &url);

// Names under .invalid never resolve (RFC 6761); answered by the client, so
// no lookup of one leaves the machine.
bool isInvalidName(const QUrl &url);

// A request follows at most this many redirects; the one that would make it
// MaxRedirects ends it.
inline constexpr int MaxRedirects = 15;

struct RedirectStep
{
    enum class Action {
        NotRedirect, // the status is an error of its own
        Follow,      // to target
        EndEmpty,    // the end of an over-long chain counts as an empty answer
        Refuse,      // with failure
    };
    Action action = Action::NotRedirect;
    QUrl target;
    Failure::Kind failure = Failure::Kind::None;
};

// What to do with an answer of a status that is no success. url: the
// address asked; location: the Location field as sent, which leads where
// uri::locationTarget says; redirects: how many the request has followed
// before this answer.
RedirectStep redirectStep(const QUrl &url, int status, const QByteArray &location, int redirects);
