#include "savefile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <optional>

#include <sys/stat.h>

namespace {

// What stands at path, when it is something other than a regular file or
// nothing: looked at, never opened, since opening a FIFO or a device could
// block or act. A symbolic link is followed. An error says why path could
// not be looked at.
struct Standing
{
    std::optional<Failure::NotRegular> notRegular;
    QString error;
};

Standing lookAt(const QString &path)
{
    struct stat there = {};
    if (::stat(QFile::encodeName(path).constData(), &there) != 0)
        return errno == ENOENT ? Standing{} : Standing{std::nullopt, qt_error_string(errno)};
    switch (there.st_mode & S_IFMT) {
    case S_IFREG:
        return {};
    case S_IFDIR:
        return {Failure::NotRegular::Folder, {}};
    case S_IFIFO:
        return {Failure::NotRegular::Pipe, {}};
    case S_IFCHR:
    case S_IFBLK:
        return {Failure::NotRegular::Device, {}};
    case S_IFSOCK:
        return {Failure::NotRegular::Socket, {}};
    }
    return {Failure::NotRegular::Other, {}};
}

} // namespace

Failure writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const auto failure = [&path](const QString &reason) {
        return Failure(Failure::Kind::FileWrite, path + QStringLiteral(": ") + reason);
    };
    // Only a new name or a regular file is replaced. Renaming over a FIFO,
    // a device or a socket would put a PNG where something else lived.
    const Standing there = lookAt(path);
    if (!there.error.isEmpty())
        return failure(there.error);
    if (there.notRegular) {
        Failure refused(Failure::Kind::FileNotRegular, path);
        refused.count = qint64(*there.notRegular);
        return refused;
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
