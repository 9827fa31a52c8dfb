#pragma once

// Throwaway TLS material for tests and demos, made in memory.
// Keys are EC P-256 in PKCS#8 PEM: load them with QSslKey(pem, QSsl::Ec);
// or RSA 2048 where asked for (QSsl::Rsa), for TLS libraries that serve
// nothing else (Schannel under Wine).

#include <QByteArray>
#include <QStringList>

namespace certgen {

struct Identity
{
    QByteArray certPem;
    QByteArray keyPem;
};

enum class KeyType { Ec, Rsa };

// A CA certificate valid from an hour ago for ten years.
// All functions throw std::runtime_error if OpenSSL fails.
Identity makeAuthority(const QString &commonName, KeyType keyType = KeyType::Ec);

// A server certificate signed by `authority`. `hosts` become subjectAltName
// entries: IPv4/IPv6 literals as IP addresses, anything else as DNS names.
// The validity window is given in seconds relative to now, so two negative
// offsets make a certificate that has already expired.
Identity makeLeaf(const Identity &authority, const QStringList &hosts,
                  qint64 notBeforeOffset = -3600, qint64 notAfterOffset = 30 * 86400,
                  KeyType keyType = KeyType::Ec);

// A server certificate that signs itself (no authority can vouch for it).
Identity makeSelfSigned(const QStringList &hosts, KeyType keyType = KeyType::Ec);

} // namespace certgen
