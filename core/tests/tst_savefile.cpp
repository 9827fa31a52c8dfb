// The file writer on the real file system: on Linux owner, group and mode
// kept, a name swapped meanwhile and file systems that refuse; on Windows
// its attributes, names, devices, access lists and links.
#include "failure.h"
#include "savefile.h"

#include <QTest>

#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#endif

#ifdef Q_OS_LINUX
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

// Drives writeFileAtomically against real folders and afterwards checks, with Qt and the
// platform's own calls, what it left behind. It checks the bytes, the file's metadata, and that no
// other name appeared in the folder. On Linux the slots cover owner, group and mode through links,
// a second thread swapping the name between a file and a link to a FIFO, and tmpfs mounts that are
// full or read-only. On Windows they cover attributes, extended and long names, device names,
// held-open and read-only files, a file's own access list and symbolic links. Rows that need root,
// a second group, mounting, an own access list or symbolic links are skipped where the system
// allows none.
class SaveFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
#ifdef Q_OS_LINUX
    void writeFile_replacesKeepingOwnerGroupAndMode_data();
    void writeFile_replacesKeepingOwnerGroupAndMode();
    void writeFile_nameSwappedMeanwhile_neverWritesWhatItBecame();
    void writeFile_fileSystemRefuses_leavesTheOldFile_data();
    void writeFile_fileSystemRefuses_leavesTheOldFile();
#endif
#ifdef Q_OS_WIN
    void writeFile_windows_data();
    void writeFile_windows();
    void writeFile_keepsItsOwnAccessList();
    void writeFile_throughALink_replacesItsTarget();
#endif
};

#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)

// The writer's tests: files made and read back with Qt, which the writer
// itself does not use.
namespace {

// Writes with QFile, not with the code under test. It is true only if every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything in a folder, hidden names too: a temporary file left behind shows.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                  QDir::NoDotAndDotDot);
}

} // namespace

#endif

#ifdef Q_OS_LINUX

namespace {

QByteArray native(const QString &path)
{
    // The path in the file system's own encoding, for the POSIX calls.
    return QFile::encodeName(path);
}

// Whose a file is made to be before it is replaced.
enum class Owner { Us, SharedGroup, AnotherUser };

// Nobody's ids: another user on any machine.
constexpr uid_t Nobody = 65534;

} // namespace

void SaveFileTest::writeFile_replacesKeepingOwnerGroupAndMode_data()
{
    QTest::addColumn<bool>("throughLink"); // "link.png" -> "sub/real.png"
    QTest::addColumn<bool>("existing");
    // The mode set on an existing file. For a new file it is unused, and the umask decides.
    QTest::addColumn<int>("mode");
    QTest::addColumn<Owner>("owner");
    QTest::newRow("new file") << false << false << 0 << Owner::Us;
    QTest::newRow("regular file") << false << true << 0644 << Owner::Us;
    QTest::newRow("read-only file stays read-only") << false << true << 0444 << Owner::Us;
    QTest::newRow("group-shared file keeps its group")
        << false << true << 0660 << Owner::SharedGroup;
    QTest::newRow("another user's private file stays theirs")
        << false << true << 0600 << Owner::AnotherUser;
    QTest::newRow("through a link: the target is replaced") << true << true << 0640 << Owner::Us;
    QTest::newRow("through a link to a missing file: the target is made")
        << true << false << 0 << Owner::Us;
}

void SaveFileTest::writeFile_replacesKeepingOwnerGroupAndMode()
{
    QFETCH(bool, throughLink);
    QFETCH(bool, existing);
    QFETCH(int, mode);
    QFETCH(Owner, owner);
    // The expected owner and group start as this process's own and change by the row.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (owner == Owner::AnotherUser) {
        // Only root can give a file to another user, so the row skips otherwise; both ids then
        // become Nobody.
        if (uid != 0)
            QSKIP("only root makes a file another user's");
        uid = gid = Nobody;
    } else if (owner == Owner::SharedGroup) {
        // Looks for any supplementary group other than the effective one. Root, which may chown to
        // any group, uses Nobody instead.
        gid_t groups[64];
        // getgroups returns -1 on failure, which qMax turns into an empty list.
        const int count = ::getgroups(64, groups);
        if (uid == 0)
            gid = Nobody;
        else if (const auto other = std::find_if(groups, groups + qMax(count, 0),
                                                 [](gid_t g) { return g != ::getegid(); });
                 other != groups + qMax(count, 0))
            gid = *other;
        else
            QSKIP("no second group to share a file with");
    }
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t umask = ::umask(0);
    ::umask(umask);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString target = dir.filePath(QStringLiteral("sub/real.png"));
    const QString path = throughLink ? dir.filePath(QStringLiteral("link.png")) : target;
    // The link's target is relative to the folder the link is in.
    if (throughLink)
        QCOMPARE(::symlink("sub/real.png", native(path).constData()), 0);
    if (existing) {
        QVERIFY(writeFile(target, "an older file"));
        // Owner, group and mode are set on the target, not on the link.
        QCOMPARE(::chown(native(target).constData(), uid, gid), 0);
        QCOMPARE(::chmod(native(target).constData(), mode_t(mode)), 0);
    }
    // The listing is taken after setup, so only names the writer adds would show.
    const QStringList before = entries(dir.path());

    const QByteArray bytes(3000, 'q');
    const Failure failure = writeFileAtomically(path, bytes);
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(target), bytes);
    struct stat written = {};
    // lstat is used on the target, so a link left where the file should be would fail S_ISREG.
    QCOMPARE(::lstat(native(target).constData(), &written), 0);
    QVERIFY(S_ISREG(written.st_mode));
    // An existing file keeps its exact mode, 0444 included. A new file gets 0666 masked by the
    // umask, for example 0644 under 022.
    QCOMPARE(written.st_mode & 07777, existing ? mode_t(mode) : 0666 & ~umask);
    QCOMPARE(written.st_uid, uid);
    QCOMPARE(written.st_gid, gid);
    // A link must still point at the same target rather than be replaced by a file.
    if (throughLink)
        QCOMPARE(QFile::symLinkTarget(path), target);
    // Nothing else in either folder: no temporary file left.
    QCOMPARE(entries(dir.path()), before);
    // sub holds only the target, so no temporary file was left beside it either.
    QCOMPARE(entries(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("real.png")});
}

void SaveFileTest::writeFile_nameSwappedMeanwhile_neverWritesWhatItBecame()
{
    // Someone who can write to the folder keeps turning the name into a link
    // to a FIFO and back into a file, each by an atomic rename. Whatever the
    // writer saw, the FIFO is never opened: a reader held open here would
    // see its bytes, and its entry must stay the same FIFO.
    QTemporaryDir dir;
    // The FIFO that the swapped-in link points at through the relative name "fifo".
    const QByteArray fifo = native(dir.filePath(QStringLiteral("fifo")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // O_NONBLOCK makes the open return at once although no writer exists. While this reader is
    // held, a writer's open would succeed, so any bytes written would become readable here.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    // The FIFO's inode, used later to prove that its entry was not replaced.
    struct stat fifoBefore = {};
    QCOMPARE(::lstat(fifo.constData(), &fifoBefore), 0);
    const QString path = dir.filePath(QStringLiteral("code.png"));
    const QByteArray name = native(path);
    // Each state is built under a side name and renamed over code.png, so the name always exists
    // as one of the two.
    const QByteArray swapFile = native(dir.filePath(QStringLiteral("swap-file")));
    const QByteArray swapLink = native(dir.filePath(QStringLiteral("swap-link")));

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Each state held for up to 2 ms, so that the writer meets both and
    // sometimes finishes between two swaps.
    std::thread swapper([&] {
        // A fixed seed makes the holds repeat from run to run.
        std::minstd_rand random(20240229);
        // Holds from 0 to 2000 microseconds.
        std::uniform_int_distribution<int> hold(0, 2000);
        while (!stop) {
            const int fd = ::open(swapFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)!::write(fd, "regular", 7);
                ::close(fd);
                ::rename(swapFile.constData(), name.constData());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(hold(random)));
            // symlink fails if swap-link already exists; the name then stays a file for that
            // round.
            if (::symlink("fifo", swapLink.constData()) == 0)
                ::rename(swapLink.constData(), name.constData());
            std::this_thread::sleep_for(std::chrono::microseconds(hold(random)));
            // Counts full rounds of a file followed by a link.
            ++swaps;
        }
    });
    // Stops and joins the thread if a check returns early. It is dismissed after the normal join
    // below.
    auto joinSwapper = qScopeGuard([&] {
        stop = true;
        swapper.join();
    });

    // Waits for a first full round, so the name exists before the first write.
    while (swaps == 0)
        std::this_thread::yield();
    const QByteArray bytes(2000, 'q');
    int written = 0;
    int refused = 0;
    int changed = 0;
    QStringList unexpected;
    QElapsedTimer timer;
    timer.start();
    // At least 300 tries across 200 swaps, and on until both ways were
    // taken, within a bound: a busy machine may hold the swapper back.
    for (int i = 0;
         (i < 300 || swaps < 200 || written == 0 || refused == 0) && timer.elapsed() < 20000; ++i) {
        // Three outcomes are allowed: written, refused because the name is a pipe, or refused
        // because the name changed between the writer's steps. The text of any other failure is
        // collected.
        const Failure failure = writeFileAtomically(path, bytes);
        if (!failure.isFailure())
            ++written;
        else if (failure.kind == Failure::Kind::FileNotRegular &&
                 Failure::NotRegular(failure.count) == Failure::NotRegular::Pipe)
            ++refused;
        else if (failure.kind == Failure::Kind::FileWrite &&
                 Failure::FileProblem(failure.count) == Failure::FileProblem::ChangedMeanwhile)
            ++changed;
        else
            unexpected << ::failureText(failure);
    }
    // The swapper stops before the checks so that the name stays put. The guard is dismissed
    // because the thread is already joined.
    stop = true;
    swapper.join();
    joinSwapper.dismiss();

    QCOMPARE(unexpected, QStringList());
    // Both ways were taken, or the race was not run.
    QVERIFY2(written > 0 && refused > 0,
             qPrintable(QStringLiteral("%1 written, %2 refused, %3 changed meanwhile, %4 swaps")
                            .arg(written)
                            .arg(refused)
                            .arg(changed)
                            .arg(swaps.load())));
    char byte = 0;
    // The nonblocking read returns 0 or -1 only if nothing was ever written into the FIFO.
    QVERIFY(::read(reader, &byte, 1) <= 0);
    struct stat fifoAfter = {};
    QCOMPARE(::lstat(fifo.constData(), &fifoAfter), 0);
    QVERIFY(S_ISFIFO(fifoAfter.st_mode));
    // The same inode shows the FIFO entry was neither removed nor replaced.
    QCOMPARE(fifoAfter.st_ino, fifoBefore.st_ino);
    // Only code.png and fifo remain: the side names were renamed away, and the writer left no
    // temporary file.
    QCOMPARE(entries(dir.path()),
             (QStringList{QStringLiteral("code.png"), QStringLiteral("fifo")}));
}

void SaveFileTest::writeFile_fileSystemRefuses_leavesTheOldFile_data()
{
    QTest::addColumn<bool>("readOnly"); // or full
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << false << QStringLiteral("нет места на диске");
    QTest::newRow("read-only file system")
        << true << QStringLiteral("файловая система только для чтения");
}

void SaveFileTest::writeFile_fileSystemRefuses_leavesTheOldFile()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, reason);
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    QTemporaryDir dir;
    const QByteArray mountPoint = native(dir.path());
    // A 64 KiB tmpfs over the temporary folder. A container may forbid mounting even to root, so a
    // failed mount skips the row.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=64k,mode=0755") != 0)
        QSKIP("mounting is not permitted here");
    // Declared after dir, so the unmount runs first and the folder is removed afterwards.
    // MNT_DETACH unmounts even if something inside is still open.
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    const QString path = dir.filePath(QStringLiteral("code.png"));
    // The old file is written inside the mount before the mount is made to refuse.
    QVERIFY(writeFile(path, "an older file"));
    if (readOnly) {
        // A read-only remount keeps the old file readable for the later check.
        QCOMPARE(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    } else {
        QFile filler(dir.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // Writes 4 KiB blocks until a write or a flush fails. Whatever room is left is far less
        // than the 100000 bytes written next.
        while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
        }
    }
    const QStringList before = entries(dir.path());

    // 100000 bytes, more than the whole 64 KiB file system.
    const Failure failure = writeFileAtomically(path, QByteArray(100000, 'q'));
    QCOMPARE(::failureText(failure),
             QStringLiteral("Не удалось записать файл: ") + path + QStringLiteral(": ") + reason);
    // The old bytes stay, and no temporary file is left in the folder.
    QCOMPARE(readAll(path), QByteArray("an older file"));
    QCOMPARE(entries(dir.path()), before);
}

#endif

#ifdef Q_OS_WIN

namespace {

const wchar_t *wide(const QString &text)
{
    // QString's UTF-16 has the layout of wchar_t on Windows. The pointer lasts only as long as the
    // string passed, so a temporary such as toNativeSeparators' result is good until the end of
    // the full expression.
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// What stands at the name before the write.
enum class Before { Nothing, File, HiddenSystem, ReadOnly, HeldOpen, Folder };
// How the name is written.
enum class Form { Plain, Extended, ExtendedSlashes, Deep };

// The DACL of a file as SDDL, protection flag included.
QString accessListOf(const QString &path)
{
    // Reads the DACL only. It returns "(unreadable)" when the DACL cannot be read and an empty
    // string when it cannot be turned into SDDL.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(wide(QDir::toNativeSeparators(path)), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return QStringLiteral("(unreadable)");
    wchar_t *text = nullptr;
    QString sddl;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return sddl;
}

} // namespace

// Lets QTest columns hold these two enums.
Q_DECLARE_METATYPE(Before)
Q_DECLARE_METATYPE(Form)

void SaveFileTest::writeFile_windows_data()
{
    using Kind = Failure::Kind;
    using Problem = Failure::FileProblem;
    using NotRegular = Failure::NotRegular;
    QTest::addColumn<QString>("name");
    QTest::addColumn<Form>("form");
    QTest::addColumn<Before>("before");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("why"); // a FileProblem or a NotRegular
    QTest::addColumn<QString>("words");

    const QString png = QStringLiteral("code.png");
    QTest::newRow("a new name") << png << Form::Plain << Before::Nothing << Kind::None << 0
                                << QString();
    QTest::newRow("a file replaced")
        << png << Form::Plain << Before::File << Kind::None << 0 << QString();
    QTest::newRow("hidden and system kept")
        << png << Form::Plain << Before::HiddenSystem << Kind::None << 0 << QString();
    QTest::newRow("\\\\?\\ names a long path, not a stream")
        << png << Form::Extended << Before::File << Kind::None << 0 << QString();
    QTest::newRow("//?/ too") << png << Form::ExtendedSlashes << Before::Nothing << Kind::None << 0
                              << QString();
    QTest::newRow("past 260 characters")
        << png << Form::Deep << Before::Nothing << Kind::None << 0 << QString();

    // A read-only file is refused and left as it was, not cleared and overwritten.
    QTest::newRow("read-only file left")
        << png << Form::Plain << Before::ReadOnly << Kind::FileWrite << int(Problem::ReadOnlyFile)
        << QStringLiteral("файл помечен «только для чтения»; он оставлен как был");
    QTest::newRow("file held open by another program")
        << png << Form::Plain << Before::HeldOpen << Kind::FileWrite << int(Problem::FileInUse)
        << QStringLiteral("файл открыт в другой программе");
    QTest::newRow("a folder") << png << Form::Plain << Before::Folder << Kind::FileNotRegular
                              << int(NotRegular::Folder) << QStringLiteral("там папка");
    // A colon after the file name would name an alternate data stream of code.png, which is
    // refused.
    QTest::newRow("a data stream")
        << QStringLiteral("code.png:hidden") << Form::Plain << Before::Nothing << Kind::FileWrite
        << int(Problem::StreamName) << QStringLiteral("поток данных");
    // The missing folder appears in the text with backslashes; the check below forbids any '/' in
    // the message.
    QTest::newRow("no such folder, said with backslashes")
        << QStringLiteral("missing/code.png") << Form::Plain << Before::Nothing << Kind::FileWrite
        << int(Problem::FolderMissing) << QStringLiteral("missing\\code.png: такой папки нет");

    // Devices, in every folder and in every spelling Windows reads as one.
    for (const char16_t *device :
         {u"NUL", u"nul.png", u"COM1.png", u"com\u00B9.png", u"LPT\u00B2", u"lpt\u00B3.txt",
          u"COM0", u"con .png", u"CONOUT$", u"aux.tar.gz"}) {
        const QString name = QString::fromUtf16(device);
        QTest::addRow("device %s", qPrintable(name))
            << name << Form::Plain << Before::Nothing << Kind::FileNotRegular
            << int(NotRegular::Device) << QStringLiteral("файл устройства");
        QTest::addRow("device %s, \\\\?\\ form", qPrintable(name))
            << name << Form::Extended << Before::Nothing << Kind::FileNotRegular
            << int(NotRegular::Device) << QStringLiteral("файл устройства");
    }
}

void SaveFileTest::writeFile_windows()
{
    QFETCH(QString, name);
    QFETCH(Form, form);
    QFETCH(Before, before);
    QFETCH(Failure::Kind, kind);
    QFETCH(int, why);
    QFETCH(QString, words);

    QTemporaryDir dir;
    QString folder = dir.path();
    if (form == Form::Deep) {
        // Each level 50 characters: six of them pass MAX_PATH.
        for (int level = 0; level < 6; ++level)
            folder += QLatin1Char('/') + QString(50, QLatin1Char('a' + level));
        // Creates the six nested folders, making a path longer than MAX_PATH.
        QVERIFY(QDir().mkpath(folder));
    }
    const QString path = folder + QLatin1Char('/') + name;
    QString given = path;
    // The writer gets the name as given, while the checks use path in the ordinary form to look at
    // the same file.
    if (form == Form::Extended)
        given = QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(path);
    else if (form == Form::ExtendedSlashes)
        given = QStringLiteral("//?/") + path;

    const QByteArray old("an older file");
    HANDLE held = INVALID_HANDLE_VALUE;
    // Declared after dir, so it runs before the folder is removed. It closes a held handle and
    // clears read-only, hidden and system attributes first.
    const auto cleanUp = qScopeGuard([&] {
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(held);
        ::SetFileAttributesW(wide(QDir::toNativeSeparators(path)), FILE_ATTRIBUTE_NORMAL);
    });
    switch (before) {
    case Before::Nothing:
        break;
    case Before::Folder:
        QVERIFY(QDir().mkdir(path));
        break;
    case Before::File:
    case Before::HiddenSystem:
    case Before::ReadOnly:
    case Before::HeldOpen:
        QVERIFY(writeFile(path, old));
        break;
    }
    const QString nativePath = QDir::toNativeSeparators(path);
    if (before == Before::HiddenSystem)
        QVERIFY(
            ::SetFileAttributesW(wide(nativePath), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    if (before == Before::ReadOnly)
        QVERIFY(::SetFileAttributesW(wide(nativePath), FILE_ATTRIBUTE_READONLY));
    if (before == Before::HeldOpen) {
        // Share mode 0 makes every other open of the file fail while this handle is held.
        held = ::CreateFileW(wide(nativePath), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
    }
    const QStringList entriesBefore = entries(folder);

    const QByteArray bytes(5000, 'q');
    const Failure failure = writeFileAtomically(given, bytes);
    // The kind is checked first, with the writer's text as the message.
    QVERIFY2(failure.kind == kind, qPrintable(::failureText(failure)));
    if (kind == Failure::Kind::None) {
        QCOMPARE(readAll(path), bytes);
        // On success the folder holds its earlier names plus the new one. Both lists are sorted
        // without case, as Windows compares names.
        QStringList expected = entriesBefore;
        if (!expected.contains(name))
            expected.append(name);
        expected.sort(Qt::CaseInsensitive);
        QStringList now = entries(folder);
        now.sort(Qt::CaseInsensitive);
        QCOMPARE(now, expected);
        // The hidden and system attributes must be carried over to the new file.
        if (before == Before::HiddenSystem) {
            const DWORD attributes = ::GetFileAttributesW(wide(nativePath));
            QCOMPARE(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                     DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        }
        return;
    }
    // count holds the FileProblem or NotRegular reason of the failure.
    QCOMPARE(int(failure.count), why);
    const QString text = ::failureText(failure);
    QVERIFY2(text.startsWith(QStringLiteral("Не удалось записать файл: ")), qPrintable(text));
    QVERIFY2(text.contains(words), qPrintable(text));
    // The path in the message uses backslashes only, even when it was given with slashes.
    QVERIFY2(!text.contains(QLatin1Char('/')), qPrintable(text));
    // Nothing made, nothing changed.
    QCOMPARE(entries(folder), entriesBefore);
    // When a row began with a file, that file's bytes must stay. A held handle is closed first,
    // because no other open can read the file while it is held.
    if (before != Before::Nothing && before != Before::Folder) {
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
        QCOMPARE(readAll(path), old);
    }
}

void SaveFileTest::writeFile_keepsItsOwnAccessList()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shared.png"));
    QVERIFY(writeFile(path, "an older file"));
    // Its own list, not the folder's: everyone may read, the owner all.
    PSECURITY_DESCRIPTOR wanted = nullptr;
    QVERIFY(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;;FA;;;OW)(A;;FR;;;WD)", SDDL_REVISION_1, &wanted, nullptr));
    const auto freeWanted = qScopeGuard([wanted] { ::LocalFree(wanted); });
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // Takes the ACL out of the descriptor so that it can be set on its own.
    QVERIFY(::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
    // PROTECTED_DACL_SECURITY_INFORMATION keeps the folder's inheritable entries from being merged
    // into the file's list.
    const DWORD set = ::SetNamedSecurityInfoW(
        const_cast<wchar_t *>(wide(QDir::toNativeSeparators(path))), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
        nullptr);
    // The list as the system stores it, for comparison after the write.
    const QString listBefore = accessListOf(path);
    // Wine takes the list and keeps none.
    if (set != ERROR_SUCCESS || !listBefore.startsWith(QStringLiteral("D:P")))
        QSKIP("this system keeps no access list of a file's own");

    const Failure failure = writeFileAtomically(path, QByteArray(100, 'q'));
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(path), QByteArray(100, 'q'));
    // The replaced file must carry the same protected list, not one inherited from the folder.
    QCOMPARE(accessListOf(path), listBefore);
}

void SaveFileTest::writeFile_throughALink_replacesItsTarget()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString target = dir.filePath(QStringLiteral("sub/real.png"));
    const QString link = dir.filePath(QStringLiteral("link.png"));
    QVERIFY(writeFile(target, "an older file"));
    // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE lets a link be made without administrator
    // rights where Windows permits it.
    if (!::CreateSymbolicLinkW(wide(QDir::toNativeSeparators(link)),
                               wide(QDir::toNativeSeparators(target)),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !QFileInfo(link).isSymLink()) // Wine says yes and makes none
        QSKIP("no symbolic link could be made here");

    const Failure failure = writeFileAtomically(link, QByteArray(100, 'q'));
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(target), QByteArray(100, 'q'));
    // The link must stay a link rather than become a file.
    QVERIFY(QFileInfo(link).isSymLink());
    // There is no temporary file beside the link or beside the target.
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("link.png"), QStringLiteral("sub")}));
    QCOMPARE(entries(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("real.png")});
}

#endif

QTEST_GUILESS_MAIN(SaveFileTest)
#include "tst_savefile.moc"
