#pragma once

#include "transferfailure.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <curl/curl.h>

struct CurlApi;
class CurlEasy;
class SocketSupply;

// Why the system's TLS (Schannel) refused a server's certificate. libcurl
// keeps nothing of a handshake that failed and says why only in English
// words, so a second handshake with the server fetches the certificates it
// sends, with verification off for that one connection: it carries no
// request, is never reused and leaves no session behind. The system then
// checks them as Schannel did (netplatform::checkServerChain), against the
// authorities libcurl was given.
class ChainProbe final
{
public:
    // Null when libcurl refused a setting. The handshake must end within
    // timeLimit.
    static std::unique_ptr<ChainProbe> make(const CurlApi &api, SocketSupply &sockets,
                                            const QUrl &url, std::chrono::milliseconds timeLimit);
    ~ChainProbe();
    ChainProbe(const ChainProbe &) = delete;
    ChainProbe &operator=(const ChainProbe &) = delete;

    CURL *handle() const;

    // Once the handshake ended with curlCode: the system's word on the
    // certificates the server sent, with the authorities as
    // authorityBundle() gives them (nullopt: the system's).
    ChainFacts facts(int curlCode, const std::optional<QByteArray> &authorities) const;

private:
    explicit ChainProbe(std::unique_ptr<CurlEasy> easy, QString host);

    std::unique_ptr<CurlEasy> m_easy;
    QString m_host;
};

// The certificates of a PEM text, as DER, in its order; a block that does
// not decode is left out. Pure.
std::vector<QByteArray> pemCertificates(const QByteArray &pem);

// The certificates of libcurl's CURLINFO_CERTINFO (each one's "Cert:" field,
// PEM), as DER. Pure.
std::vector<QByteArray> certificatesOf(const curl_certinfo *info);
