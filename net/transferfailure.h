#pragma once

#include "answerframing.h"
#include "failure.h"

#include <QString>

// Which failure ended a transfer that libcurl finished, named from facts:
// libcurl's result code and what curl_easy_getinfo and the client's own
// callbacks recorded, never libcurl's English message, which is only passed
// on as the detail. Pure.

// What the system's own check of the server's certificate chain found, for
// a TLS library that leaves no verification result of its own (Schannel:
// Windows' CertGetCertificateChain and its SSL policy, see
// netplatform::checkServerChain). Windows' numbers, kept as they are.
struct ChainFacts
{
    bool checked = false;    // the server's chain was had and checked
    quint32 trustErrors = 0; // the chain's CERT_TRUST_* error bits
    quint32 nameError = 0;   // the SSL policy's error for the host name alone; 0: it matches
};

// The certificate failure the facts show, or Kind::None when they show
// none. Pure.
Failure::Kind chainFailure(const ChainFacts &facts);

struct TransferFacts
{
    int curlCode = 0;            // the transfer's CURLcode
    long verifyResult = 0;       // CURLINFO_SSL_VERIFYRESULT, read for a refused certificate
    bool systemVerifies = false; // the system's TLS checks certificates; verifyResult means nothing
    ChainFacts chain;            // then: the system's word on the server's chain
    bool statusSeen = false;     // the status line of the answer being read reached the client
    bool headersDone = false;    // the final answer's headers ended
    BodyEnd end = BodyEnd::None;
    bool overTls = false;
    bool closeNotify = false; // on the answer's own connection
    QString message;          // libcurl's, cleaned: the detail
    qint64 timeLimitSeconds = 0;
    qint64 maxHeaderBytes = 0;
};

// Failure::Kind::None when libcurl delivered a whole answer. For an error
// status, ended as it may be, the client asks the status first.
Failure transferFailure(const TransferFacts &facts);

// libcurl's own message (its error buffer) on one clean line, or its word
// for the code when it left none.
QString engineMessage(const char *buffer, const char *codeText);

// libcurl's codes for a connection that ended, or failed, before anything
// of an answer arrived.
bool isLostConnection(int curlCode);
