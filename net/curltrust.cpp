#include "curltrust.h"

#include <QFile>

bool setTrust(CurlEasy &easy, const curl_version_info_data &info, const QString &extraCaFile)
{
    // The system's authorities from the hashed folder, looked up as needed
    // rather than parsed whole for every connection; the extra file beside
    // them.
    if (info.capath) {
        const QByteArray extra = QFile::encodeName(extraCaFile);
        return easy.set<CURLOPT_CAPATH>(info.capath) &&
               easy.set<CURLOPT_CAINFO>(extra.isEmpty() ? static_cast<const char *>(nullptr)
                                                        : extra.constData());
    }
    if (extraCaFile.isEmpty())
        return true;
    QByteArray bundle;
    // (A Schannel build has no bundle of its own: the system's store.)
    for (const QString &path : {QString::fromLocal8Bit(info.cainfo), extraCaFile}) {
        if (path.isEmpty())
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bundle += file.readAll() + '\n';
    }
    curl_blob blob{bundle.data(), size_t(bundle.size()), CURL_BLOB_COPY};
    return easy.set<CURLOPT_CAINFO_BLOB>(&blob);
}
