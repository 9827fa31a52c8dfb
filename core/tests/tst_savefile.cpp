// The file writer on the real file system: on Linux owner, group and mode
// kept, a name swapped meanwhile, file systems that refuse, links planted in
// shared folders, access lists, user attributes and hard links; on Windows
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
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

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
    void writeFile_plantedLink_isNeverFollowed_data();
    void writeFile_plantedLink_isNeverFollowed();
    void writeFile_keepsAccessListAndUserAttributes_data();
    void writeFile_keepsAccessListAndUserAttributes();
    void writeFile_whatCannotBeKept_leavesTheFile_data();
    void writeFile_whatCannotBeKept_leavesTheFile();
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

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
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
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (owner == Owner::AnotherUser) {
        if (uid != 0)
            QSKIP("only root makes a file another user's");
        uid = gid = Nobody;
    } else if (owner == Owner::SharedGroup) {
        gid_t groups[64];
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
    const mode_t umask = ::umask(0);
    ::umask(umask);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString target = dir.filePath(QStringLiteral("sub/real.png"));
    const QString path = throughLink ? dir.filePath(QStringLiteral("link.png")) : target;
    if (throughLink)
        QCOMPARE(::symlink("sub/real.png", native(path).constData()), 0);
    if (existing) {
        QVERIFY(writeFile(target, "an older file"));
        QCOMPARE(::chown(native(target).constData(), uid, gid), 0);
        QCOMPARE(::chmod(native(target).constData(), mode_t(mode)), 0);
    }
    const QStringList before = entries(dir.path());

    const QByteArray bytes(3000, 'q');
    const Failure failure = writeFileAtomically(path, bytes);
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(target), bytes);
    struct stat written = {};
    QCOMPARE(::lstat(native(target).constData(), &written), 0);
    QVERIFY(S_ISREG(written.st_mode));
    QCOMPARE(written.st_mode & 07777, existing ? mode_t(mode) : 0666 & ~umask);
    QCOMPARE(written.st_uid, uid);
    QCOMPARE(written.st_gid, gid);
    if (throughLink)
        QCOMPARE(QFile::symLinkTarget(path), target);
    // Nothing else in either folder: no temporary file left.
    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(entries(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("real.png")});
}

void SaveFileTest::writeFile_nameSwappedMeanwhile_neverWritesWhatItBecame()
{
    // Someone who can write to the folder keeps turning the name into a link
    // to a FIFO and back into a file, each by an atomic rename. Whatever the
    // writer saw, the FIFO is never opened: a reader held open here would
    // see its bytes, and its entry must stay the same FIFO.
    QTemporaryDir dir;
    const QByteArray fifo = native(dir.filePath(QStringLiteral("fifo")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([reader] { ::close(reader); });
    struct stat fifoBefore = {};
    QCOMPARE(::lstat(fifo.constData(), &fifoBefore), 0);
    const QString path = dir.filePath(QStringLiteral("code.png"));
    const QByteArray name = native(path);
    const QByteArray swapFile = native(dir.filePath(QStringLiteral("swap-file")));
    const QByteArray swapLink = native(dir.filePath(QStringLiteral("swap-link")));

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Each state held for up to 2 ms, so that the writer meets both and
    // sometimes finishes between two swaps.
    std::thread swapper([&] {
        std::minstd_rand random(20240229);
        std::uniform_int_distribution<int> hold(0, 2000);
        while (!stop) {
            const int fd = ::open(swapFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)!::write(fd, "regular", 7);
                ::close(fd);
                ::rename(swapFile.constData(), name.constData());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(hold(random)));
            if (::symlink("fifo", swapLink.constData()) == 0)
                ::rename(swapLink.constData(), name.constData());
            std::this_thread::sleep_for(std::chrono::microseconds(hold(random)));
            ++swaps;
        }
    });
    auto joinSwapper = qScopeGuard([&] {
        stop = true;
        swapper.join();
    });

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
    QVERIFY(::read(reader, &byte, 1) <= 0);
    struct stat fifoAfter = {};
    QCOMPARE(::lstat(fifo.constData(), &fifoAfter), 0);
    QVERIFY(S_ISFIFO(fifoAfter.st_mode));
    QCOMPARE(fifoAfter.st_ino, fifoBefore.st_ino);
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
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=64k,mode=0755") != 0)
        QSKIP("mounting is not permitted here");
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    const QString path = dir.filePath(QStringLiteral("code.png"));
    QVERIFY(writeFile(path, "an older file"));
    if (readOnly) {
        QCOMPARE(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                 0);
    } else {
        QFile filler(dir.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
        }
    }
    const QStringList before = entries(dir.path());

    const Failure failure = writeFileAtomically(path, QByteArray(100000, 'q'));
    QCOMPARE(::failureText(failure),
             QStringLiteral("Не удалось записать файл: ") + path + QStringLiteral(": ") + reason);
    QCOMPARE(readAll(path), QByteArray("an older file"));
    QCOMPARE(entries(dir.path()), before);
}

namespace {

// Where a link is planted, and whose it and its folder are.
enum class Way {
    ToAFile,   // shared/qr.png -> private/secret.png
    Dangling,  // shared/qr.png -> private/new.png, not there yet
    ToAFolder, // shared/d -> private, written as shared/d/new.png
    SecondHop, // mine.png, ours, -> shared/qr.png -> private/secret.png
};

} // namespace

Q_DECLARE_METATYPE(Way)

void SaveFileTest::writeFile_plantedLink_isNeverFollowed_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<int>("folderMode"); // of the folder the link lies in
    QTest::addColumn<bool>("folderIsNobodys");
    QTest::addColumn<bool>("linkIsNobodys");
    QTest::addColumn<bool>("followed");
    // The kernel's rule: in a sticky folder anyone may write to, a link is
    // followed only when it is the user's own or the folder owner's.
    QTest::newRow("another user's link to root's file, in a sticky shared folder")
        << Way::ToAFile << 01777 << false << true << false;
    QTest::newRow("another user's dangling link: no file made where it points")
        << Way::Dangling << 01777 << false << true << false;
    QTest::newRow("another user's link to a folder, on the way")
        << Way::ToAFolder << 01777 << false << true << false;
    QTest::newRow("our link to another user's planted link")
        << Way::SecondHop << 01777 << false << true << false;
    QTest::newRow("our own link there") << Way::ToAFile << 01777 << false << false << true;
    QTest::newRow("our own dangling link there")
        << Way::Dangling << 01777 << false << false << true;
    QTest::newRow("the folder owner's link") << Way::ToAFile << 01777 << true << true << true;
    QTest::newRow("a shared folder without the sticky bit")
        << Way::ToAFile << 0777 << false << true << true;
    QTest::newRow("a sticky folder only its owner writes to")
        << Way::ToAFolder << 01755 << false << true << true;
}

// Root, running the writer with a path through a sticky shared folder
// (/tmp's kind), where another user planted a link to a root-only place.
void SaveFileTest::writeFile_plantedLink_isNeverFollowed()
{
    QFETCH(Way, way);
    QFETCH(int, folderMode);
    QFETCH(bool, folderIsNobodys);
    QFETCH(bool, linkIsNobodys);
    QFETCH(bool, followed);
    if (::geteuid() != 0)
        QSKIP("only root makes a link another user's");
    QTemporaryDir dir;
    const QDir top(dir.path());
    QVERIFY(top.mkdir(QStringLiteral("shared")) && top.mkdir(QStringLiteral("private")));
    const QString shared = dir.filePath(QStringLiteral("shared"));
    const QString secret = dir.filePath(QStringLiteral("private/secret.png"));
    QVERIFY(writeFile(secret, "root's own file"));
    QCOMPARE(::chmod(native(dir.filePath(QStringLiteral("private"))).constData(), 0700), 0);
    QCOMPARE(::chmod(native(shared).constData(), mode_t(folderMode)), 0);
    if (folderIsNobodys)
        QCOMPARE(::chown(native(shared).constData(), Nobody, Nobody), 0);

    const QString linkName = way == Way::ToAFolder ? QStringLiteral("d") : QStringLiteral("qr.png");
    const QString link = shared + QLatin1Char('/') + linkName;
    const QString pointsTo = way == Way::ToAFolder ? dir.filePath(QStringLiteral("private"))
                             : way == Way::Dangling
                                 ? dir.filePath(QStringLiteral("private/new.png"))
                                 : secret;
    QCOMPARE(::symlink(native(pointsTo).constData(), native(link).constData()), 0);
    if (linkIsNobodys)
        QCOMPARE(::lchown(native(link).constData(), Nobody, Nobody), 0);
    QString path = link;
    if (way == Way::ToAFolder)
        path = link + QStringLiteral("/new.png");
    if (way == Way::SecondHop) {
        path = dir.filePath(QStringLiteral("mine.png"));
        QCOMPARE(::symlink("shared/qr.png", native(path).constData()), 0);
    }
    const QString written = way == Way::ToAFile || way == Way::SecondHop
                                ? secret
                                : dir.filePath(QStringLiteral("private/new.png"));
    const QStringList before = entries(dir.filePath(QStringLiteral("private")));

    const Failure failure = writeFileAtomically(path, "a picture");
    if (followed) {
        QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
        QCOMPARE(readAll(written), QByteArray("a picture"));
        QVERIFY(QFileInfo(link).isSymLink());
        return;
    }
    // The link the path itself is, or the one met on the way, named.
    const QString named = path == link ? QStringLiteral("это ") : QStringLiteral("в пути ");
    QCOMPARE(::failureText(failure),
             QStringLiteral("Не удалось записать файл: ") + path + QStringLiteral(": ") + named +
                 QStringLiteral("символическая ссылка другого пользователя в общей папке (с "
                                "битом sticky, как /tmp)") +
                 (path == link ? QString() : QStringLiteral(": ") + link) +
                 QStringLiteral("; по таким ссылкам программа не переходит, ничего не записано"));
    QCOMPARE(entries(dir.filePath(QStringLiteral("private"))), before);
    QCOMPARE(readAll(secret), QByteArray("root's own file"));
    QCOMPARE(entries(shared), QStringList{linkName});
}

namespace {

// A POSIX access list as the kernel stores it in system.posix_acl_access:
// a version, then (tag, permissions, id) for each entry, in tag order.
QByteArray accessList(const QList<std::array<quint32, 3>> &entries)
{
    QByteArray list;
    const auto put = [&list](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            list += char((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto &[tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return list;
}

constexpr quint32 UserObject = 0x01, User = 0x02, GroupObject = 0x04, Mask = 0x10, Other = 0x20;
constexpr quint32 Anyone = 0xFFFFFFFF;

// rw- for the owner, r-- for nobody, r-- for the group, nothing for others.
const QByteArray NobodyMayRead = accessList({{UserObject, 6, Anyone},
                                             {User, 4, Nobody},
                                             {GroupObject, 4, Anyone},
                                             {Mask, 4, Anyone},
                                             {Other, 0, Anyone}});

// The kept attributes of a file, names with values, sorted: the access list
// and the user's own.
QStringList keptAttributes(const QString &path)
{
    char names[4096];
    const ssize_t size = ::listxattr(native(path).constData(), names, sizeof names);
    QStringList kept;
    for (const QByteArray &name : QByteArray(names, qMax<ssize_t>(size, 0)).split('\0')) {
        if (name != "system.posix_acl_access" && !name.startsWith("user."))
            continue;
        char value[4096];
        const ssize_t length =
            ::getxattr(native(path).constData(), name.constData(), value, sizeof value);
        kept << QString::fromLatin1(name + '=' +
                                    QByteArray(value, qMax<ssize_t>(length, 0)).toHex());
    }
    kept.sort();
    return kept;
}

// What a file system is for a row.
enum class Mount { None, Tmpfs, Ramfs };

} // namespace

Q_DECLARE_METATYPE(Mount)

void SaveFileTest::writeFile_keepsAccessListAndUserAttributes_data()
{
    QTest::addColumn<Mount>("mount");
    QTest::addColumn<QByteArray>("list");    // the old file's access list, if any
    QTest::addColumn<QByteArray>("user");    // a value for user.xdg.origin.url, if any
    QTest::addColumn<bool>("folderDefault"); // the folder hands a default list down
    const QByteArray origin("https://example.com/\xd1\x8f\x00\xff", 24);
    QTest::newRow("access list") << Mount::None << NobodyMayRead << QByteArray() << false;
    QTest::newRow("user attribute, bytes as they are")
        << Mount::None << QByteArray() << origin << false;
    QTest::newRow("both, in a folder with a default list of its own")
        << Mount::None << NobodyMayRead << origin << true;
    QTest::newRow("no list of its own: the folder's default is not taken on")
        << Mount::None << QByteArray() << QByteArray() << true;
    QTest::newRow("both, on tmpfs") << Mount::Tmpfs << NobodyMayRead << origin << false;
    QTest::newRow("a file system without extended attributes (ramfs)")
        << Mount::Ramfs << QByteArray() << QByteArray() << false;
}

void SaveFileTest::writeFile_keepsAccessListAndUserAttributes()
{
    QFETCH(Mount, mount);
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, user);
    QFETCH(bool, folderDefault);
    QTemporaryDir dir;
    const QByteArray folder = native(dir.path());
    if (mount != Mount::None) {
        if (::geteuid() != 0)
            QSKIP("mounting a file system needs root");
        const char *type = mount == Mount::Tmpfs ? "tmpfs" : "ramfs";
        if (::mount(type, folder.constData(), type, MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            QSKIP("mounting is not permitted here");
    }
    const auto unmount = qScopeGuard([&] {
        if (mount != Mount::None)
            ::umount2(folder.constData(), MNT_DETACH);
    });
    const QString path = dir.filePath(QStringLiteral("code.png"));
    QVERIFY(writeFile(path, "an older file"));
    QCOMPARE(::chmod(native(path).constData(), 0640), 0);
    if (!list.isEmpty() && ::setxattr(native(path).constData(), "system.posix_acl_access",
                                      list.constData(), size_t(list.size()), 0) != 0)
        QSKIP("this file system keeps no access list");
    if (!user.isEmpty() && ::setxattr(native(path).constData(), "user.xdg.origin.url",
                                      user.constData(), size_t(user.size()), 0) != 0)
        QSKIP("this file system keeps no user attributes (tmpfs before Linux 6.6)");
    if (folderDefault) {
        const QByteArray inherited = accessList({{UserObject, 7, Anyone},
                                                 {User, 7, Nobody},
                                                 {GroupObject, 5, Anyone},
                                                 {Mask, 7, Anyone},
                                                 {Other, 5, Anyone}});
        QCOMPARE(::setxattr(folder.constData(), "system.posix_acl_default", inherited.constData(),
                            size_t(inherited.size()), 0),
                 0);
    }
    const QStringList kept = keptAttributes(path);
    QCOMPARE(kept.size(), int(!list.isEmpty()) + int(!user.isEmpty()));
    struct stat before = {};
    QCOMPARE(::stat(native(path).constData(), &before), 0);

    const Failure failure = writeFileAtomically(path, QByteArray(3000, 'q'));
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(path), QByteArray(3000, 'q'));
    QCOMPARE(keptAttributes(path), kept);
    struct stat after = {};
    QCOMPARE(::stat(native(path).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("code.png")});
}

namespace {

// Why a file is to be left as it was.
enum class Keep { OtherName, LinkedName, UnreadableAttribute, NoProc };

// The writer's words in a child with /proc taken out of its view (its own
// mount namespace), or why the child could not be set up.
QString withoutProc(const QString &path, const QByteArray &bytes)
{
    int answer[2];
    if (::pipe(answer) != 0)
        return QStringLiteral("<no pipe>");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        QByteArray said = "<no namespace of its own>";
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::umount2("/proc", MNT_DETACH) == 0)
            said = ::failureText(writeFileAtomically(path, bytes)).toUtf8();
        (void)!::write(answer[1], said.constData(), size_t(said.size()));
        ::_exit(0);
    }
    ::close(answer[1]);
    QByteArray said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, got);
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    return QString::fromUtf8(said);
}

} // namespace

Q_DECLARE_METATYPE(Keep)

void SaveFileTest::writeFile_whatCannotBeKept_leavesTheFile_data()
{
    QTest::addColumn<Keep>("keep");
    QTest::addColumn<QString>("reason");
    const QString otherNames = QStringLiteral("у файла есть другие имена (жёсткие ссылки), и "
                                              "замена отделила бы его от них; файл оставлен как "
                                              "был");
    QTest::newRow("a file with another name (a hard link)") << Keep::OtherName << otherNames;
    QTest::newRow("such a file behind a symbolic link") << Keep::LinkedName << otherNames;
    // The owner of a write-only file may not read its user attributes.
    QTest::newRow("no /proc to read the attributes through")
        << Keep::NoProc
        << QStringLiteral("нельзя сохранить расширенные атрибуты файла (не смонтирована /proc, "
                          "через которую они читаются); файл оставлен как был");
    QTest::newRow("a user attribute we may not read")
        << Keep::UnreadableAttribute
        << QStringLiteral("нельзя сохранить расширенные атрибуты файла (user.comment: нет прав); "
                          "файл оставлен как был");
}

void SaveFileTest::writeFile_whatCannotBeKept_leavesTheFile()
{
    QFETCH(Keep, keep);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    QVERIFY(writeFile(file, "an older file"));
    QString path = file;
    if (keep == Keep::OtherName || keep == Keep::LinkedName)
        QCOMPARE(::link(native(file).constData(),
                        native(dir.filePath(QStringLiteral("other.png"))).constData()),
                 0);
    if (keep == Keep::LinkedName) {
        path = dir.filePath(QStringLiteral("link.png"));
        QCOMPARE(::symlink("code.png", native(path).constData()), 0);
    }
    bool asNobody = false;
    if (keep == Keep::UnreadableAttribute) {
        if (::setxattr(native(file).constData(), "user.comment", "x", 1, 0) != 0)
            QSKIP("this file system keeps no user attributes");
        QCOMPARE(::chmod(native(file).constData(), 0200), 0);
        // Root reads what it likes: the writer runs as nobody, in nobody's folder.
        if (::geteuid() == 0) {
            for (const QString &mine : {dir.path(), file})
                QCOMPARE(::chown(native(mine).constData(), Nobody, Nobody), 0);
            asNobody = true;
        }
    }
    if (keep == Keep::NoProc && ::geteuid() != 0)
        QSKIP("only root takes /proc out of a process's view");
    const QStringList before = entries(dir.path());

    if (keep == Keep::NoProc) {
        const QString said = withoutProc(path, QByteArray(3000, 'q'));
        if (said == QLatin1String("<no namespace of its own>"))
            QSKIP("no mount namespace of its own here");
        QCOMPARE(said, QStringLiteral("Не удалось записать файл: ") + path + QStringLiteral(": ") +
                           reason);
    } else {
        if (asNobody)
            QVERIFY(::setegid(Nobody) == 0 && ::seteuid(Nobody) == 0);
        const auto back = qScopeGuard([asNobody] {
            if (asNobody && (::seteuid(0) != 0 || ::setegid(0) != 0))
                std::abort();
        });
        const Failure failure = writeFileAtomically(path, QByteArray(3000, 'q'));
        QCOMPARE(::failureText(failure), QStringLiteral("Не удалось записать файл: ") + path +
                                             QStringLiteral(": ") + reason);
    }
    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(::chmod(native(file).constData(), 0600), 0);
    QCOMPARE(readAll(file), QByteArray("an older file"));
}

#endif

#ifdef Q_OS_WIN

namespace {

const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// What stands at the name before the write.
enum class Before { Nothing, File, HiddenSystem, ReadOnly, HeldOpen, HardLinked, Folder };
// How the name is written.
enum class Form { Plain, Extended, ExtendedSlashes, Deep };

// The DACL of a file as SDDL, protection flag included.
QString accessListOf(const QString &path)
{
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

    QTest::newRow("read-only file left")
        << png << Form::Plain << Before::ReadOnly << Kind::FileWrite << int(Problem::ReadOnlyFile)
        << QStringLiteral("файл помечен «только для чтения»; он оставлен как был");
    QTest::newRow("file held open by another program")
        << png << Form::Plain << Before::HeldOpen << Kind::FileWrite << int(Problem::FileInUse)
        << QStringLiteral("файл открыт в другой программе");
    QTest::newRow("a file with another name (a hard link) left")
        << png << Form::Plain << Before::HardLinked << Kind::FileWrite << int(Problem::OtherNames)
        << QStringLiteral("у файла есть другие имена (жёсткие ссылки)");
    QTest::newRow("a folder") << png << Form::Plain << Before::Folder << Kind::FileNotRegular
                              << int(NotRegular::Folder) << QStringLiteral("там папка");
    QTest::newRow("a data stream")
        << QStringLiteral("code.png:hidden") << Form::Plain << Before::Nothing << Kind::FileWrite
        << int(Problem::StreamName) << QStringLiteral("поток данных");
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
        QVERIFY(QDir().mkpath(folder));
    }
    const QString path = folder + QLatin1Char('/') + name;
    QString given = path;
    if (form == Form::Extended)
        given = QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(path);
    else if (form == Form::ExtendedSlashes)
        given = QStringLiteral("//?/") + path;

    const QByteArray old("an older file");
    HANDLE held = INVALID_HANDLE_VALUE;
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
    case Before::HardLinked:
        QVERIFY(writeFile(path, old));
        break;
    }
    if (before == Before::HardLinked)
        QVERIFY(::CreateHardLinkW(wide(QDir::toNativeSeparators(path + QStringLiteral(".other"))),
                                  wide(QDir::toNativeSeparators(path)), nullptr));
    const QString nativePath = QDir::toNativeSeparators(path);
    if (before == Before::HiddenSystem)
        QVERIFY(
            ::SetFileAttributesW(wide(nativePath), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    if (before == Before::ReadOnly)
        QVERIFY(::SetFileAttributesW(wide(nativePath), FILE_ATTRIBUTE_READONLY));
    if (before == Before::HeldOpen) {
        held = ::CreateFileW(wide(nativePath), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
    }
    const QStringList entriesBefore = entries(folder);

    const QByteArray bytes(5000, 'q');
    const Failure failure = writeFileAtomically(given, bytes);
    QVERIFY2(failure.kind == kind, qPrintable(::failureText(failure)));
    if (kind == Failure::Kind::None) {
        QCOMPARE(readAll(path), bytes);
        QStringList expected = entriesBefore;
        if (!expected.contains(name))
            expected.append(name);
        expected.sort(Qt::CaseInsensitive);
        QStringList now = entries(folder);
        now.sort(Qt::CaseInsensitive);
        QCOMPARE(now, expected);
        if (before == Before::HiddenSystem) {
            const DWORD attributes = ::GetFileAttributesW(wide(nativePath));
            QCOMPARE(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                     DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        }
        return;
    }
    QCOMPARE(int(failure.count), why);
    const QString text = ::failureText(failure);
    QVERIFY2(text.startsWith(QStringLiteral("Не удалось записать файл: ")), qPrintable(text));
    QVERIFY2(text.contains(words), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1Char('/')), qPrintable(text));
    // Nothing made, nothing changed.
    QCOMPARE(entries(folder), entriesBefore);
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
    QVERIFY(::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
    const DWORD set = ::SetNamedSecurityInfoW(
        const_cast<wchar_t *>(wide(QDir::toNativeSeparators(path))), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
        nullptr);
    const QString listBefore = accessListOf(path);
    // Wine takes the list and keeps none.
    if (set != ERROR_SUCCESS || !listBefore.startsWith(QStringLiteral("D:P")))
        QSKIP("this system keeps no access list of a file's own");

    const Failure failure = writeFileAtomically(path, QByteArray(100, 'q'));
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(path), QByteArray(100, 'q'));
    QCOMPARE(accessListOf(path), listBefore);
}

void SaveFileTest::writeFile_throughALink_replacesItsTarget()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString target = dir.filePath(QStringLiteral("sub/real.png"));
    const QString link = dir.filePath(QStringLiteral("link.png"));
    QVERIFY(writeFile(target, "an older file"));
    if (!::CreateSymbolicLinkW(wide(QDir::toNativeSeparators(link)),
                               wide(QDir::toNativeSeparators(target)),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !QFileInfo(link).isSymLink()) // Wine says yes and makes none
        QSKIP("no symbolic link could be made here");

    const Failure failure = writeFileAtomically(link, QByteArray(100, 'q'));
    QVERIFY2(!failure.isFailure(), qPrintable(::failureText(failure)));
    QCOMPARE(readAll(target), QByteArray(100, 'q'));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("link.png"), QStringLiteral("sub")}));
    QCOMPARE(entries(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("real.png")});
}

#endif

QTEST_GUILESS_MAIN(SaveFileTest)
#include "tst_savefile.moc"
