#include "savefile.h"
#include "systemreason.h"

#include <QDir>
#include <QRandomGenerator>

#include <cstring>
#include <vector>

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

// The name is looked at and replaced from one open folder, as openat and
// renameat do on POSIX: the folder is held open (it cannot be renamed away
// meanwhile), the name is opened relative to that handle without following
// a link, the only file opened for writing is the temporary one made there
// new, and the rename that puts it in place replaces only the folder's
// entry, never what a name leads to.

namespace {

using Problem = Failure::FileProblem;
using NotRegular = Failure::NotRegular;

// Links followed at most, as Windows does in one path.
constexpr int MaxLinks = 63;
constexpr int TemporaryNameTries = 100;

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64 does not name.
constexpr DWORD ErrorDiskQuotaExceeded = 1295;

#ifndef STATUS_OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS StatusObjectNameNotFound = NTSTATUS(0xC0000034L);
#else
constexpr NTSTATUS StatusObjectNameNotFound = STATUS_OBJECT_NAME_NOT_FOUND;
#endif

class Handle final
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE)
        : m_handle(handle)
    {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (isOpen())
            ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle;
};

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

Problem problemOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
        return Problem::FolderMissing;
    case ERROR_DIRECTORY:
        return Problem::NotAFolder;
    case ERROR_ACCESS_DENIED:
        return Problem::FolderNotWritable;
    case ERROR_WRITE_PROTECT:
        return Problem::ReadOnlyFileSystem;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Problem::DiskFull;
    case ErrorDiskQuotaExceeded:
        return Problem::QuotaExceeded;
    case ERROR_FILE_TOO_LARGE:
        return Problem::FileTooLarge;
    case ERROR_FILENAME_EXCED_RANGE:
        return Problem::NameTooLong;
    case ERROR_CANT_RESOLVE_FILENAME:
        return Problem::TooManyLinks;
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
    case ERROR_WRITE_FAULT:
        return Problem::InputOutput;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Problem::NameTaken;
    case ERROR_NOT_SAME_DEVICE:
        return Problem::OtherFileSystem;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return Problem::FileInUse;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return Problem::InvalidName;
    }
    return Problem::Other;
}

// "COM1", "lpt²", "nul .png": names Windows gives to devices in every
// folder, whatever follows the first dot and with spaces before it ignored.
// The superscript digits count too (as Windows' own path rules say).
bool isDeviceName(const QString &name)
{
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList plain{QStringLiteral("CON"),    QStringLiteral("PRN"),
                                   QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                   QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(base))
        return true;
    if (base.size() != 4 ||
        !(base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))))
        return false;
    const char16_t digit = base.at(3).unicode();
    return (digit >= u'0' && digit <= u'9') || digit == u'¹' || digit == u'²' || digit == u'³';
}

// An absolute name in the form that lifts the 260-character limit, or an
// empty one for a name that is a device's. "\\?\" and "//?/" are taken as
// they are: the user already asked for that form.
QString extendedName(const QString &path, DWORD *error)
{
    QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(QLatin1String("\\\\?\\")))
        return native;
    if (native.startsWith(QLatin1String("\\\\.\\")))
        return {};
    std::vector<wchar_t> full(32768);
    const DWORD length = ::GetFullPathNameW(wide(native), DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        *error = length == 0 ? ::GetLastError() : DWORD(ERROR_FILENAME_EXCED_RANGE);
        return {};
    }
    // GetFullPathName makes "C:\x\COM1" into "\\.\COM1".
    native = QString::fromWCharArray(full.data(), int(length));
    if (native.startsWith(QLatin1String("\\\\.\\")))
        return {};
    if (native.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + native.mid(2);
    return QStringLiteral("\\\\?\\") + native;
}

// name, opened within folder as NtCreateFile opens it: the relative open
// that Win32 lacks. Case is ignored, as Windows names are.
NTSTATUS openIn(HANDLE folder, const QString &name, ACCESS_MASK access, ULONG share,
                ULONG disposition, ULONG options, HANDLE *opened)
{
    UNICODE_STRING unicodeName;
    unicodeName.Buffer = const_cast<wchar_t *>(wide(name));
    unicodeName.Length = USHORT(name.size() * 2);
    unicodeName.MaximumLength = unicodeName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status = {};
    return ::NtCreateFile(opened, access | SYNCHRONIZE, &attributes, &status, nullptr,
                          FILE_ATTRIBUTE_NORMAL, share, disposition,
                          options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

DWORD errorOf(NTSTATUS status)
{
    return ::RtlNtStatusToDosError(status);
}

// What stands at a name: its identity and what the new file must keep.
struct Entry
{
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    DWORD attributes = 0;
    DWORD names = 1;
    bool same(const Entry &other) const
    {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

bool describe(HANDLE handle, Entry *entry)
{
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!::GetFileInformationByHandle(handle, &information))
        return false;
    entry->volume = information.dwVolumeSerialNumber;
    entry->indexHigh = information.nFileIndexHigh;
    entry->indexLow = information.nFileIndexLow;
    entry->attributes = information.dwFileAttributes;
    entry->names = information.nNumberOfLinks;
    return true;
}

// A link (symbolic or a junction) rather than a file that merely carries a
// reparse point, as files kept in the cloud do.
bool isLink(HANDLE handle, const Entry &entry)
{
    if (!(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return true;
    return IsReparseTagNameSurrogate(tag.ReparseTag);
}

QString finalName(HANDLE handle, DWORD *error)
{
    std::vector<wchar_t> name(32768);
    const DWORD length = ::GetFinalPathNameByHandleW(handle, name.data(), DWORD(name.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= name.size()) {
        *error = length == 0 ? ::GetLastError() : DWORD(ERROR_FILENAME_EXCED_RANGE);
        return {};
    }
    return QString::fromWCharArray(name.data(), int(length));
}

// The file's access list when it has its own, beyond what the folder hands
// down: that is what the new file would lack.
class AccessList final
{
public:
    AccessList() = default;
    ~AccessList()
    {
        if (m_descriptor)
            ::LocalFree(m_descriptor);
    }
    AccessList(const AccessList &) = delete;
    AccessList &operator=(const AccessList &) = delete;

    DWORD read(HANDLE handle)
    {
        return ::GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, &m_dacl, nullptr, &m_descriptor);
    }
    bool isProtected() const
    {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        return m_descriptor && ::GetSecurityDescriptorControl(m_descriptor, &control, &revision) &&
               (control & SE_DACL_PROTECTED);
    }
    bool sameAs(const AccessList &other) const
    {
        if (!m_dacl || !other.m_dacl)
            return m_dacl == other.m_dacl;
        return isProtected() == other.isProtected() && m_dacl->AclSize == other.m_dacl->AclSize &&
               std::memcmp(m_dacl, other.m_dacl, m_dacl->AclSize) == 0;
    }
    DWORD applyTo(HANDLE handle) const
    {
        const SECURITY_INFORMATION what =
            DACL_SECURITY_INFORMATION | (isProtected() ? PROTECTED_DACL_SECURITY_INFORMATION
                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
        return ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, m_dacl, nullptr);
    }

private:
    PACL m_dacl = nullptr;
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
};

// The temporary file beside the target; deleted unless it became the target.
class Temporary final
{
public:
    explicit Temporary(HANDLE folder)
        : m_folder(folder)
    {}
    ~Temporary()
    {
        if (!m_file.isOpen() || m_kept)
            return;
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(m_file.get(), FileBasicInfo, &basic, sizeof basic);
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        ::SetFileInformationByHandle(m_file.get(), FileDispositionInfo, &disposition,
                                     sizeof disposition);
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    // ".name.1a2b3c4d" beside name, made new, shared with no one.
    DWORD create(const QString &name)
    {
        // Room for the suffix within a name's 255 characters, cut between
        // characters.
        qsizetype keep = qMin(name.size(), qsizetype(200));
        if (keep > 0 && keep < name.size() && name.at(keep).isLowSurrogate())
            --keep;
        for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
            const QString candidate = QLatin1Char('.') + name.left(keep) + QLatin1Char('.') +
                                      QString::number(QRandomGenerator::global()->generate(), 16);
            HANDLE opened = INVALID_HANDLE_VALUE;
            const NTSTATUS status =
                openIn(m_folder, candidate,
                       GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES |
                           FILE_WRITE_ATTRIBUTES,
                       0, FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &opened);
            if (NT_SUCCESS(status)) {
                m_file.reset(opened);
                return 0;
            }
            const DWORD error = errorOf(status);
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                return error;
        }
        return ERROR_FILE_EXISTS;
    }
    HANDLE get() const { return m_file.get(); }
    // Into name in the folder; an existing entry is replaced only if asked.
    DWORD renameTo(const QString &name, bool replace)
    {
        // FILE_RENAME_INFO has FILE_RENAME_INFORMATION's layout.
        const size_t bytes = name.size() * sizeof(wchar_t);
        std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
        auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
        rename->ReplaceIfExists = replace ? TRUE : FALSE;
        rename->RootDirectory = m_folder;
        rename->FileNameLength = DWORD(bytes);
        std::memcpy(rename->FileName, name.utf16(), bytes);
        // The NT call itself: kernelbase's wrapper reads the name as a DOS
        // path in some versions, which a name relative to a folder is not.
        IO_STATUS_BLOCK status = {};
        const NTSTATUS renamed = ::NtSetInformationFile(
            m_file.get(), &status, rename, ULONG(buffer.size()), FileRenameInformation);
        if (!NT_SUCCESS(renamed))
            return errorOf(renamed);
        m_kept = true;
        return 0;
    }

private:
    HANDLE m_folder;
    Handle m_file;
    bool m_kept = false;
};

DWORD writeAll(HANDLE file, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD written = 0;
        const DWORD piece = DWORD(qMin<qsizetype>(bytes.size() - done, 1 << 20));
        if (!::WriteFile(file, bytes.constData() + done, piece, &written, nullptr))
            return ::GetLastError();
        if (written == 0)
            return ERROR_WRITE_FAULT;
        done += written;
    }
    return ::FlushFileBuffers(file) ? 0 : ::GetLastError();
}

// Attributes a replaced file keeps. Read-only is refused before, and the
// rest (compressed, encrypted, sparse) belong to the data, not the name.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

} // namespace

Failure writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // Shown as Windows writes paths, and looked at so.
    const QString shown = QDir::toNativeSeparators(path);
    const auto failed = [&shown](Problem problem, DWORD error = 0) {
        return Failure::fileWrite(shown, problem, error != 0 ? windowsReason(error) : QString());
    };
    const auto failedWith = [&failed](DWORD error) { return failed(problemOf(error), error); };
    const auto notEntered = [&failed, &failedWith](DWORD error) {
        return error == ERROR_ACCESS_DENIED ? failed(Problem::FolderNotEnterable, error)
                                            : failedWith(error);
    };

    if (path.isEmpty())
        return failed(Problem::FolderMissing);
    if (shown.startsWith(QLatin1String("\\\\.\\pipe\\"), Qt::CaseInsensitive) ||
        shown.startsWith(QLatin1String("\\\\?\\pipe\\"), Qt::CaseInsensitive))
        return Failure::notRegular(shown, NotRegular::Pipe);
    if (shown.startsWith(QLatin1String("\\\\?\\GLOBALROOT"), Qt::CaseInsensitive))
        return Failure::notRegular(shown, NotRegular::Device);

    DWORD error = 0;
    QString target = extendedName(path, &error);
    if (error != 0)
        return failedWith(error);
    if (target.isEmpty())
        return Failure::notRegular(shown, NotRegular::Device);

    for (int hops = 0;; ++hops) {
        const qsizetype slash = target.lastIndexOf(QLatin1Char('\\'));
        const QString name = target.mid(slash + 1);
        // "x\" and "\\?\C:\": a folder's name, nothing to replace.
        if (name.isEmpty()) {
            const DWORD attributes = ::GetFileAttributesW(wide(target));
            if (attributes == INVALID_FILE_ATTRIBUTES)
                return notEntered(::GetLastError());
            return Failure::notRegular(shown, NotRegular::Folder);
        }
        if (isDeviceName(name))
            return Failure::notRegular(shown, NotRegular::Device);
        if (name.contains(QLatin1Char(':')))
            return failed(Problem::StreamName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return Failure::notRegular(shown, NotRegular::Folder);
        // "\\?\C:" needs its root: "\\?\C:\".
        QString folderName = target.left(slash);
        if (folderName.endsWith(QLatin1Char(':')))
            folderName += QLatin1Char('\\');

        // Held without sharing deletion, so it is not renamed away meanwhile.
        const Handle folder(::CreateFileW(wide(folderName), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folder.isOpen())
            return notEntered(::GetLastError());
        Entry folderEntry;
        if (!describe(folder.get(), &folderEntry))
            return failedWith(::GetLastError());
        if (!(folderEntry.attributes & FILE_ATTRIBUTE_DIRECTORY))
            return failed(Problem::NotAFolder);

        Handle look;
        HANDLE opened = INVALID_HANDLE_VALUE;
        NTSTATUS status = openIn(folder.get(), name, FILE_READ_ATTRIBUTES | READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, &opened);
        const bool existed = NT_SUCCESS(status);
        if (existed) {
            look.reset(opened);
        } else if (status != StatusObjectNameNotFound) {
            return notEntered(errorOf(status));
        }

        Entry before;
        AccessList accessBefore;
        if (existed) {
            if (!describe(look.get(), &before))
                return failedWith(::GetLastError());
            if (isLink(look.get(), before)) {
                // The link stays and its target is written, as on POSIX: it
                // is looked at again from its own folder.
                if (hops == MaxLinks)
                    return failed(Problem::TooManyLinks);
                HANDLE followed = INVALID_HANDLE_VALUE;
                status = openIn(folder.get(), name, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                FILE_OPEN_FOR_BACKUP_INTENT, &followed);
                // A link to nothing: what it would make is not for us to say.
                if (!NT_SUCCESS(status))
                    return Failure::notRegular(shown, NotRegular::Other);
                const Handle end(followed);
                target = finalName(end.get(), &error);
                if (target.isEmpty())
                    return failedWith(error);
                continue;
            }
            if (before.attributes & FILE_ATTRIBUTE_DIRECTORY)
                return Failure::notRegular(shown, NotRegular::Folder);
            if (::GetFileType(look.get()) != FILE_TYPE_DISK)
                return Failure::notRegular(shown, NotRegular::Device);
            if (before.attributes & FILE_ATTRIBUTE_READONLY)
                return failed(Problem::ReadOnlyFile);
            // Replacing would part the file from its other names (hard
            // links), as on POSIX.
            if (before.names > 1)
                return failed(Problem::OtherNames);
            if (const DWORD read = accessBefore.read(look.get()))
                return failed(Problem::AccessNotKept, read);
            // Closed now: Windows replaces no file that is open.
            look.reset();
        }

        Temporary temporary(folder.get());
        if (const DWORD created = temporary.create(name))
            return failedWith(created);
        if (existed) {
            // Its own access list, where it had one the folder does not hand
            // down; where that cannot be set, nothing is replaced.
            AccessList made;
            if (const DWORD read = made.read(temporary.get()))
                return failed(Problem::AccessNotKept, read);
            if (!accessBefore.sameAs(made)) {
                if (const DWORD applied = accessBefore.applyTo(temporary.get()))
                    return failed(Problem::AccessNotKept, applied);
            }
        }
        if (const DWORD written = writeAll(temporary.get(), bytes))
            return failedWith(written);
        if (existed && (before.attributes & KeptAttributes)) {
            FILE_BASIC_INFO basic = {};
            basic.FileAttributes = before.attributes & KeptAttributes;
            if (!::SetFileInformationByHandle(temporary.get(), FileBasicInfo, &basic, sizeof basic))
                return failed(Problem::AttributesNotKept, ::GetLastError());
        }

        // The name must still be what was checked: the same file, or nothing.
        HANDLE again = INVALID_HANDLE_VALUE;
        status = openIn(folder.get(), name, FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, &again);
        const bool exists = NT_SUCCESS(status);
        if (!exists && status != StatusObjectNameNotFound)
            return failedWith(errorOf(status));
        if (exists) {
            const Handle now(again);
            Entry after;
            if (!describe(now.get(), &after))
                return failedWith(::GetLastError());
            if (!existed || !after.same(before))
                return failed(Problem::ChangedMeanwhile);
        } else if (existed) {
            return failed(Problem::ChangedMeanwhile);
        }
        // A new name is never put over something that appeared meanwhile.
        if (const DWORD renamed = temporary.renameTo(name, existed)) {
            if (!existed && (renamed == ERROR_ALREADY_EXISTS || renamed == ERROR_FILE_EXISTS))
                return failed(Problem::ChangedMeanwhile);
            // Another program holding the file open keeps Windows from
            // replacing it.
            if (existed && renamed == ERROR_ACCESS_DENIED)
                return failed(Problem::FileInUse, renamed);
            return failedWith(renamed);
        }
        return {};
    }
}
