#pragma once

#include "failure.h"

#include <QByteArray>
#include <QString>

// Whether a short link leads to the address it was made for, from the one
// answer the short link gave. Pure functions: they see only bytes.

// What the short link answered to one GET that did not follow redirects.
struct LinkAnswer
{
    int status = 0;
    QString statusLine;  // as statusLineMessage shows it
    QByteArray location; // as sent, for a redirect
};

// No failure when the answer is a redirect (301, 302, 303, 307 or 308)
// whose Location leads where the sent address does: each read as a browser
// reads it, the Location resolved against the short link, both normalised
// (uri.h). Otherwise LinkLeadsElsewhere (naming where),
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
