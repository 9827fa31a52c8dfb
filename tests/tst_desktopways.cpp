// The desktop's ways with the QR picture and the address, besides the
// clipboard: the picture's menu and saving it, dragging it out, dropping an
// address on the window, and what a screen reader is told. The window on the
// offscreen platform against local stand-ins for the two services.
#include "mainwindow.h"
#include "outsidepages.h"
#include "picturebox.h"
#include "qrpicture.h"
#include "testserver.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace std::chrono_literals;
using Formats = QList<std::pair<QString, QByteArray>>;

namespace {

// The text of the box shown after a picture is copied, leading space included; tests compare it
// whole, so a change to the notice must be made here as well.
const QString CopiedNotice = QStringLiteral(" Картинка скопирована в буфер обмена");

// Brings both sides of a pixel comparison to one format, because a decoded PNG and the image a
// widget holds may be stored in different formats while showing the same pixels.
QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Lists every entry below the folder, hidden and system ones too, sorted by name, as paths
// relative to it such as "locked/old.png". A symlinked folder is listed but not walked into. Tests
// compare this list before and after a save to show that no temporary or partial file was left
// behind.
QStringList filesUnder(const QString &folder)
{
    QStringList names;
    QDir dir(folder);
    for (const QFileInfo &entry : dir.entryInfoList(
             QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        names << entry.fileName();
        if (entry.isDir() && !entry.isSymLink())
            for (const QString &inner : filesUnder(entry.filePath()))
                names << entry.fileName() + u'/' + inner;
    }
    return names;
}

// An unreadable or missing file gives an empty array, so the caller cannot tell it from an empty
// file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the file opened and every byte went out; a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// HOME for one test: where the file dialog is told to start follows it.
class HomeFolder
{
public:
    // Keeps both variables as they were, so the destructor can put them back once the test ends.
    explicit HomeFolder(const QString &path)
        : m_home(qgetenv("HOME"))
        , m_config(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QFile::encodeName(path));
        qunsetenv("XDG_CONFIG_HOME"); // no user-dirs.dirs but the one under HOME
    }
    // An XDG_CONFIG_HOME that was unset before, or set but empty, ends up unset.
    ~HomeFolder()
    {
        qputenv("HOME", m_home);
        if (m_config.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_config);
    }
    // A copy would restore the environment a second time, possibly over a later test's values.
    Q_DISABLE_COPY_MOVE(HomeFolder)

private:
    QByteArray m_home, m_config;
};

// Files may grow to `bytes` while it lives: writes past it fail with EFBIG,
// as on a full disk, even for root.
class FileSizeLimit
{
public:
    // Only the soft limit changes; the hard limit is copied from the old pair. SIGXFSZ is ignored
    // first because its default action ends the process, while ignored it lets the write fail with
    // EFBIG instead.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back before the old handler, so the default SIGXFSZ action never meets the
    // lowered limit.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    Q_DISABLE_COPY_MOVE(FileSizeLimit)

private:
    // The whole limit pair as it was at construction; only rlim_cur is ever changed from it.
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

// Each test function, and each of its data rows, gets a fresh window: QtTest calls init before and
// cleanup after every one of them.
class DesktopWaysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void fileName_isTheLinksLastSegment_data();
    void fileName_isTheLinksLastSegment();
    void pictureMenu_beforeTheFirstCode_onlyCopies();
    void pictureMenu_opensFromTheKeyboard_data();
    void pictureMenu_opensFromTheKeyboard();
    void save_writesTheShownPictureAsPng();
    void save_whileACommandChangesThePicture_writesWhatWasShown();
    void save_failureLeavesNothingBehind_data();
    void save_failureLeavesNothingBehind();

    void pictureGesture_clickOrDrag_data();
    void pictureGesture_clickOrDrag();
    void pictureDrag_carriesTheShownCodeAndItsLink();

    void drop_runsOneCommand_data();
    void drop_runsOneCommand();
    void drop_refusesAnythingButOneWebAddress_data();
    void drop_refusesAnythingButOneWebAddress();
    void drop_duringACommand_isRefused();
    void handedOver_onlyAWebAddressIsSent_data();
    void handedOver_onlyAWebAddressIsSent();
    void drop_whileABoxIsOpen_isRefused();

    void accessibility_everyControlHasAName();
    void accessibility_namesAndDescriptions_data();
    void accessibility_namesAndDescriptions();
    void accessibility_pictureDescribesItsLink();
    void accessibility_rolesAndActions_data();
    void accessibility_rolesAndActions();
    void accessibility_fieldsReadWhole_data();
    void accessibility_fieldsReadWhole();
    void accessibility_runningCommand_busyAndReadOnly();

private:
    // The picture widget is named Image1, the short-link field bsSkinEdit2; link() reads that
    // field, which the user may edit, so tests read it right after a command.
    PictureBox *picture() { return m_fx.child<PictureBox>("Image1"); }
    QrPicture *qr() { return m_fx.form()->findChild<QrPicture *>(QStringLiteral("qrPicture")); }
    QString link() { return m_fx.child<QLineEdit>("bsSkinEdit2")->text(); }
    // Returns nullptr both when no menu named pictureMenu exists and when it never becomes
    // visible.
    QMenu *openPictureMenu();
    // Chooses an entry by its object name, not by its text.
    void chooseFromMenu(QMenu *menu, const char *action);
    // Saves through the menu into `path` (the stand-in for the user's choice
    // in the file dialog); returns the path the dialog was told to start at.
    QString saveThroughMenu(const QString &path);
    // One press, one horizontal move by `distance`, one release at the end point.
    void pressAndMove(int distance);

    // Builds the window and the two services; rebuilt for every test by init.
    WindowFixture m_fx;
    // The bytes the QR service answers with. The fixture is given its address, so assigning a new
    // picture here changes every later answer.
    QByteArray m_png;
};

void DesktopWaysTest::init()
{
    // A dark 111×111 picture, so a shown code is told apart from the 256×256 logo by size alone.
    m_png = makePng(QSize(111, 111), QColor(20, 20, 20));
    // The shortener answers with this link and the QR service with the bytes of m_png.
    m_fx.answerWell("https://sho.rt/Q", &m_png);
    m_fx.startServices(false);
    m_fx.makeForm();
}

void DesktopWaysTest::cleanup()
{
    m_fx.tearDown();
}

// Sends a context-menu event of mouse reason, as a right click would, at (20, 20) inside the
// picture.
QMenu *DesktopWaysTest::openPictureMenu()
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                            picture()->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(picture(), &event);
    // The menu is found by object name among the window's children, so it must be made with the
    // window as an ancestor.
    auto *menu = m_fx.form()->findChild<QMenu *>(QStringLiteral("pictureMenu"));
    // The menu may show after the event returns, so its visibility is waited for.
    if (menu && !QTest::qWaitFor([menu] { return menu->isVisible(); }))
        return nullptr;
    return menu;
}

void DesktopWaysTest::chooseFromMenu(QMenu *menu, const char *action)
{
    auto *chosen = menu->findChild<QAction *>(QLatin1String(action));
    // A failing check returns from this helper only; the test records the failure and goes on to
    // its next line.
    QVERIFY(chosen);
    // Clicks the middle of the entry's rectangle, given in the menu's own coordinates.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
    // The menu closing shows that the click was taken as a choice.
    QTRY_VERIFY(!menu->isVisible());
}

QString DesktopWaysTest::saveThroughMenu(const QString &path)
{
    QString suggested;
    // The chooser gets the start path the window suggests and answers with `path`; an empty `path`
    // is taken as a cancelled dialog.
    m_fx.form()->setSaveFileChooser([&](const QString &start) {
        suggested = start;
        return path;
    });
    QMenu *menu = openPictureMenu();
    // No menu: the empty result also means no start path was offered.
    if (!menu)
        return {};
    chooseFromMenu(menu, "savePictureAction");
    return suggested;
}

void DesktopWaysTest::fileName_isTheLinksLastSegment_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("name");
    QTest::newRow("short link") << "https://clck.ru/AbC12"
                                << "qr-AbC12.png";
    QTest::newRow("deeper path, query, fragment") << "https://sho.rt/a/b/Xy_9-z?utm=1#top"
                                                  << "qr-Xy_9-z.png";
    QTest::newRow("trailing slash") << "http://sho.rt/AbC12/"
                                    << "qr-AbC12.png";
    QTest::newRow("no path") << "https://sho.rt"
                             << "qr.png";
    QTest::newRow("root only") << "https://sho.rt/?id=AbC12"
                               << "qr.png";
    // The decoded slashes stay inside the one segment and are dropped, so only "etc" is left of
    // it.
    QTest::newRow("encoded slashes climb nowhere") << "https://sho.rt/..%2F..%2Fetc"
                                                   << "qr-etc.png";
    QTest::newRow("unsafe characters dropped") << "https://sho.rt/a%20b%22c*%3F%3C%3E%7C:%5C.d"
                                               << "qr-abcd.png";
    QTest::newRow("dots only") << "https://sho.rt/..."
                               << "qr.png";
    // Non-ASCII letters are dropped, leaving nothing, hence the plain name.
    QTest::newRow("Cyrillic") << "https://sho.rt/%D0%BA%D0%BE%D0%B4"
                              << "qr.png";
    QTest::newRow("bidi override") << "https://sho.rt/ab%E2%80%AEcd"
                                   << "qr-abcd.png";
    // 300 characters of segment are cut to the first 64.
    QTest::newRow("long segment cut at 64")
        << (QStringLiteral("https://sho.rt/") + QString(300, u'x'))
        << QStringLiteral("qr-%1.png").arg(QString(64, u'x'));
    // A null link, as before any command has run.
    QTest::newRow("empty") << QString() << "qr.png";
}

void DesktopWaysTest::fileName_isTheLinksLastSegment()
{
    QFETCH(QString, link);
    QFETCH(QString, name);
    QCOMPARE(qrpicture::fileName(link), name);
}

// Before any command the picture is the logo: both entries are listed, but saving is off.
void DesktopWaysTest::pictureMenu_beforeTheFirstCode_onlyCopies()
{
    QMenu *menu = openPictureMenu();
    QVERIFY(menu);
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("Копировать картинку"),
                                 QStringLiteral("Сохранить картинку как…")}));
    auto *save = menu->findChild<QAction *>(QStringLiteral("savePictureAction"));
    QVERIFY(!save->isEnabled());
    // Opened by the mouse, it waits for the pointer: no entry chosen yet.
    QVERIFY(!menu->activeAction());

    // Copying the logo is what a click does.
    QGuiApplication::clipboard()->clear();
    chooseFromMenu(menu, "copyPictureAction");
    auto box = m_fx.takeBox();
    QVERIFY(box);
    QCOMPARE(box->text, CopiedNotice);
    QCOMPARE(box->icon, QMessageBox::Information);
    // 256×256 is the logo's size, not the 111×111 code's.
    QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(256, 256));

    // A link without its picture is no QR code to save.
    m_fx.qr = [](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 503, "Service Unavailable", "busy");
    };
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    QVERIFY(m_fx.takeBox());
    QVERIFY(!link().isEmpty());
    QVERIFY(openPictureMenu());
    QVERIFY(!save->isEnabled());
    // Closed here so an open menu does not outlive the test.
    menu->hide();
}

void DesktopWaysTest::pictureMenu_opensFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // The two usual keys for a context menu, each tried as its own row.
    QTest::newRow("Menu") << int(Qt::Key_Menu) << Qt::KeyboardModifiers();
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << Qt::KeyboardModifiers(Qt::ShiftModifier);
}

void DesktopWaysTest::pictureMenu_opensFromTheKeyboard()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    // A code must be shown, or the save entry checked below would be off.
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    // Focus given as Tab would give it, which is the keyboard path the test needs.
    picture()->setFocus(Qt::TabFocusReason);
    // Focus can arrive after the call returns, so it is waited for.
    QTRY_VERIFY(picture()->hasFocus());
    QTest::keyClick(picture(), Qt::Key(key), modifiers);
    auto *menu = m_fx.form()->findChild<QMenu *>(QStringLiteral("pictureMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    // At the picture, where the keyboard is, not wherever the pointer rests.
    const QRect shown(picture()->mapToGlobal(QPoint(0, 0)), picture()->size());
    // The menu's top-left corner lies inside the picture's rectangle on screen.
    QVERIFY(shown.contains(menu->pos()));
    QVERIFY(menu->findChild<QAction *>(QStringLiteral("savePictureAction"))->isEnabled());

    // It opens on its first entry, so a screen reader hears it open; Enter
    // chooses that entry, which copies.
    QCOMPARE(menu->activeAction(), menu->findChild<QAction *>(QStringLiteral("copyPictureAction")));
    QGuiApplication::clipboard()->clear();
    // Enter picks the entry the menu opened on.
    QTest::keyClick(menu, Qt::Key_Return);
    QTRY_VERIFY(!menu->isVisible());
    const auto box = m_fx.takeBox();
    QVERIFY(box);
    QCOMPARE(box->text, CopiedNotice);
    // The clipboard gets the code itself, pixel for pixel, not the logo.
    QCOMPARE(argb(QGuiApplication::clipboard()->image()), argb(QImage::fromData(m_png, "PNG")));
}

void DesktopWaysTest::save_writesTheShownPictureAsPng()
{
    // A home of its own, so the start folder the dialog is offered depends only on what this test
    // puts there.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const HomeFolder homeFolder(home.path());
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/long")));
    const QString shortLink = link();
    // Kept before the field is edited, to compare with what gets written.
    const QImage shown = picture()->picture();
    QCOMPARE(shown.size(), QSize(111, 111));
    // The field may be edited; the picture is still the command's link's.
    m_fx.child<QLineEdit>("bsSkinEdit2")->setText(QStringLiteral("edited"));

    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("chosen.png"));
    // The expected file name: "qr-" and the link's last segment, so a link ending in "/Q" gives
    // "qr-Q.png".
    const QString stem = QStringLiteral("qr-") + shortLink.section(u'/', -1) + u".png";
    // The Pictures folder when there is one, else home.
    QCOMPARE(saveThroughMenu(path), QDir(home.path()).filePath(stem));
    QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Pictures")));
    QCOMPARE(saveThroughMenu(path), QDir(home.path()).filePath(QStringLiteral("Pictures/") + stem));

    // A successful save shows no box; 0ms checks without waiting.
    QVERIFY(!m_fx.takeBox(0ms));
    const QByteArray written = readAll(path);
    // The file must start with the PNG signature, not only decode as some image.
    QVERIFY(written.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage read = QImage::fromData(written, "PNG");
    QCOMPARE(read.size(), QSize(111, 111));
    QCOMPARE(argb(read), argb(shown));

    // Replacing a file the user confirmed in the dialog; no copy left beside it.
    QVERIFY(writeFile(path, "old content"));
    saveThroughMenu(path);
    QCOMPARE(argb(QImage::fromData(readAll(path), "PNG")), argb(shown));
    // Only chosen.png is left, so whatever the save wrote on its way is gone or renamed into
    // place.
    QCOMPARE(filesUnder(target.path()), QStringList{QStringLiteral("chosen.png")});

    // Cancelled: nothing written, nothing said.
    saveThroughMenu(QString());
    QCOMPARE(filesUnder(target.path()), QStringList{QStringLiteral("chosen.png")});
    QVERIFY(!m_fx.takeBox(0ms));
}

void DesktopWaysTest::save_whileACommandChangesThePicture_writesWhatWasShown()
{
    // The first command's link and picture are kept before the dialog opens.
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/first")));
    const QString firstLink = link();
    const QImage first = picture()->picture();

    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("qr.png"));
    QString suggested;
    // While the chooser runs, a whole second command changes the picture to 60×60, so a save that
    // read the picture late would write the wrong one.
    m_fx.form()->setSaveFileChooser([&](const QString &start) {
        suggested = start;
        // The dialog's own event loop runs a whole command meanwhile.
        m_png = makePng(QSize(60, 60), QColor(200, 30, 30));
        // The checks sit in lambdas returning void because a failing check returns, and the
        // chooser itself must return a QString.
        [&] { QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/second"))); }();
        [&] { QCOMPARE(picture()->picture().size(), QSize(60, 60)); }();
        return path;
    });
    QMenu *menu = openPictureMenu();
    QVERIFY(menu);
    chooseFromMenu(menu, "savePictureAction");
    // The suggested name still comes from the first link, not the second.
    QCOMPARE(QFileInfo(suggested).fileName(), qrpicture::fileName(firstLink));
    // The file holds the first picture, the one shown when Save was chosen.
    QCOMPARE(argb(QImage::fromData(readAll(path), "PNG")), argb(first));
}

// Columns: the target path relative to the temporary folder; whether an old file is written there
// first; whether files are capped at 16 bytes; whether the row is skipped for root; and the end of
// the error box's text.
void DesktopWaysTest::save_failureLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("replacing");
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<bool>("needsNonRoot");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder gone") << "gone/qr.png" << false << false << false << "такой папки нет";
    QTest::newRow("parent is a file") << "plain.txt/qr.png" << false << false << false
                                      << "в пути файл там, где должна быть папка";
    QTest::newRow("read-only folder")
        << "locked/qr.png" << false << false << true << "нет прав на запись в папку";
    // The file could be written; the folder, where its replacement is made, cannot.
    QTest::newRow("existing file in a read-only folder")
        << "locked/old.png" << true << false << true << "нет прав на запись в папку";
    // The old file exists and can be opened, but any write past 16 bytes fails, so the save fails
    // part way through.
    QTest::newRow("write fails while replacing")
        << "old.png" << true << true << false << "файл больше разрешённого размера";
    // The ending shared by rows whose target exists but is not a regular file.
    const QString leftAlone = QStringLiteral(", а заменить можно только обычный файл; он оставлен "
                                             "как был");
    QTest::newRow("a named pipe is not replaced")
        << "pipe" << false << false << false << u"там именованный канал (FIFO)" + leftAlone;
    // The target is the folder "locked" itself.
    QTest::newRow("a folder is not replaced")
        << "locked" << false << false << false << u"там папка" + leftAlone;
}

void DesktopWaysTest::save_failureLeavesNothingBehind()
{
    QFETCH(QString, where);
    QFETCH(bool, replacing);
    QFETCH(bool, diskFull);
    QFETCH(bool, needsNonRoot);
    QFETCH(QString, reason);
    // Root ignores permission bits, so the read-only rows could not fail for it.
    if (needsNonRoot && geteuid() == 0)
        QSKIP("root writes into read-only folders");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Every row gets the plain file, the locked folder and the pipe, so the before-and-after
    // listings cover all three.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("plain.txt")), "a plain file"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("pipe")));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    const QString path = dir.filePath(where);
    // For "locked/old.png" the file is written before the folder is made read-only below.
    if (replacing)
        QVERIFY(writeFile(path, "old content"));
    // Read and search only: the folder can be listed and entered, but nothing can be created,
    // renamed or removed in it.
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::ExeOwner);
    const QStringList before = filesUnder(dir.path());
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));

    {
        // The scope lifts the size cap before anything else writes; when the disk is not full the
        // pointer stays null and no limit is set.
        const std::unique_ptr<FileSizeLimit> limit(diskFull ? new FileSizeLimit(16) : nullptr);
        saveThroughMenu(path);
    }
    // The error box must already be up when the save returns, so it is taken without waiting.
    const auto box = m_fx.takeBox(0ms);
    // Write permission is given back before any check, so a failing check does not leave a folder
    // that QTemporaryDir cannot remove.
    QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(box);
    QCOMPARE(box->icon, QMessageBox::Critical);
    QCOMPARE(box->title, QStringLiteral("Tst_desktopways"));
    // The message reads: prefix, full path, a colon, the reason, and a period.
    QCOMPARE(box->text,
             QStringLiteral("Не удалось записать файл: ") + path + u": " + reason + u'.');
    // No entry was created, removed or renamed anywhere below the folder.
    QCOMPARE(filesUnder(dir.path()), before);
    if (replacing)
        QCOMPARE(readAll(path), QByteArray("old content"));
    struct stat pipeNow = {};
    // lstat looks at the entry itself, so the pipe must still be a FIFO, not replaced by something
    // else.
    QVERIFY(::lstat(pipe.constData(), &pipeNow) == 0 && S_ISFIFO(pipeNow.st_mode));
}

// The release comes at the end point, so whether a drag started depends on this one move's
// distance.
void DesktopWaysTest::pressAndMove(int distance)
{
    const QPoint from(20, 20);
    QTest::mousePress(picture(), Qt::LeftButton, {}, from);
    QTest::mouseMove(picture(), from + QPoint(distance, 0));
    QTest::mouseRelease(picture(), Qt::LeftButton, {}, from + QPoint(distance, 0));
}

void DesktopWaysTest::pictureGesture_clickOrDrag_data()
{
    QTest::addColumn<bool>("withCode");
    QTest::addColumn<int>("distance");
    QTest::addColumn<bool>("drags");
    // The platform's drag distance; rows sit on both sides of it, showing that moving exactly that
    // far already starts a drag and one pixel less does not.
    const int dragDistance = QApplication::startDragDistance();
    QTest::newRow("press and release") << true << 0 << false;
    QTest::newRow("short of the drag distance") << true << dragDistance - 1 << false;
    QTest::newRow("the drag distance") << true << dragDistance << true;
    QTest::newRow("far") << true << 4 * dragDistance << true;
    // The logo never drags, so even a long move ends as a click that copies.
    QTest::newRow("the logo, far") << false << 4 * dragDistance << false;
}

void DesktopWaysTest::pictureGesture_clickOrDrag()
{
    QFETCH(bool, withCode);
    QFETCH(int, distance);
    QFETCH(bool, drags);
    if (withCode)
        QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    QSignalSpy dragged(picture(), &PictureBox::dragStarted);
    QGuiApplication::clipboard()->clear();
    pressAndMove(distance);
    // A drag starts once at most per gesture.
    QCOMPARE(dragged.size(), drags ? 1 : 0);
    const auto box = m_fx.takeBox(0ms);
    // Only a click shows the copied box.
    QCOMPARE(bool(box), !drags);
    if (drags) {
        // A drag copies nothing to the clipboard.
        QVERIFY(QGuiApplication::clipboard()->image().isNull());
        // The next click is a click again.
        QTest::mouseClick(picture(), Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(m_fx.takeBox(0ms));
    } else {
        QCOMPARE(box->text, CopiedNotice);
        // What is copied is the picture shown, whether logo or code, judged by its size.
        QCOMPARE(QGuiApplication::clipboard()->image().size(), picture()->picture().size());
    }
}

void DesktopWaysTest::pictureDrag_carriesTheShownCodeAndItsLink()
{
    // With only the logo shown there is nothing to drag, so no data is made.
    QVERIFY(!qr()->dragData());
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/first")));
    const QString firstLink = link();
    const QImage first = picture()->picture();
    const auto checkCarries = [&](const QImage &image, const QString &text) {
        // The caller owns the data returned.
        std::unique_ptr<QMimeData> data(qr()->dragData());
        QVERIFY(data);
        QVERIFY(data->hasFormat(QStringLiteral("image/png")));
        QCOMPARE(argb(QImage::fromData(data->data(QStringLiteral("image/png")), "PNG")),
                 argb(image));
        QCOMPARE(data->text(), text);
    };
    checkCarries(first, firstLink);

    // Not the field's text once edited, nor a later link that got no picture.
    m_fx.child<QLineEdit>("bsSkinEdit2")->setText(QStringLiteral("edited"));
    checkCarries(first, firstLink);
    // The QR service answers 200 with HTML, not a picture, so the second command fails with a box
    // after the link has changed.
    m_fx.qr = [](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK", "<html>no picture</html>");
    };
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/second")));
    QVERIFY(m_fx.takeBox());
    QVERIFY(link() != firstLink);
    checkCarries(first, firstLink);
}

namespace {

// Builds the data of a drag from format and byte pairs; the caller owns the result.
QMimeData *mimeOf(const Formats &formats)
{
    auto *data = new QMimeData;
    for (const auto &[format, bytes] : formats)
        data->setData(format, bytes);
    return data;
}

// Where a drag is let go over a widget, in its own coordinates.
QPoint inside(const QWidget *w)
{
    return w->rect().center();
}

} // namespace

// Columns: the object name of the widget dropped on (empty: the window), the formats the drag
// carries, and the address expected in the input field and sent.
void DesktopWaysTest::drop_runsOneCommand_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<Formats>("formats");
    QTest::addColumn<QString>("address");
    const QString uriList = QStringLiteral("text/uri-list");
    const QString text = QStringLiteral("text/plain");
    // With both formats present the URI list decides: the percent-encoded form is expected, not
    // the text's decoded one.
    QTest::newRow("browser link on the window")
        << ""
        << Formats{{uriList, "https://example.com/a?b=1&c=%D0%B4%20x#top\r\n"},
                   {text, "https://example.com/a?b=1&c=д x#top"}}
        << "https://example.com/a?b=1&c=%D0%B4%20x#top";
    // A line starting with "#" in a URI list is a comment and is skipped.
    QTest::newRow("URI list with a comment, on the picture")
        << "Image1" << Formats{{uriList, "# from a page\r\nhttp://example.com/page\r\n"}}
        << "http://example.com/page";
    // Spaces and the newline around the text are trimmed.
    QTest::newRow("text on the input field")
        << "bsSkinEdit1" << Formats{{text, "  https://example.com/typed\n"}}
        << "https://example.com/typed";
    // The address is sent with its case kept.
    QTest::newRow("text on the short-link field")
        << "bsSkinEdit2" << Formats{{text, "HTTPS://Example.com/Up"}} << "HTTPS://Example.com/Up";
    // A non-ASCII host and path are sent as they are.
    QTest::newRow("Cyrillic text on the title bar")
        << "titleBar" << Formats{{text, QStringLiteral("https://пример.рф/путь?q=да").toUtf8()}}
        << QStringLiteral("https://пример.рф/путь?q=да");
}

// Plays a whole drag: enter and move must be accepted as copies without sending anything, and only
// the drop runs a command.
void DesktopWaysTest::drop_runsOneCommand()
{
    QFETCH(QString, target);
    QFETCH(Formats, formats);
    QFETCH(QString, address);
    // Earlier text that the dropped address must replace.
    m_fx.child<QLineEdit>("bsSkinEdit1")->setText(QStringLiteral("what was there"));
    QWidget *on = target.isEmpty() ? m_fx.form() : m_fx.form()->findChild<QWidget *>(target);
    QVERIFY(on);
    const std::unique_ptr<QMimeData> data(mimeOf(formats));
    // All three actions are offered; the window must pick Copy.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    QDragEnterEvent enter(inside(on), offered, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(on, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(inside(on), offered, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(on, &move);
    QVERIFY(move.isAccepted());
    // Entering and moving send nothing.
    QVERIFY(m_fx.server()->requests().isEmpty());

    // The spy exists before the drop so a quick finish is not missed.
    QSignalSpy finished(m_fx.form(), &MainWindow::commandFinished);
    QDropEvent drop(inside(on), offered, data.get(), Qt::NoButton, {});
    QApplication::sendEvent(on, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QVERIFY(finished.wait(10000));

    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit1")->text(), address);
    // Exactly one request reached the shortener's path "/--".
    QCOMPARE(m_fx.requestsTo("/--"), 1);
    // The address went out as the shortener's "url" value, unchanged.
    QCOMPARE(QString::fromUtf8(*m_fx.server()->requests().first().queryValue("url")), address);
    QVERIFY(link().startsWith(QStringLiteral("https://sho.rt/")));
    QCOMPARE(picture()->picture().size(), QSize(111, 111));
    QVERIFY(!m_fx.takeBox(0ms));
}

void DesktopWaysTest::drop_refusesAnythingButOneWebAddress_data()
{
    QTest::addColumn<Formats>("formats");
    const QString uriList = QStringLiteral("text/uri-list");
    const QString text = QStringLiteral("text/plain");
    QTest::newRow("a file") << Formats{{uriList, "file:///tmp/picture.png\r\n"},
                                       {text, "/tmp/picture.png"}};
    QTest::newRow("a file, an address as its text")
        << Formats{{uriList, "file:///tmp/page.html\r\n"}, {text, "https://example.com/"}};
    QTest::newRow("two links") << Formats{
        {uriList, "https://a.example/\r\nhttps://b.example/\r\n"}};
    QTest::newRow("two addresses as text")
        << Formats{{text, "https://a.example/\nhttps://b.example/"}};
    QTest::newRow("words around an address") << Formats{{text, "see https://example.com/"}};
    QTest::newRow("a space inside") << Formats{{text, "https://example.com/a b"}};
    QTest::newRow("bidi override inside")
        << Formats{{text, QStringLiteral("https://example.com/\u202egnp.exe").toUtf8()}};
    QTest::newRow("ftp") << Formats{{uriList, "ftp://example.com/file\r\n"}};
    QTest::newRow("javascript") << Formats{{text, "javascript:alert(1)"}};
    QTest::newRow("no scheme") << Formats{{text, "example.com/page"}};
    QTest::newRow("no host") << Formats{{text, "https:///page"}};
    QTest::newRow("plain words") << Formats{{text, "just some words"}};
    QTest::newRow("empty text") << Formats{{text, ""}};
    QTest::newRow("empty URI list") << Formats{{uriList, "# nothing\r\n"}};
    // A picture alone carries no address at all.
    QTest::newRow("a picture") << Formats{{QStringLiteral("image/png"), makePng(QSize(8, 8))}};
}

void DesktopWaysTest::drop_refusesAnythingButOneWebAddress()
{
    QFETCH(Formats, formats);
    auto *input = m_fx.child<QLineEdit>("bsSkinEdit1");
    input->setText(QStringLiteral("what was there"));
    const std::unique_ptr<QMimeData> data(mimeOf(formats));
    // Refused everywhere, the fields too, which would take text of their own.
    for (QWidget *on : {static_cast<QWidget *>(m_fx.form()), m_fx.child("bsSkinEdit1"),
                        m_fx.child("bsSkinEdit2"), m_fx.child("Image1")}) {
        QDragEnterEvent enter(inside(on), Qt::CopyAction | Qt::MoveAction, data.get(),
                              Qt::LeftButton, {});
        QApplication::sendEvent(on, &enter);
        QVERIFY2(!enter.isAccepted(), qPrintable(on->objectName()));
        // The drop is sent even though entering was refused, so a drop on its own cannot run a
        // command.
        QDropEvent drop(inside(on), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::NoButton, {});
        QApplication::sendEvent(on, &drop);
        QVERIFY(!drop.isAccepted());
    }
    // The earlier text is untouched, nothing was sent, and no command started.
    QCOMPARE(input->text(), QStringLiteral("what was there"));
    QVERIFY(m_fx.server()->requests().isEmpty());
    QVERIFY(!m_fx.form()->isCommandRunning());
    QVERIFY(!m_fx.takeBox(0ms));
}

// What a file manager's "Open with" or a script hands over as the window's
// argument: a path may hold the user's name, so it never leaves the machine.
void DesktopWaysTest::handedOver_onlyAWebAddressIsSent_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("error"); // the box's first words; empty: sent
    const QString local = QStringLiteral("Это файл или папка на этом компьютере");
    QTest::newRow("web address") << QStringLiteral("https://example.com/a") << QString();
    QTest::newRow("invisible characters around")
        << QStringLiteral("\u200bhttps://example.com/a\ufeff") << QString();
    QTest::newRow("path") << QStringLiteral("/tmp/page.html") << local;
    QTest::newRow("home") << QStringLiteral("~/page.html") << local;
    QTest::newRow("file address") << QStringLiteral("file:///tmp/page.html") << local;
    QTest::newRow("mail address") << QStringLiteral("mailto:a@example.com")
                                  << QStringLiteral("Сокращаются только адреса http:// и https://");
    QTest::newRow("no scheme") << QStringLiteral("example.com/a")
                               << QStringLiteral("Адрес должен начинаться с https://");
}

// The address is handed to shorten directly, as an argument is, not typed or dropped.
void DesktopWaysTest::handedOver_onlyAWebAddressIsSent()
{
    QFETCH(QString, given);
    QFETCH(QString, error);
    auto *field = m_fx.child<QLineEdit>("bsSkinEdit1");
    field->setText(QStringLiteral("typed before"));
    m_fx.form()->shorten(given);
    // Accepted: one request is sent, and the field shows the address without the invisible
    // characters.
    if (error.isEmpty()) {
        QTRY_COMPARE(m_fx.requestsTo("/--"), 1);
        QCOMPARE(field->text(), QStringLiteral("https://example.com/a"));
        return;
    }
    // Refused: a box opens, the field keeps what was typed, and nothing is sent.
    const auto box = m_fx.takeBox();
    QVERIFY(box);
    QVERIFY2(box->text.startsWith(error), qPrintable(box->text));
    QCOMPARE(field->text(), QStringLiteral("typed before"));
    QCOMPARE(m_fx.requestsTo("/--"), 0);
}

// The shortener keeps its sockets without answering, so the command stays running; QPointer turns
// a deleted socket into null instead of leaving it dangling.
void DesktopWaysTest::drop_duringACommand_isRefused()
{
    QList<QPointer<QTcpSocket>> held;
    m_fx.shortener = [&](const TestRequest &, QTcpSocket *s) { held.append(s); };
    const std::unique_ptr<QMimeData> data(
        mimeOf({{QStringLiteral("text/uri-list"), "https://example.com/dropped\r\n"}}));
    const QPoint at = inside(m_fx.form());
    const Qt::DropActions offered = Qt::CopyAction;

    // Taken on entering, but the command started before the drop.
    QDragEnterEvent early(at, offered, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(m_fx.form(), &early);
    // The enter is accepted while nothing runs yet.
    QVERIFY(early.isAccepted());
    m_fx.child<QLineEdit>("bsSkinEdit1")->setText(QStringLiteral("http://example.com/pressed"));
    // The command is started with the button, after the drag had already entered.
    QTest::mouseClick(m_fx.child("bsSkinButton1"), Qt::LeftButton);
    // Waiting for the request shows that the command is really running.
    QTRY_COMPARE(held.size(), 1);
    QDropEvent late(at, offered, data.get(), Qt::NoButton, {});
    QApplication::sendEvent(m_fx.form(), &late);
    // The drop is refused although its enter was taken, so the running command is checked again at
    // the drop.
    QVERIFY(!late.isAccepted());

    // Entering while it runs.
    QDragEnterEvent enter(at, offered, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(m_fx.form(), &enter);
    QVERIFY(!enter.isAccepted());
    // The field still holds the pressed address, not the dropped one.
    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit1")->text(),
             QStringLiteral("http://example.com/pressed"));

    QSignalSpy finished(m_fx.form(), &MainWindow::commandFinished);
    // Answering the held socket ends the command; the single request shows the refused drop sent
    // none.
    TestServer::respond(held.first(), 200, "OK", "https://sho.rt/late");
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_fx.requestsTo("/--"), 1);
    QCOMPARE(link(), QStringLiteral("https://sho.rt/late"));

    // Taken again once the command has ended.
    QDragEnterEvent after(at, offered, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(m_fx.form(), &after);
    QVERIFY(after.isAccepted());
    // Leave ends the drag that was taken, so the window is not left waiting for a drop.
    QDragLeaveEvent leave;
    QApplication::sendEvent(m_fx.form(), &leave);
}

void DesktopWaysTest::drop_whileABoxIsOpen_isRefused()
{
    const std::unique_ptr<QMimeData> data(
        mimeOf({{QStringLiteral("text/uri-list"), "https://example.com/dropped\r\n"}}));
    const QPoint at = inside(m_fx.form());
    // A click copies the logo and opens the copied box, which is modal.
    QTest::mouseClick(picture(), Qt::LeftButton, {}, QPoint(20, 20));
    QTRY_VERIFY(QApplication::activeModalWidget());
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(m_fx.form(), &enter);
    // A drag is refused while a modal box is up.
    QVERIFY(!enter.isAccepted());
    // Taking the box closes it before the test ends.
    QVERIFY(m_fx.takeBox());
    QVERIFY(m_fx.server()->requests().isEmpty());
    // The field stays empty, so the refused drag did not fill it.
    QVERIFY(m_fx.child<QLineEdit>("bsSkinEdit1")->text().isEmpty());
}

// Walks every visible widget in the window and needs a non-blank accessible name for each one.
void DesktopWaysTest::accessibility_everyControlHasAName()
{
    int controls = 0;
    for (QWidget *w : m_fx.form()->findChildren<QWidget *>()) {
        // Plain widgets only group others.
        if (!w->isVisible() || w->metaObject() == &QWidget::staticMetaObject)
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(w);
        const QString what = w->objectName() + u' ' + QLatin1String(w->metaObject()->className());
        QVERIFY2(accessible, qPrintable(what));
        QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(what));
        ++controls;
    }
    // More than ten checked widgets, so a walk that found nothing cannot pass.
    QVERIFY2(controls > 10, "the walk reached the controls");
}

// A null description leaves the description unchecked; an empty string requires it to be empty.
void DesktopWaysTest::accessibility_namesAndDescriptions_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("input, named by its label") << "bsSkinEdit1"
                                               << "Ссылка" << QString();
    // The copy hint is the button's; said on the field as well, it is heard
    // twice. Empty, not unchecked.
    QTest::newRow("short link, named by its label") << "bsSkinEdit2"
                                                    << "Сокращенная ссылка" << QStringLiteral("");
    QTest::newRow("copy button") << "bsSkinEdit2Button"
                                 << "Копировать ссылку"
                                 << "нажать на кнопку чтобы скопировать в буфер обмена";
    QTest::newRow("picture, the logo until a code comes")
        << "Image1"
        << "Логотип Brevora"
        << "нажать на изображение чтобы скопировать в буфер обмена";
    // The description comes from outsidePages::describe for the page each link opens.
    QTest::newRow("coffee") << "Image2"
                            << "Угостить автора чашечкой кофе"
                            << outsidePages::describe(outsidePages::donationPage());
    QTest::newRow("site link") << "bsSkinLinkLabel1"
                               << "Перейти на сайт"
                               << outsidePages::describe(outsidePages::makerSite());
    QTest::newRow("glowing line, as text")
        << "bsSkinVistaGlowLabel1"
        << "Вам понравился програма? Вы можете угостить автора чашечкой кофе :-) =>" << QString();
    // Here the description is the page's address itself.
    QTest::newRow("service link") << "bsSkinLinkLabel2"
                                  << "Программа использует сервис Яндекс"
                                  << outsidePages::shortenerPage().toString();
    QTest::newRow("window menu") << "systemMenuButton"
                                 << "Меню окна" << QString();
    QTest::newRow("minimize") << "minimizeButton"
                              << "Свернуть" << QString();
    QTest::newRow("close") << "closeButton"
                           << "Закрыть" << QString();
    QTest::newRow("title") << "titleBar"
                           << "Brevora v1.0" << QString();
}

void DesktopWaysTest::accessibility_namesAndDescriptions()
{
    QFETCH(QString, object);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QAccessibleInterface *accessible =
        QAccessible::queryAccessibleInterface(m_fx.form()->findChild<QWidget *>(object));
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    // Null and empty differ here: only a null description skips the check.
    if (!description.isNull())
        QCOMPARE(accessible->text(QAccessible::Description), description);
}

// A code names its link; one left standing after a command that brought none
// says it is the earlier link's, and which.
void DesktopWaysTest::accessibility_pictureDescribesItsLink()
{
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    const QString first = link();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(picture());
    // The name is fixed; the description and the image description both carry the link.
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("QR-код"));
    QCOMPARE(accessible->text(QAccessible::Description), first);
    QVERIFY(accessible->imageInterface());
    QCOMPARE(accessible->imageInterface()->imageDescription(), first);

    // The shortener fails, so the code stays while the command brings no new link.
    m_fx.shortener = [](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 404, "Not Found", "gone");
    };
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/second")));
    QVERIFY(m_fx.takeBox());
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("QR-код"));
    // The description now says the code belongs to the earlier link, and names it.
    QCOMPARE(accessible->text(QAccessible::Description),
             QStringLiteral("QR-код прежней ссылки: ") + first);

    // A working service again, with a new link, which the description follows.
    m_fx.answerWell("https://sho.rt/R", &m_png);
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/third")));
    QCOMPARE(accessible->text(QAccessible::Description), link());
}

// Columns: the object name (empty: the window), its expected role, what pressing it does, and
// whether it offers a menu action.
void DesktopWaysTest::accessibility_rolesAndActions_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    // What pressing it does: the page it opens, "copy", or nothing to press.
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("menu");
    QTest::newRow("window") << QString() << int(QAccessible::Window) << QString() << false;
    QTest::newRow("QR picture") << "Image1" << int(QAccessible::Graphic) << "copy" << true;
    QTest::newRow("cup") << "Image2" << int(QAccessible::Link)
                         << outsidePages::donationPage().toString() << false;
    QTest::newRow("site link") << "bsSkinLinkLabel1" << int(QAccessible::Link)
                               << outsidePages::makerSite().toString() << false;
    QTest::newRow("service link") << "bsSkinLinkLabel2" << int(QAccessible::Link)
                                  << outsidePages::shortenerPage().toString() << false;
    QTest::newRow("glowing line") << "bsSkinVistaGlowLabel1" << int(QAccessible::StaticText)
                                  << QString() << false;
    QTest::newRow("input") << "bsSkinEdit1" << int(QAccessible::EditableText) << QString() << false;
    QTest::newRow("short link") << "bsSkinEdit2" << int(QAccessible::EditableText) << QString()
                                << false;
    QTest::newRow("announcer") << "announcer" << int(QAccessible::Notification) << QString()
                               << false;
}

void DesktopWaysTest::accessibility_rolesAndActions()
{
    QFETCH(QString, object);
    QFETCH(int, role);
    QFETCH(QString, press);
    QFETCH(bool, menu);
    QList<QUrl> opened;
    // Opening a page only records its address, with an empty string returned for each one.
    m_fx.form()->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return QString();
    });
    QWidget *widget = object.isEmpty() ? m_fx.form() : m_fx.form()->findChild<QWidget *>(object);
    QVERIFY(widget);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(int(accessible->role()), role);
    // Rows with nothing to press end after the role check.
    if (press.isEmpty())
        return;
    // Only links report the linked state.
    QCOMPARE(accessible->state().linked, role == QAccessible::Link);

    QAccessibleActionInterface *actions = accessible->actionInterface();
    QVERIFY(actions);
    const QString pressAction = QAccessibleActionInterface::pressAction();
    const QString menuAction = QAccessibleActionInterface::showMenuAction();
    QVERIFY(actions->actionNames().contains(pressAction));
    // Only the picture offers the menu action.
    QCOMPARE(actions->actionNames().contains(menuAction), menu);
    QGuiApplication::clipboard()->clear();
    actions->doAction(pressAction);
    // "copy" rows copy the logo and open no page; link rows open exactly their own page and show
    // no box.
    if (press == u"copy") {
        const auto box = m_fx.takeBox();
        QVERIFY(box);
        QCOMPARE(box->text, CopiedNotice);
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(256, 256));
        QVERIFY(opened.isEmpty());
    } else {
        QCOMPARE(opened, QList<QUrl>{QUrl(press)});
        QVERIFY(!m_fx.takeBox(0s));
    }
    // The menu action must show the picture's menu, which is then closed.
    if (menu) {
        actions->doAction(menuAction);
        auto *shown = m_fx.form()->findChild<QMenu *>(QStringLiteral("pictureMenu"));
        QVERIFY(shown);
        QTRY_VERIFY(shown->isVisible());
        shown->hide();
    }
    // Nothing happens twice, nor when asked for another action.
    actions->doAction(QAccessibleActionInterface::increaseAction());
    // At most one page has been opened, the one from the press.
    QVERIFY(opened.size() <= 1);
    QVERIFY(!m_fx.takeBox(0s));
}

// Orca builds a field's line from its runs of text attributes; a run that
// covers no character cost the link its last one ("…/s000" for "…/s0001").
void DesktopWaysTest::accessibility_fieldsReadWhole_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("input") << "bsSkinEdit1";
    QTest::newRow("short link") << "bsSkinEdit2";
}

// Sets a link in the field and reads it back through its accessible text, as a reader would.
void DesktopWaysTest::accessibility_fieldsReadWhole()
{
    QFETCH(QString, field);
    auto *edit = m_fx.form()->findChild<QLineEdit *>(field);
    const QString text = QStringLiteral("https://sho.rt/s0001");
    edit->setText(text);
    QAccessibleTextInterface *readable =
        QAccessible::queryAccessibleInterface(edit)->textInterface();
    QVERIFY(readable);
    QCOMPARE(readable->characterCount(), int(text.size()));
    QCOMPARE(readable->text(0, readable->characterCount()), text);
    // The line as a reader puts it together, run by run.
    QString line;
    // Walks the runs of attributes; each run must hold the offset it was asked about and end past
    // it, so the loop always advances and the runs together cover every character.
    for (int offset = 0; offset < readable->characterCount();) {
        int start = -1;
        int end = -1;
        readable->attributes(offset, &start, &end);
        QVERIFY2(start <= offset && offset < end, qPrintable(QString::number(offset)));
        // If a run ended one character early, the last "1" would be missing from the line and the
        // comparison below would fail.
        line += readable->text(offset, end);
        offset = end;
    }
    QCOMPARE(line, text);
    // Characters lie left to right, each inside the field, where the field
    // draws them (it scrolls its text as it paints).
    edit->repaint();
    const QRect first = readable->characterRect(0);
    const QRect second = readable->characterRect(1);
    // The second character starts at or right of where the first one ends.
    QVERIFY(first.isValid() && second.left() >= first.right());
    QVERIFY(QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(first));
    // A point in the middle of the second character maps back to offset 1.
    QCOMPARE(readable->offsetAtPoint(second.center()), 1);
}

// While a command runs the window is busy and the address read-only, also
// to a screen reader that would change it; afterwards neither.
void DesktopWaysTest::accessibility_runningCommand_busyAndReadOnly()
{
    // The held socket keeps the command running until the test answers it.
    QList<QPointer<QTcpSocket>> held;
    m_fx.shortener = [&](const TestRequest &, QTcpSocket *s) { held.append(s); };
    auto *address = m_fx.child<QLineEdit>("bsSkinEdit1");
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(m_fx.form());
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(address);
    // Before any command the window is not busy and the field can be edited.
    QVERIFY(!window->state().busy);
    QVERIFY(field->state().editable && !field->state().readOnly);

    const QString sent = QStringLiteral("https://example.com/busy");
    address->setText(sent);
    QTest::mouseClick(m_fx.child("bsSkinButton1"), Qt::LeftButton);
    QTRY_COMPARE(held.size(), 1);
    QVERIFY(window->state().busy);
    QVERIFY(field->state().readOnly && !field->state().editable);
    // Inserting, deleting and setting the value through accessibility must all leave the field as
    // it is while the command runs.
    field->editableTextInterface()->insertText(0, QStringLiteral("x"));
    field->editableTextInterface()->deleteText(0, 5);
    field->setText(QAccessible::Value, QStringLiteral("https://example.org/other"));
    QCOMPARE(address->text(), sent);

    QSignalSpy finished(m_fx.form(), &MainWindow::commandFinished);
    // Answering the held socket ends the command and lifts both states.
    TestServer::respond(held.first(), 200, "OK", "https://sho.rt/busy");
    QVERIFY(finished.wait(10000));
    QVERIFY(!window->state().busy);
    QVERIFY(field->state().editable && !field->state().readOnly);
    field->editableTextInterface()->replaceText(0, 5, QStringLiteral("http"));
    QCOMPARE(address->text(), QStringLiteral("http://example.com/busy"));
}

// Makes the application object and runs every test slot in order.
QTEST_MAIN(DesktopWaysTest)
#include "tst_desktopways.moc"
