#include "transferfailure.h"

#include <curl/curl.h>

namespace {

using Kind = Failure::Kind;

// Verification results of OpenSSL's (X509_V_ERR_*) that say more than
// libcurl's one code for a refused certificate.
constexpr long NameRefusedByCurl = 1; // libcurl 7.88 sets !X509_V_OK for its own name check
constexpr long CertNotYetValid = 9;
constexpr long CertHasExpired = 10;
constexpr long HostnameMismatch = 62;

// Windows' CERT_TRUST_* bits of a chain (wincrypt.h) and the SSL policy's
// error for a name that does not match (winerror.h), as numbers, so that
// the rule reads the same on every system.
constexpr quint32 TrustNotTimeValid = 0x1;
constexpr quint32 TrustNotTimeNested = 0x2; // an issuer's validity not covering its leaf's
constexpr quint32 TrustRevoked = 0x4;
constexpr quint32 TrustRevocationUnknown = 0x40;
constexpr quint32 TrustOfflineRevocation = 0x1000000;
constexpr quint32 CnNoMatch = 0x800B010F;

// The engine's failure, named for the user by what went wrong.
Failure engineFailure(const TransferFacts &facts)
{
    const QString &message = facts.message;
    switch (facts.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return Failure(Kind::HostNotFound, message);
    case CURLE_COULDNT_CONNECT:
        return Failure(Kind::ConnectFailed, message);
    case CURLE_OPERATION_TIMEDOUT:
        return Failure(Kind::TimeLimit, {}, facts.timeLimitSeconds);
    case CURLE_PEER_FAILED_VERIFICATION: {
        // Schannel refuses a chain before the name, and the chain for any
        // of its reasons, in one code: only the system's own check tells
        // which.
        if (facts.systemVerifies) {
            const Kind kind = chainFailure(facts.chain);
            return Failure(kind == Kind::None ? Kind::CertificateUntrusted : kind, message);
        }
        // libcurl checks the name itself once OpenSSL has taken the chain,
        // and leaves its own mark on a name that does not match.
        const long verify = facts.verifyResult;
        if (verify == 0 || verify == NameRefusedByCurl || verify == HostnameMismatch)
            return Failure(Kind::CertificateWrongHost, message);
        if (verify == CertHasExpired || verify == CertNotYetValid)
            return Failure(Kind::CertificateExpired, message);
        return Failure(Kind::CertificateUntrusted, message);
    }
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Failure(Kind::CertificateUntrusted, message);
    case CURLE_SSL_CONNECT_ERROR:
        // Schannel's own check, with the system's authorities, ends the
        // handshake itself for an expired or revoked certificate.
        if (facts.systemVerifies) {
            const Kind kind = chainFailure(facts.chain);
            return Failure(kind == Kind::None ? Kind::TlsHandshake : kind, message);
        }
        return Failure(Kind::TlsHandshake, message);
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return Failure(Kind::TlsHandshake, message);
    // A chunked body that breaks its framing is the client's own finding
    // (ChunkDecoder), so a receive error here is the connection's.
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return Failure(Kind::ConnectionLost, message);
    case CURLE_GOT_NOTHING:
        return Failure(Kind::NoAnswer, message);
    case CURLE_PARTIAL_FILE:
        return Failure(Kind::AnswerCutShort, message);
    case CURLE_WEIRD_SERVER_REPLY:
        return Failure(Kind::NotHttp, message);
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
        return Failure(Kind::EngineFailed, message);
    default:
        return Failure(Kind::Network, message);
    }
}

} // namespace

Failure::Kind chainFailure(const ChainFacts &facts)
{
    if (!facts.checked)
        return Kind::None;
    // Nesting is no fault of the server's certificate; libcurl ignores it too.
    const quint32 errors = facts.trustErrors & ~TrustNotTimeNested;
    const quint32 revocationUnknown = TrustRevocationUnknown | TrustOfflineRevocation;
    if (errors & TrustRevoked)
        return Kind::CertificateRevoked;
    // Whatever else breaks the chain (no trusted root, a partial chain, a bad
    // signature, a wrong usage, a distrusted or cyclic certificate) leaves no
    // authority that vouches for it, as OpenSSL reports before the dates.
    if (errors & ~(TrustNotTimeValid | revocationUnknown))
        return Kind::CertificateUntrusted;
    if (errors & TrustNotTimeValid)
        return Kind::CertificateExpired;
    if (errors & revocationUnknown)
        return Kind::RevocationUnknown;
    return facts.nameError == CnNoMatch ? Kind::CertificateWrongHost : Kind::None;
}

Failure transferFailure(const TransferFacts &facts)
{
    const int code = facts.curlCode;
    if (!facts.headersDone) {
        switch (code) {
        case CURLE_OUT_OF_MEMORY:
            // libcurl's word for a header line past its own limit.
            return Failure(Kind::HeadersTooLarge, {}, facts.maxHeaderBytes);
        case CURLE_WEIRD_SERVER_REPLY:
            // libcurl refuses a line before it reaches the client: a NUL
            // byte in it, or, after the status line, a field without a
            // colon or a Content-Length that is no number.
            return facts.statusSeen ? Failure(Kind::BadHeaderLine, facts.message)
                                    : Failure(Kind::BadStatusLine);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // libcurl's word for a first line it would not take as a status
            // line, before it reached the client.
            return Kind::BadStatusLine;
        case CURLE_OK:
            // libcurl takes a connection closed amid the headers for a whole
            // answer.
            return facts.statusSeen ? Kind::HeadersCutShort : Kind::NotHttp;
        default:
            return engineFailure(facts);
        }
    }
    if (facts.end == BodyEnd::Close &&
        (code != CURLE_OK || !bodyIsWhole(facts.end, facts.overTls, facts.closeNotify)))
        return Kind::AnswerCutShort;
    if (code != CURLE_OK)
        return engineFailure(facts);
    return {};
}

bool isLostConnection(int curlCode)
{
    return curlCode == CURLE_GOT_NOTHING || curlCode == CURLE_SEND_ERROR ||
           curlCode == CURLE_RECV_ERROR || curlCode == CURLE_SSL_CONNECT_ERROR;
}

QString engineMessage(const char *buffer, const char *codeText)
{
    QString text = QString::fromUtf8(buffer).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(codeText);
    QString clean;
    for (const QChar c : std::as_const(text))
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean += c;
    return clean.left(300);
}
