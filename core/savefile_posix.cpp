#include "savefile.h"
#include "systemreason.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The name is looked at and replaced from one open folder: whatever the path
// leads to later, only the entry checked there is replaced, and the only
// file opened for writing is the temporary one made there with O_EXCL.

namespace {

using Problem = Failure::FileProblem;
using NotRegular = Failure::NotRegular;

#ifdef O_PATH
constexpr int FolderAccess = O_PATH; // needs no read permission on the folder
#else
constexpr int FolderAccess = O_RDONLY;
#endif

// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;
constexpr int TemporaryNameTries = 100;

Problem problemOf(int error)
{
    switch (error) {
    case ENOENT:
        return Problem::FolderMissing;
    case ENOTDIR:
        return Problem::NotAFolder;
    case EACCES:
    case EPERM:
        return Problem::FolderNotWritable;
    case EROFS:
        return Problem::ReadOnlyFileSystem;
    case ENOSPC:
        return Problem::DiskFull;
    case EDQUOT:
        return Problem::QuotaExceeded;
    case EFBIG:
        return Problem::FileTooLarge;
    case ENAMETOOLONG:
        return Problem::NameTooLong;
    case ELOOP:
        return Problem::TooManyLinks;
    case EIO:
        return Problem::InputOutput;
    case EISDIR:
        return Problem::FolderInTheWay;
    case EEXIST:
        return Problem::NameTaken;
    case EXDEV:
        return Problem::OtherFileSystem;
    case EBUSY:
        return Problem::Busy;
    }
    return Problem::Other;
}

std::optional<NotRegular> notRegular(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return std::nullopt;
    case S_IFDIR:
        return NotRegular::Folder;
    case S_IFIFO:
        return NotRegular::Pipe;
    case S_IFCHR:
    case S_IFBLK:
        return NotRegular::Device;
    case S_IFSOCK:
        return NotRegular::Socket;
    }
    return NotRegular::Other;
}

class Descriptor final
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes and says whether the last writes were taken (NFS reports late).
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int m_fd;
};

// The temporary file beside the target; removed unless it became the target.
class Temporary final
{
public:
    explicit Temporary(int folder)
        : m_folder(folder)
    {}
    ~Temporary()
    {
        if (!m_name.isEmpty())
            ::unlinkat(m_folder, m_name.constData(), 0);
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    // ".name.1a2b3c4d" beside name, made new, never through a link. A new
    // file gets the usual mode (0666 less the umask); one that will replace
    // a file starts private and takes the old mode when whole.
    int create(const QByteArray &name, mode_t mode)
    {
        // Room for the suffix within the file system's 255 bytes, cut
        // between characters.
        qsizetype keep = qMin(name.size(), qsizetype(200));
        while (keep > 0 && keep < name.size() && (name.at(keep) & 0xC0) == 0x80)
            --keep;
        for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
            const QByteArray candidate =
                '.' + name.left(keep) + '.' +
                QByteArray::number(QRandomGenerator::global()->generate(), 16);
            const int fd = ::openat(m_folder, candidate.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) {
                m_name = candidate;
                m_file.reset(fd);
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }
    int fd() const { return m_file.get(); }
    int close() { return m_file.close(); }
    const QByteArray &name() const { return m_name; }
    void keep() { m_name.clear(); }

private:
    int m_folder;
    Descriptor m_file;
    QByteArray m_name;
};

// The path with its symbolic links followed to the end, even to a target that
// does not exist yet, so that the link stays and its target is written.
// Looked at once: what the last name is by then is checked in its folder.
QByteArray followLinks(QByteArray path, int *error)
{
    for (int hops = 0;; ++hops) {
        struct stat there = {};
        if (::lstat(path.constData(), &there) != 0 || !S_ISLNK(there.st_mode))
            return path;
        if (hops == MaxLinks) {
            *error = ELOOP;
            return {};
        }
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
        // No longer a link: the check in the folder sees what it became.
        if (length < 0)
            return path;
        if (size_t(length) == sizeof buffer) {
            *error = ENAMETOOLONG;
            return {};
        }
        QByteArray target(buffer, length);
        if (!target.startsWith('/'))
            target.prepend(path.left(path.lastIndexOf('/') + 1));
        path = target;
    }
}

int writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        done += written;
    }
    return 0;
}

} // namespace

Failure writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const auto failed = [&path](Problem problem, int error = 0) {
        return Failure::fileWrite(path, problem, error != 0 ? systemReason(error) : QString());
    };
    const auto failedWith = [&failed](int error) { return failed(problemOf(error), error); };
    // Search permission is what a folder on the way lacks when it says EACCES.
    const auto notEntered = [&failed, &failedWith](int error) {
        return error == EACCES ? failed(Problem::FolderNotEnterable, error) : failedWith(error);
    };

    QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return failedWith(ENOENT);
    if (native.endsWith('/')) {
        // A folder's name: nothing to replace.
        struct stat there = {};
        if (::stat(native.constData(), &there) != 0)
            return notEntered(errno);
        return Failure::notRegular(path, notRegular(there.st_mode).value_or(NotRegular::Folder));
    }
    int error = 0;
    native = followLinks(native, &error);
    if (error != 0)
        return failedWith(error);

    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folderName = slash < 0    ? QByteArray(".")
                                  : slash == 0 ? QByteArray("/")
                                               : native.left(slash);
    const QByteArray name = native.mid(slash + 1);
    const Descriptor folder(::open(folderName.constData(), FolderAccess | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return notEntered(errno);

    // Only a new name or a regular file is replaced: renaming over a FIFO, a
    // device or a socket would put a PNG where something else lived.
    struct stat before = {};
    const bool existed =
        ::fstatat(folder.get(), name.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existed && errno != ENOENT)
        return notEntered(errno);
    if (existed && S_ISLNK(before.st_mode)) // where the links ended a moment ago
        return failed(Problem::ChangedMeanwhile);
    if (existed) {
        if (const auto what = notRegular(before.st_mode))
            return Failure::notRegular(path, *what);
    }

    Temporary temporary(folder.get());
    if (const int created = temporary.create(name, existed ? 0600 : 0666))
        return failedWith(created);
    if (existed) {
        // The file stays its owner's, in its group: a file root saves over
        // is not handed to root. Where that cannot be, it is not replaced.
        struct stat made = {};
        if (::fstat(temporary.fd(), &made) != 0)
            return failedWith(errno);
        if ((made.st_uid != before.st_uid || made.st_gid != before.st_gid) &&
            ::fchown(temporary.fd(), before.st_uid, before.st_gid) != 0)
            return errno == EPERM ? failed(Problem::OwnerNotKept, errno) : failedWith(errno);
    }
    if (const int written = writeAll(temporary.fd(), bytes))
        return failedWith(written);
    // After the writes, which may clear the set-user-ID and set-group-ID bits.
    if (existed && ::fchmod(temporary.fd(), before.st_mode & 07777) != 0)
        return failedWith(errno);
    // EINVAL: a file system that cannot sync; what it took is there.
    if (::fsync(temporary.fd()) != 0 && errno != EINVAL)
        return failedWith(errno);
    if (const int closed = temporary.close())
        return failedWith(closed);

    // The name must still be what was checked: the same file, or nothing.
    struct stat now = {};
    const bool exists = ::fstatat(folder.get(), name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return failedWith(errno);
    if (exists != existed ||
        (exists && (now.st_dev != before.st_dev || now.st_ino != before.st_ino)))
        return failed(Problem::ChangedMeanwhile);
    // Should the name change between that look and the rename, nothing is
    // written into what it became: rename only replaces the folder's entry
    // (a link, a FIFO's or a device's name) and never opens the old target.
    if (::renameat(folder.get(), temporary.name().constData(), folder.get(), name.constData()) != 0)
        return failedWith(errno);
    temporary.keep();
    return {};
}
