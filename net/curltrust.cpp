#include "curltrust.h"

#include <QFile>

bool setTrust(CurlEasy &easy, const curl_version_info_data &info, const QString &extraCaFile)
{
    // Revocation: Schannel asks for it, and by default refuses a certificate
    // whose status cannot be had, as with a private authority that keeps no
    // revocation list or a list's server out of reach. Best effort refuses
    // a revoked certificate only. OpenSSL checks no revocation here.
    if (!easy.set<CURLOPT_SSL_OPTIONS>(long(CURLSSLOPT_REVOKE_BEST_EFFORT)))
        return false;
    // The system's authorities from the hashed folder, looked up as needed
    // rather than parsed whole for every connection; the extra file beside
    // them.
    if (info.capath) {
        const QByteArray extra = QFile::encodeName(extraCaFile);
        return easy.set<CURLOPT_CAPATH>(info.capath) &&
               easy.set<CURLOPT_CAINFO>(extra.isEmpty() ? static_cast<const char *>(nullptr)
                                                        : extra.constData());
    }
    std::optional<QByteArray> bundle = authorityBundle(info, extraCaFile);
    if (!bundle)
        return true;
    curl_blob blob{bundle->data(), size_t(bundle->size()), CURL_BLOB_COPY};
    return easy.set<CURLOPT_CAINFO_BLOB>(&blob);
}

std::optional<QByteArray> authorityBundle(const curl_version_info_data &info,
                                          const QString &extraCaFile)
{
    if (info.capath || extraCaFile.isEmpty())
        return std::nullopt;
    QByteArray bundle;
    // (A Schannel build has no bundle of its own: the system's store.)
    for (const QString &path : {QString::fromLocal8Bit(info.cainfo), extraCaFile}) {
        if (path.isEmpty())
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bundle += file.readAll() + '\n';
    }
    return bundle;
}
