/*
 * Creates throwaway X.509 material in memory with OpenSSL: a CA, a leaf signed by that CA, or a
 * self-signed leaf, each returned as PEM certificate and PEM private key. Each public function
 * ends in build(), which generates a key, fills in the serial, validity, names and v3 extensions,
 * and then signs the certificate. makeLeaf first parses the authority's PEM back into OpenSSL
 * objects and checks that they belong together. Every OpenSSL failure passes through fail(), which
 * turns the oldest queued OpenSSL error into a std::runtime_error and empties the thread's error
 * queue.
 */
#include "certgen.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace certgen {
namespace {

// Lets std::unique_ptr call an OpenSSL free function, so every object below is released on every
// throw path.
template <typename T, void (*Free)(T *)> struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
template <typename T, void (*Free)(T *)> using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PKeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Cert = Owned<X509, X509_free>;
using Bio = Owned<BIO, BIO_free_all>;
using Ext = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using GeneralNames = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using GeneralName = Owned<GENERAL_NAME, GENERAL_NAME_free>;
using OctetString = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Ia5String = Owned<ASN1_IA5STRING, ASN1_IA5STRING_free>;

[[noreturn]] void fail(const char *what)
{
    std::string message = std::string("certgen: ") + what;
    // ERR_get_error pops the oldest queued error, which is usually the root cause; any later
    // entries are discarded by the clear below.
    if (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += std::string(": ") + text;
    }
    // Qt's OpenSSL backend reads the same per-thread queue; leave it empty.
    ERR_clear_error();
    throw std::runtime_error(message);
}

void require(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

PKey newKey(KeyType type)
{
    const bool rsa = type == KeyType::Rsa;
    // The key type picks the algorithm name; the parameters are fixed below at RSA 2048 bits or
    // the P-256 curve.
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, rsa ? "RSA" : "EC", nullptr));
    require(ctx != nullptr, "key context");
    require(EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen init");
    if (rsa)
        require(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) == 1, "RSA 2048");
    else
        require(EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256") == 1, "curve P-256");
    EVP_PKEY *raw = nullptr;
    // On success, EVP_PKEY_generate allocates the key into raw, and ownership passes to the
    // returned PKey.
    require(EVP_PKEY_generate(ctx.get(), &raw) == 1, "key generation");
    return PKey(raw);
}

QByteArray drain(BIO *bio)
{
    // The memory BIO holds exactly the PEM just written, so one read of the pending byte count
    // empties it; a short read throws.
    QByteArray out(static_cast<qsizetype>(BIO_ctrl_pending(bio)), Qt::Uninitialized);
    require(BIO_read(bio, out.data(), static_cast<int>(out.size())) == out.size(), "PEM read");
    return out;
}

QByteArray certToPem(X509 *cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    require(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    return drain(bio.get());
}

QByteArray keyToPem(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the key is written unencrypted.
    require(
        bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
    return drain(bio.get());
}

Bio readBio(const QByteArray &pem)
{
    // BIO_new_mem_buf reads pem's bytes in place without copying them, so pem must outlive the
    // returned BIO.
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    require(bio != nullptr, "memory BIO");
    return bio;
}

void addExtension(X509 *cert, X509V3_CTX *ctx, int nid, const char *value)
{
    // The value uses OpenSSL's config syntax, for example "critical,CA:TRUE"; ctx provides the
    // certificates that "hash" and "keyid" refer to.
    Ext ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    require(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

void addSubjectAltNames(X509 *cert, const QStringList &hosts)
{
    // An empty list adds no subjectAltName extension at all.
    if (hosts.isEmpty())
        return;
    GeneralNames names(GENERAL_NAMES_new());
    require(names != nullptr, "subjectAltName");
    for (const QString &host : hosts) {
        const QByteArray text = host.toUtf8();
        GeneralName name(GENERAL_NAME_new());
        require(name != nullptr, "subjectAltName entry");
        // a2i_IPADDRESS accepts exactly the IPv4/IPv6 literals; anything else is a DNS name.
        if (OctetString ip{a2i_IPADDRESS(text.constData())}) {
            // set0 hands the octet string to name, so the local owner releases it.
            GENERAL_NAME_set0_value(name.get(), GEN_IPADD, ip.release());
        } else {
            // A failed IP parse may leave an entry in the error queue; clearing it keeps a later
            // fail() from reporting that stale error.
            ERR_clear_error();
            Ia5String dns(ASN1_IA5STRING_new());
            require(dns && ASN1_STRING_set(dns.get(), text.constData(),
                                           static_cast<int>(text.size())) == 1,
                    "DNS name");
            GENERAL_NAME_set0_value(name.get(), GEN_DNS, dns.release());
        }
        // If the push fails, name still owns the entry and frees it. Only after a successful push
        // does the stack take ownership.
        require(sk_GENERAL_NAME_push(names.get(), name.get()) > 0, "subjectAltName push");
        name.release(); // now owned by `names`
    }
    require(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
            "subjectAltName extension");
}

enum class Kind { Authority, Leaf };

// Signs with `issuerKey` under `issuer`'s name; a null issuer means self-signed.
Identity build(Kind kind, const QString &commonName, const QStringList &hosts,
               qint64 notBeforeOffset, qint64 notAfterOffset, X509 *issuer, EVP_PKEY *issuerKey,
               KeyType keyType)
{
    PKey key = newKey(keyType);
    Cert cert(X509_new());
    require(cert != nullptr, "X509_new");
    require(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");

    // Random serials keep certificates from different runs or authorities apart.
    std::uint64_t serial = 0;
    require(RAND_bytes(reinterpret_cast<unsigned char *>(&serial), sizeof serial) == 1, "serial");
    // Shifting clears the top bit and OR-ing sets the lowest bit, so the serial stays positive
    // within 63 bits and is never zero. Random 0 becomes 1, and random 7 becomes 3.
    serial = (serial >> 1) | 1;
    require(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial) == 1, "serial");

    // The offsets are seconds from now, so notBefore -3600 means one hour ago.
    require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(notBeforeOffset)),
            "notBefore");
    require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(notAfterOffset)),
            "notAfter");

    const QByteArray cn = commonName.toUtf8();
    X509_NAME *subject = X509_get_subject_name(cert.get());
    require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(cn.constData()),
                                       static_cast<int>(cn.size()), -1, 0) == 1,
            "common name");
    // With no issuer, the issuer name is the certificate's own subject, which makes the
    // certificate self-issued.
    require(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1,
            "issuer name");
    require(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

    X509V3_CTX ctx;
    // The issuer is set before the extensions because "keyid:always" copies the issuer's subject
    // key identifier and fails when the issuer has none. Authorities made here always carry one.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (kind == Kind::Authority) {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
        // A self-signed leaf gets no authority key identifier.
        if (issuer)
            addExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
        addSubjectAltNames(cert.get(), hosts);
    }

    // With no issuer key, the certificate is signed with its own new key.
    require(X509_sign(cert.get(), issuerKey ? issuerKey : key.get(), EVP_sha256()) > 0, "signing");
    return {certToPem(cert.get()), keyToPem(key.get())};
}

} // namespace

Identity makeAuthority(const QString &commonName, KeyType keyType)
{
    // Validity starts one hour ago and lasts 315360000 seconds, which is 3650 days with leap days
    // ignored. An authority gets no subjectAltNames.
    return build(Kind::Authority, commonName, {}, -3600, qint64(10) * 365 * 86400, nullptr, nullptr,
                 keyType);
}

Identity makeLeaf(const Identity &authority, const QStringList &hosts, qint64 notBeforeOffset,
                  qint64 notAfterOffset, KeyType keyType)
{
    Bio certBio = readBio(authority.certPem);
    Cert issuer(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    require(issuer != nullptr, "authority certificate");
    Bio keyBio = readBio(authority.keyPem);
    PKey issuerKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    require(issuerKey != nullptr, "authority key");
    // Rejects an authority whose key PEM does not belong to its certificate PEM before any signing
    // happens.
    require(X509_check_private_key(issuer.get(), issuerKey.get()) == 1, "authority key mismatch");
    // The common name is the first host, or "leaf" when no hosts are given.
    const QString cn = hosts.isEmpty() ? QStringLiteral("leaf") : hosts.first();
    return build(Kind::Leaf, cn, hosts, notBeforeOffset, notAfterOffset, issuer.get(),
                 issuerKey.get(), keyType);
}

Identity makeSelfSigned(const QStringList &hosts, KeyType keyType)
{
    const QString cn = hosts.isEmpty() ? QStringLiteral("self-signed") : hosts.first();
    // A self-signed leaf is valid from one hour ago for 2592000 seconds, which is 30 days.
    return build(Kind::Leaf, cn, hosts, -3600, 30 * 86400, nullptr, nullptr, keyType);
}

} // namespace certgen
