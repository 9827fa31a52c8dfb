/*
 * Opens one connection to a server that does only a TLS handshake, with verification off and
 * certificate info on. Afterwards it hands the certificates the server sent, together with the
 * host and the authorities, to the platform check. make builds the handle, the caller runs it, and
 * facts reads the result. pemCertificates and certificatesOf turn libcurl's PEM text into DER.
 */
#include "chainprobe.h"

#include "curlhandles.h"
#include "platform.h"
#include "socketsupply.h"

#include <algorithm>

ChainProbe::ChainProbe(std::unique_ptr<CurlEasy> easy, QString host)
    : m_easy(std::move(easy))
    , m_host(std::move(host))
{}

ChainProbe::~ChainProbe() = default;

std::unique_ptr<ChainProbe> ChainProbe::make(const CurlApi &api, SocketSupply &sockets,
                                             const QUrl &url, std::chrono::milliseconds timeLimit)
{
    auto easy = std::make_unique<CurlEasy>(api);
    if (!easy->isValid())
        return nullptr;
    // The server's address alone: nothing of the request goes out.
    QUrl server;
    server.setScheme(QStringLiteral("https"));
    server.setHost(url.host());
    server.setPort(url.port(443));
    const QByteArray target = server.toEncoded();
    // The && chain stops at the first setting refused, and make then gives null. An empty proxy
    // keeps the probe off any proxy. The time limit is at least 1 ms, since libcurl takes 0 as no
    // limit.
    const bool set = easy->set<CURLOPT_NOSIGNAL>(1L) && easy->set<CURLOPT_PROTOCOLS_STR>("https") &&
                     easy->set<CURLOPT_PROXY>("") && easy->set<CURLOPT_URL>(target.constData()) &&
                     easy->set<CURLOPT_CONNECT_ONLY>(1L) && easy->set<CURLOPT_FRESH_CONNECT>(1L) &&
                     easy->set<CURLOPT_FORBID_REUSE>(1L) &&
                     easy->set<CURLOPT_SSL_SESSIONID_CACHE>(0L) &&
                     easy->set<CURLOPT_TIMEOUT_MS>(long(std::max<qint64>(1, timeLimit.count()))) &&
                     sockets.install(*easy) && easy->set<CURLOPT_SSL_VERIFYPEER>(0L) &&
                     easy->set<CURLOPT_SSL_VERIFYHOST>(0L) && easy->set<CURLOPT_CERTINFO>(1L);
    if (!set)
        return nullptr;
    // Uses new rather than make_unique because the constructor is private.
    return std::unique_ptr<ChainProbe>(new ChainProbe(std::move(easy), url.host()));
}

CURL *ChainProbe::handle() const
{
    return m_easy->handle();
}

ChainFacts ChainProbe::facts(int curlCode, const std::optional<QByteArray> &authorities) const
{
    ChainFacts facts;
    curl_certinfo *info = nullptr;
    // A failed handshake, or no certificate info, leaves the facts at their defaults.
    if (curlCode != CURLE_OK || !m_easy->get<CURLINFO_CERTINFO>(&info) || !info)
        return facts;
    netplatform::ChainCheck check;
    // nullopt means the system's authorities and is passed as false with an empty list; a bundle
    // is passed as its DER certificates.
    facts.checked = netplatform::checkServerChain(
        certificatesOf(info), m_host, authorities.has_value(),
        authorities ? pemCertificates(*authorities) : std::vector<QByteArray>(), &check);
    if (facts.checked) {
        facts.trustErrors = check.trustErrors;
        facts.nameError = check.nameError;
    }
    return facts;
}

std::vector<QByteArray> pemCertificates(const QByteArray &pem)
{
    static const QByteArray Begin = QByteArrayLiteral("-----BEGIN CERTIFICATE-----");
    static const QByteArray End = QByteArrayLiteral("-----END CERTIFICATE-----");
    std::vector<QByteArray> certificates;
    qsizetype at = 0;
    // A BEGIN without an END stops the scan, and each search resumes past the last END. Line ends
    // and blanks are removed before decoding, and a block with bad or empty base64 is skipped.
    while ((at = pem.indexOf(Begin, at)) >= 0) {
        const qsizetype body = at + Begin.size();
        const qsizetype end = pem.indexOf(End, body);
        if (end < 0)
            break;
        at = end + End.size();
        QByteArray text = pem.mid(body, end - body);
        text.removeIf([](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
        const auto decoded =
            QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && !decoded.decoded.isEmpty())
            certificates.push_back(decoded.decoded);
    }
    return certificates;
}

std::vector<QByteArray> certificatesOf(const curl_certinfo *info)
{
    std::vector<QByteArray> certificates;
    for (int i = 0; i < info->num_of_certs; ++i)
        for (const curl_slist *field = info->certinfo[i]; field; field = field->next) {
            const QByteArray line(field->data);
            if (!line.startsWith("Cert:"))
                continue;
            // A field may hold several certificates or none; all are kept in the order they come.
            for (QByteArray &der : pemCertificates(line.mid(5)))
                certificates.push_back(std::move(der));
        }
    return certificates;
}
