#include "savefile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <sys/stat.h>

Failure writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const auto failure = [&path](const QString &reason) {
        return Failure(Failure::Kind::FileWrite, path + QStringLiteral(": ") + reason);
    };
    // Only a new name or a regular file is replaced. Renaming over a FIFO,
    // a device or a socket would put a PNG where something else lived, and
    // opening one could block; they are looked at, never opened. A symbolic
    // link is followed: the file it leads to is replaced and the link stays.
    struct stat there = {};
    if (::stat(QFile::encodeName(path).constData(), &there) == 0) {
        if (!S_ISREG(there.st_mode)) {
            Failure refused(Failure::Kind::FileNotRegular, path);
            refused.count = there.st_mode & S_IFMT;
            return refused;
        }
    } else if (errno != ENOENT) {
        return failure(qt_error_string(errno));
    }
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
