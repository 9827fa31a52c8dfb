// Writes the tests' authority, its server leaf and the identities a client
// must refuse, as PEM pairs NAME.crt and NAME.key in the folder given.
#include "certgen.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <exception>

namespace {

bool save(const QDir &dir, const char *name, const certgen::Identity &identity)
{
    for (const auto &[suffix, pem] :
         {std::pair{".crt", identity.certPem}, std::pair{".key", identity.keyPem}}) {
        QFile file(dir.filePath(QString::fromLatin1(name) + QLatin1String(suffix)));
        if (!file.open(QIODevice::WriteOnly) || file.write(pem) != pem.size() || !file.flush()) {
            std::fprintf(stderr, "brevora-testpki: cannot write %s\n", qPrintable(file.fileName()));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: brevora-testpki FOLDER\n");
        return 2;
    }
    const QDir dir(QFile::decodeName(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "brevora-testpki: cannot make %s\n", argv[1]);
        return 1;
    }
    try {
        const QStringList hosts{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
        // RSA: Schannel under Wine serves with no other key. The files
        // outlive a run: the leaves last a year, not the month a run's own
        // do. The expired one ended before the build.
        constexpr auto Rsa = certgen::KeyType::Rsa;
        constexpr qint64 Year = 365 * 86400;
        const auto authority =
            certgen::makeAuthority(QStringLiteral("Brevora Test Authority"), Rsa);
        const auto stranger = certgen::makeAuthority(QStringLiteral("Stranger"), Rsa);
        const auto leaf = [&](const certgen::Identity &issuer, const QStringList &names,
                              qint64 notBefore, qint64 notAfter) {
            return certgen::makeLeaf(issuer, names, notBefore, notAfter, Rsa);
        };
        const bool ok = save(dir, "authority", authority) &&
                        save(dir, "server", leaf(authority, hosts, -3600, Year)) &&
                        save(dir, "self-signed", certgen::makeSelfSigned(hosts, Rsa)) &&
                        save(dir, "expired", leaf(authority, hosts, -10 * 86400, -60)) &&
                        save(dir, "wrong-host",
                             leaf(authority, {QStringLiteral("other.example")}, -3600, Year)) &&
                        save(dir, "untrusted-authority", leaf(stranger, hosts, -3600, Year));
        return ok ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
