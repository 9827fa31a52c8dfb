#include "savefile.h"

#include <QSaveFile>

Failure writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const auto failure = [&path](const QString &reason) {
        return Failure(Failure::Kind::FileWrite, path + QStringLiteral(": ") + reason);
    };
    QSaveFile file(path);
    // Unbuffered: commit() closes the file without asking whether the last
    // buffered bytes made it (Qt 6.4), so a full disk would pass for success.
    // A short write is tried again, and the next one says why it failed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failure(file.errorString());
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return failure(file.errorString());
        done += written;
    }
    if (!file.commit())
        return failure(file.errorString());
    return {};
}
