// A failed transfer named from facts: libcurl's code, the verification
// result, what the client saw, and on Windows the system's check of the
// chain; libcurl's English words only as the detail.
#include "answerframing.h"
#include "failure.h"
#include "httpclient.h"
#include "transferfailure.h"

#include <QTest>

#include <curl/curl.h>

// Registers BodyEnd so it can be a column of the test table.
Q_DECLARE_METATYPE(BodyEnd)

class TransferFailureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transferFailure_namedFromFacts_data();
    void transferFailure_namedFromFacts();
    void systemsCertificateCheck_namesTheRefusal_data();
    void systemsCertificateCheck_namesTheRefusal();
    void engineMessage_oneCleanLine_data();
    void engineMessage_oneCleanLine();
};

void TransferFailureTest::transferFailure_namedFromFacts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("verify");      // CURLINFO_SSL_VERIFYRESULT
    QTest::addColumn<bool>("statusSeen"); // of the answer being read
    QTest::addColumn<bool>("headersDone");
    QTest::addColumn<BodyEnd>("end");
    QTest::addColumn<bool>("overTls");
    QTest::addColumn<bool>("closeNotify");
    QTest::addColumn<Failure::Kind>("kind");
    QTest::addColumn<bool>("detail"); // libcurl's message passed on

    using Kind = Failure::Kind;
    // An answer whose headers ended, over TLS with its close_notify, unless
    // the row says otherwise.
    const auto body = [](const char *name, int code, BodyEnd end, Kind kind, bool detail = false,
                         bool overTls = true, bool closeNotify = true) {
        // Each body row has verify 0 and both statusSeen and headersDone true, so only the code,
        // the framing and the TLS close decide.
        QTest::newRow(name) << code << 0 << true << true << end << overTls << closeNotify << kind
                            << detail;
    };
    // With CURLE_OK an answer framed by its length, by chunks or with no body at all is whole.
    body("whole by its length", CURLE_OK, BodyEnd::Length, Kind::None);
    body("whole by its last chunk", CURLE_OK, BodyEnd::Chunks, Kind::None);
    body("204", CURLE_OK, BodyEnd::None, Kind::None);
    // A body read to the close is whole over plain TCP or when TLS ended with close_notify; over
    // TLS without it the same CURLE_OK becomes AnswerCutShort, as does a receive error, both
    // without libcurl's words.
    body("to the close, plain", CURLE_OK, BodyEnd::Close, Kind::None, false, false, false);
    body("to the close, close_notify", CURLE_OK, BodyEnd::Close, Kind::None);
    body("to the close, cut", CURLE_OK, BodyEnd::Close, Kind::AnswerCutShort, false, true, false);
    body("to the close, then an error", CURLE_RECV_ERROR, BodyEnd::Close, Kind::AnswerCutShort);
    // PARTIAL_FILE means the length or the last chunk never arrived; here libcurl's message is
    // kept as detail.
    body("short of its length", CURLE_PARTIAL_FILE, BodyEnd::Length, Kind::AnswerCutShort, true);
    body("closed before the last chunk", CURLE_PARTIAL_FILE, BodyEnd::Chunks, Kind::AnswerCutShort,
         true);
    // A broken chunk is ChunkDecoder's finding; libcurl's code says only
    // that receiving failed.
    body("receive error amid chunks", CURLE_RECV_ERROR, BodyEnd::Chunks, Kind::ConnectionLost,
         true);
    // A refusal by the write callback is not singled out and falls to the general Network kind.
    body("refused by our own callback", CURLE_WRITE_ERROR, BodyEnd::Length, Kind::Network, true);
    // Out of memory once the headers are done is EngineFailed; the same code while the headers are
    // still coming names HeadersTooLarge instead.
    body("out of memory amid the body", CURLE_OUT_OF_MEMORY, BodyEnd::Length, Kind::EngineFailed,
         true);
    // A weird reply after the headers reads as NotHttp; before them, statusSeen picks
    // BadHeaderLine or BadStatusLine.
    body("a refusal after the headers", CURLE_WEIRD_SERVER_REPLY, BodyEnd::Length, Kind::NotHttp,
         true);

    // The headers not ended.
    const auto head = [](const char *name, int code, bool statusSeen, Kind kind,
                         bool detail = false, int verify = 0) {
        // Head rows never finished the headers, have no body framing and run over TLS without
        // close_notify; verify defaults to 0.
        QTest::newRow(name) << code << verify << statusSeen << false << BodyEnd::None << true
                            << false << kind << detail;
    };
    // Reported with maxHeaderBytes as its limit and without libcurl's words, as the test below
    // checks.
    head("a header line past libcurl's limit", CURLE_OUT_OF_MEMORY, true, Kind::HeadersTooLarge);
    head("a field libcurl refused", CURLE_WEIRD_SERVER_REPLY, true, Kind::BadHeaderLine, true);
    // A refused status line and an unsupported protocol before any status line both read as
    // BadStatusLine, without detail.
    head("a status line libcurl refused", CURLE_WEIRD_SERVER_REPLY, false, Kind::BadStatusLine);
    head("not a status line to libcurl", CURLE_UNSUPPORTED_PROTOCOL, false, Kind::BadStatusLine);
    // CURLE_OK with the headers unfinished is still a failure: statusSeen tells a cut-off header
    // block from a reply that never looked like HTTP.
    head("closed amid the headers", CURLE_OK, true, Kind::HeadersCutShort);
    head("closed with no status line", CURLE_OK, false, Kind::NotHttp);
    head("name not found", CURLE_COULDNT_RESOLVE_HOST, false, Kind::HostNotFound, true);
    head("connect refused", CURLE_COULDNT_CONNECT, false, Kind::ConnectFailed, true);
    // The time limit carries timeLimitSeconds as its limit and no detail.
    head("libcurl's time limit", CURLE_OPERATION_TIMEDOUT, false, Kind::TimeLimit);
    head("closed before any answer", CURLE_GOT_NOTHING, false, Kind::NoAnswer, true);
    // Send and receive errors before the body are both ConnectionLost, whether or not the status
    // line came.
    head("reset at the request", CURLE_SEND_ERROR, false, Kind::ConnectionLost, true);
    head("reset amid the headers", CURLE_RECV_ERROR, true, Kind::ConnectionLost, true);
    head("handshake failed", CURLE_SSL_CONNECT_ERROR, false, Kind::TlsHandshake, true);
    head("issuer refused", CURLE_SSL_ISSUER_ERROR, false, Kind::CertificateUntrusted, true);
    // A code with no case of its own, such as CURLE_TOO_MANY_REDIRECTS, falls back to Network with
    // libcurl's words.
    head("some other code", CURLE_TOO_MANY_REDIRECTS, false, Kind::Network, true);
    // OpenSSL's verification result says why libcurl refused a certificate.
    for (const auto &[name, verify, kind] : {
             // Every row has CURLE_PEER_FAILED_VERIFICATION, so the verification result alone
             // picks the kind; a result of 0 still names the host, as libcurl refused without
             // OpenSSL finding a fault.
             std::tuple{"certificate: name, libcurl's own check", 0, Kind::CertificateWrongHost},
             std::tuple{"certificate: name, libcurl's mark", 1, Kind::CertificateWrongHost},
             std::tuple{"certificate: name, OpenSSL's check", 62, Kind::CertificateWrongHost},
             std::tuple{"certificate: expired", 10, Kind::CertificateExpired},
             std::tuple{"certificate: not yet valid", 9, Kind::CertificateExpired},
             std::tuple{"certificate: self-signed", 18, Kind::CertificateUntrusted},
             std::tuple{"certificate: unknown issuer", 20, Kind::CertificateUntrusted},
         })
        head(name, CURLE_PEER_FAILED_VERIFICATION, false, kind, true, verify);
}

void TransferFailureTest::transferFailure_namedFromFacts()
{
    QFETCH(int, code);
    QFETCH(int, verify);
    QFETCH(bool, statusSeen);
    QFETCH(bool, headersDone);
    QFETCH(BodyEnd, end);
    QFETCH(bool, overTls);
    QFETCH(bool, closeNotify);
    QFETCH(Failure::Kind, kind);
    QFETCH(bool, detail);
    // Fields not set here keep TransferFacts' defaults; the message is fixed so that detail can be
    // compared with it.
    TransferFacts facts;
    facts.curlCode = code;
    facts.verifyResult = verify;
    facts.statusSeen = statusSeen;
    facts.headersDone = headersDone;
    facts.end = end;
    facts.overTls = overTls;
    facts.closeNotify = closeNotify;
    facts.message = QStringLiteral("libcurl's words");
    // TimeLimit rows check that this value comes back as failure.limit.
    facts.timeLimitSeconds = 120;
    facts.maxHeaderBytes = HttpClient::MaxHeaderBytes;
    const Failure failure = transferFailure(facts);
    QCOMPARE(failure.kind, kind);
    // detail is either libcurl's message unchanged or empty.
    QCOMPARE(failure.detail, detail ? facts.message : QString());
    if (kind == Failure::Kind::TimeLimit)
        QCOMPARE(failure.limit, 120);
    if (kind == Failure::Kind::HeadersTooLarge)
        QCOMPARE(failure.limit, HttpClient::MaxHeaderBytes);
}

// Schannel refuses a certificate, for whatever reason, with one code and
// English words; Windows' own check of the server's chain says why
// (CERT_TRUST_* bits, and the SSL policy's error for the name alone).
void TransferFailureTest::systemsCertificateCheck_namesTheRefusal_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<uint>("trustErrors");
    QTest::addColumn<uint>("nameError");
    QTest::addColumn<Failure::Kind>("kind");

    using Kind = Failure::Kind;
    // Trust error bits as named; rows combine them with | to test which finding wins.
    constexpr uint NotTimeValid = 0x1, NotTimeNested = 0x2, Revoked = 0x4, BadSignature = 0x8,
                   WrongUsage = 0x10, UntrustedRoot = 0x20, RevocationUnknown = 0x40,
                   PartialChain = 0x10000, OfflineRevocation = 0x1000000,
                   ExplicitDistrust = 0x4000000;
    // Policy errors for the name check; CnNoMatch names a wrong host, while the other falls back
    // to untrusted.
    constexpr uint CnNoMatch = 0x800B010F, UntrustedRootError = 0x800B0109;
    const auto row = [](const char *name, int code, uint trust, uint nameError, Kind kind) {
        // row always marks the chain as checked; rows without a check are written out in full.
        QTest::newRow(name) << code << true << trust << nameError << kind;
    };
    constexpr int Refused = CURLE_PEER_FAILED_VERIFICATION;
    // For a refused certificate the bits pick the kind in this order, as the rows show: revoked
    // over an untrusted chain, untrusted over expired, expired over a name mismatch, and the name
    // only when no other bit counts.
    row("partial chain: an authority not trusted, no CA file", Refused, PartialChain, 0,
        Kind::CertificateUntrusted);
    row("partial chain, and the name differs", Refused, PartialChain, CnNoMatch,
        Kind::CertificateUntrusted);
    row("untrusted root: self-signed", Refused, UntrustedRoot, 0, Kind::CertificateUntrusted);
    row("bad signature", Refused, BadSignature, 0, Kind::CertificateUntrusted);
    row("not for server use", Refused, WrongUsage, 0, Kind::CertificateUntrusted);
    row("distrusted", Refused, ExplicitDistrust, 0, Kind::CertificateUntrusted);
    row("untrusted and expired", Refused, UntrustedRoot | NotTimeValid, 0,
        Kind::CertificateUntrusted);
    row("expired or not yet valid", Refused, NotTimeValid, 0, Kind::CertificateExpired);
    row("expired, and the name differs", Refused, NotTimeValid, CnNoMatch,
        Kind::CertificateExpired);
    row("revoked", Refused, Revoked, 0, Kind::CertificateRevoked);
    row("revoked, by an authority not trusted", Refused, Revoked | PartialChain, 0,
        Kind::CertificateRevoked);
    // Revocation that could not be checked, even with the list offline, is RevocationUnknown, not
    // a revocation.
    row("revocation status unknown", Refused, RevocationUnknown, 0, Kind::RevocationUnknown);
    row("revocation list out of reach", Refused, RevocationUnknown | OfflineRevocation, 0,
        Kind::RevocationUnknown);
    row("the name differs", Refused, 0, CnNoMatch, Kind::CertificateWrongHost);
    // NotTimeNested alone does not count, so the name mismatch still decides.
    row("the name differs, an issuer outlives its own", Refused, NotTimeNested, CnNoMatch,
        Kind::CertificateWrongHost);
    // Nothing the check names: the chain is what Schannel refuses first.
    row("nothing found", Refused, 0, 0, Kind::CertificateUntrusted);
    row("a policy error other than the name", Refused, 0, UntrustedRootError,
        Kind::CertificateUntrusted);
    // With no check made, a verification refusal falls back to CertificateUntrusted.
    QTest::newRow("no check could be made")
        << Refused << false << 0u << 0u << Kind::CertificateUntrusted;
    // With the system's store Schannel ends the handshake itself for a date
    // or a revocation, in libcurl's code for a failed handshake.
    constexpr int Handshake = CURLE_SSL_CONNECT_ERROR;
    // A handshake failure is renamed from the bits as a refusal is; with no bit, or no check, it
    // stays TlsHandshake.
    row("handshake: expired", Handshake, NotTimeValid, 0, Kind::CertificateExpired);
    row("handshake: revoked", Handshake, Revoked, 0, Kind::CertificateRevoked);
    row("handshake: untrusted", Handshake, PartialChain, 0, Kind::CertificateUntrusted);
    row("handshake: nothing found", Handshake, 0, 0, Kind::TlsHandshake);
    QTest::newRow("handshake: no check could be made")
        << Handshake << false << 0u << 0u << Kind::TlsHandshake;
}

void TransferFailureTest::systemsCertificateCheck_namesTheRefusal()
{
    QFETCH(int, code);
    QFETCH(bool, checked);
    QFETCH(uint, trustErrors);
    QFETCH(uint, nameError);
    QFETCH(Failure::Kind, kind);
    TransferFacts facts;
    facts.curlCode = code;
    facts.overTls = true;
    // systemVerifies makes the chain facts below count; verifyResult is left unset in this test.
    facts.systemVerifies = true;
    facts.chain.checked = checked;
    facts.chain.trustErrors = trustErrors;
    facts.chain.nameError = nameError;
    facts.message = QStringLiteral("schannel: CertGetCertificateChain trust error");
    const Failure failure = transferFailure(facts);
    QCOMPARE(failure.kind, kind);
    // Every row here keeps Schannel's words as detail, whatever kind is named.
    QCOMPARE(failure.detail, facts.message);
}

void TransferFailureTest::engineMessage_oneCleanLine_data()
{
    QTest::addColumn<QByteArray>("buffer"); // libcurl's error buffer
    QTest::addColumn<QString>("message");
    // The fallback text given to engineMessage, used when the buffer holds nothing but whitespace.
    const QString codeText = QStringLiteral("Couldn't connect to server");
    // The leading space and the trailing newline are trimmed.
    QTest::newRow("libcurl's line, trimmed")
        << QByteArray(" Failed to connect to 127.0.0.1 port 1\n")
        << QStringLiteral("Failed to connect to 127.0.0.1 port 1");
    QTest::newRow("empty: the code's word") << QByteArray() << codeText;
    QTest::newRow("blank: the code's word") << QByteArray(" \r\n") << codeText;
    // A server's bytes may reach the message (a name, a status line).
    QTest::newRow("controls and bidi dropped") << QByteArray("a\x1b[31mb\tc\xe2\x80\xae"
                                                             "d")
                                               << QStringLiteral("a[31mbcd");
    // A 400-byte message is cut to 300 characters.
    QTest::newRow("cut at 300") << QByteArray(400, 'x') << QString(300, QLatin1Char('x'));
}

void TransferFailureTest::engineMessage_oneCleanLine()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QString, message);
    // The buffer is passed as a C string, as libcurl's error buffer is, together with the code's
    // own text.
    QCOMPARE(engineMessage(buffer.constData(), "Couldn't connect to server"), message);
}

QTEST_GUILESS_MAIN(TransferFailureTest)
#include "tst_transferfailure.moc"
