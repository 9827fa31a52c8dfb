#include "savefile.h"
#include "systemreason.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// The path is walked one name at a time from folders held open, and the
// name is looked at and replaced from the last one: whatever the path leads
// to later, only the entry checked there is replaced, and the only file
// opened for writing is the temporary one made there with O_EXCL. Linux's
// own: O_PATH, readlinkat of a descriptor, and the xattr names.

namespace {

using Problem = Failure::FileProblem;
using NotRegular = Failure::NotRegular;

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
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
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

// Where the name to write lies: its folder, held open, the name in it, and
// what stands there now, opened as a path only (never read, never written),
// or nothing for a name that is free.
struct Place
{
    Descriptor folder;
    QByteArray name;
    Descriptor file;
    bool namesFolder = false; // "x/", "x/.", or a link to "y/" at the end
};

// The kernel's rule against links planted in shared folders
// (fs.protected_symlinks), applied whatever the system's setting says, since
// the writer follows links itself: in a sticky folder anyone may write to,
// only the user's own links and the folder owner's are followed.
bool planted(const struct stat &folder, uid_t linkOwner)
{
    constexpr mode_t Shared = S_ISVTX | S_IWOTH;
    return (folder.st_mode & Shared) == Shared && linkOwner != ::geteuid() &&
           linkOwner != folder.st_uid;
}

// Walks path one name at a time from folders held open, following links as
// the kernel would, even to a name that does not exist yet, so that a link
// stays and its target is written. Each name is opened without following
// it: the entry judged is the entry used, and a link is read from the very
// entry whose owner was checked. 0, or an errno; a link that may not be
// followed is named in *plantedLink.
int walk(const QByteArray &path, Place *place, QByteArray *plantedLink)
{
    const auto root = [place](bool absolute) {
        place->folder.reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return place->folder.get() >= 0 ? 0 : errno;
    };
    // The way taken so far, to name a refused link.
    QByteArray walked = path.startsWith('/') ? QByteArray("/") : QByteArray();
    if (const int error = root(path.startsWith('/')))
        return error;
    // The names still ahead, the next one last.
    QByteArrayList ahead;
    const auto push = [&ahead, place](const QByteArray &more) {
        const QByteArrayList names = more.split('/');
        // Only a folder can be meant by "x/", "x/." or "x/..".
        if (ahead.isEmpty() &&
            (names.constLast().isEmpty() || names.constLast() == "." || names.constLast() == ".."))
            place->namesFolder = true;
        for (auto name = names.crbegin(); name != names.crend(); ++name)
            if (!name->isEmpty() && *name != ".")
                ahead.append(*name);
    };
    push(path);
    for (int links = 0; !ahead.isEmpty();) {
        const QByteArray name = ahead.takeLast();
        const bool last = ahead.isEmpty() && !place->namesFolder;
        Descriptor entry(
            ::openat(place->folder.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.get() < 0) {
            if (errno != ENOENT || !last)
                return errno;
            place->name = name;
            return 0;
        }
        struct stat what = {};
        if (::fstat(entry.get(), &what) != 0)
            return errno;
        if (S_ISLNK(what.st_mode)) {
            struct stat folder = {};
            if (::fstat(place->folder.get(), &folder) != 0)
                return errno;
            if (planted(folder, what.st_uid)) {
                *plantedLink = walked + name;
                return EPERM;
            }
            if (++links > MaxLinks)
                return ELOOP;
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(entry.get(), "", target, sizeof target);
            if (length < 0)
                return errno;
            if (length == 0)
                return ENOENT;
            if (size_t(length) == sizeof target)
                return ENAMETOOLONG;
            if (target[0] == '/') {
                walked = "/";
                if (const int error = root(true))
                    return error;
            }
            push(QByteArray(target, length));
            continue;
        }
        if (last) {
            place->name = name;
            place->file.reset(entry.release());
            return 0;
        }
        if (!S_ISDIR(what.st_mode))
            return ENOTDIR;
        place->folder.reset(entry.release());
        walked += name + '/';
    }
    // Every name was a folder: the path names one.
    place->namesFolder = true;
    return 0;
}

// The attributes a replaced file keeps: its POSIX access list and the user's
// own. The others are the system's to set (security.*) or root's (trusted.*).
const QByteArray AccessList = QByteArrayLiteral("system.posix_acl_access");

bool isKept(const QByteArray &name)
{
    return name == AccessList || name.startsWith("user.");
}

struct Attribute
{
    QByteArray name;
    QByteArray value;
};

// read(buffer, size) as the *xattr calls take it, asked for the size first
// and again should the value grow meanwhile: false with errno on failure.
template <typename Read> bool readSized(QByteArray *into, Read read)
{
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0)
            return false;
        into->resize(size);
        const ssize_t got = read(into->data(), size_t(size));
        if (got >= 0) {
            into->resize(got);
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// What went wrong with an attribute: the errno, and its name where one was
// at fault.
struct AttributeError
{
    int error = 0;
    QByteArray name;
};

// The kept attributes of the file opened as a path at fd, read through
// /proc: the calls that take a descriptor refuse one opened as a path only.
AttributeError readAttributes(int fd, std::vector<Attribute> *kept)
{
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    QByteArray names;
    if (!readSized(&names, [&path](char *buffer, size_t size) {
            return ::listxattr(path.constData(), buffer, size);
        }))
        return {errno == ENOTSUP ? 0 : errno, {}}; // no attributes on this file system
    for (const QByteArray &name : names.split('\0')) {
        if (!isKept(name))
            continue;
        Attribute attribute{name, {}};
        if (!readSized(&attribute.value, [&path, &name](char *buffer, size_t size) {
                return ::getxattr(path.constData(), name.constData(), buffer, size);
            })) {
            if (errno == ENODATA) // removed meanwhile
                continue;
            return {errno, name};
        }
        kept->push_back(std::move(attribute));
    }
    return {};
}

// Gives the new file exactly the kept attributes of the old one: a folder's
// default access list, which the new file took on when made, goes unless the
// old file had an access list too.
AttributeError applyAttributes(int fd, const std::vector<Attribute> &kept)
{
    QByteArray names;
    if (!readSized(&names,
                   [fd](char *buffer, size_t size) { return ::flistxattr(fd, buffer, size); }) &&
        errno != ENOTSUP)
        return {errno, {}};
    for (const QByteArray &name : names.split('\0')) {
        const bool old = std::any_of(kept.cbegin(), kept.cend(),
                                     [&name](const Attribute &a) { return a.name == name; });
        if (isKept(name) && !old && ::fremovexattr(fd, name.constData()) != 0 && errno != ENODATA)
            return {errno, name};
    }
    for (const Attribute &attribute : kept) {
        if (::fsetxattr(fd, attribute.name.constData(), attribute.value.constData(),
                        size_t(attribute.value.size()), 0) != 0)
            return {errno, attribute.name};
    }
    return {};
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
    const auto attributesNotKept = [&path, &failed](const AttributeError &what) {
        if (what.name == AccessList)
            return failed(Problem::AccessNotKept, what.error);
        // Only a /proc that is not there hides a descriptor's own entry.
        const QString reason = what.name.isEmpty() && what.error == ENOENT
                                   ? QStringLiteral("не смонтирована /proc, через которую они "
                                                    "читаются")
                                   : systemReason(what.error);
        return Failure::fileWrite(path, Problem::ExtendedAttributesNotKept,
                                  what.name.isEmpty() ? reason
                                                      : QFile::decodeName(what.name) +
                                                            QStringLiteral(": ") + reason);
    };

    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return failedWith(ENOENT);
    Place place;
    QByteArray plantedLink;
    if (const int error = walk(native, &place, &plantedLink)) {
        if (plantedLink.isEmpty())
            return notEntered(error);
        // The path itself needs no second mention.
        return Failure::fileWrite(path, Problem::PlantedLink,
                                  plantedLink == native ? QString()
                                                        : QFile::decodeName(plantedLink));
    }
    if (place.namesFolder)
        return Failure::notRegular(path, NotRegular::Folder);
    const Descriptor &folder = place.folder;
    const QByteArray &name = place.name;

    // Only a new name or a regular file is replaced: renaming over a FIFO, a
    // device or a socket would put a PNG where something else lived.
    const bool existed = place.file.get() >= 0;
    struct stat before = {};
    std::vector<Attribute> attributes;
    if (existed) {
        if (::fstat(place.file.get(), &before) != 0)
            return failedWith(errno);
        if (const auto what = notRegular(before.st_mode))
            return Failure::notRegular(path, *what);
        // Replacing would part the file from its other names; writing in
        // place would write through a name someone else may have made.
        if (before.st_nlink > 1)
            return failed(Problem::OtherNames);
        if (const AttributeError read = readAttributes(place.file.get(), &attributes); read.error)
            return attributesNotKept(read);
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
        if (const AttributeError applied = applyAttributes(temporary.fd(), attributes);
            applied.error)
            return attributesNotKept(applied);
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
