// The window on the offscreen platform, driven as a user would, against
// local stand-ins for the two services.
#include "buttonedit.h"
#include "glowlabel.h"
#include "linklabel.h"
#include "mainwindow.h"
#include "outsidepages.h"
#include "picturebox.h"
#include "testserver.h"
#include "windowfixture.h"
#include "windowplace.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QResource>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

using Headers = QList<std::pair<QByteArray, QByteArray>>;
using namespace std::chrono_literals;

class WindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void layout_matchesTheDesign_data();
    void layout_matchesTheDesign();
    void secondCopy_isCascaded_data();
    void secondCopy_isCascaded();
    void window_isFixedTitledAndStartsInTheInput();
    void tab_followsTheReadingOrder_data();
    void tab_followsTheReadingOrder();
    void tab_reachesEveryControlAndNoCaption();
    void click_leavesTheFocusWhereItWas_data();
    void click_leavesTheFocusWhereItWas();
    void keys_doWhatAClickOnTheFocusedControlDoes_data();
    void keys_doWhatAClickOnTheFocusedControlDoes();
    void qtOwnWords_areRussian();
    void pressReleasedOutside_clicksNothing_data();
    void pressReleasedOutside_clicksNothing();
    void pagesThatCannotOpen_sayWhy_data();
    void pagesThatCannotOpen_sayWhy();
    void focusFrame_showsWhereTheKeyboardIs_data();
    void focusFrame_showsWhereTheKeyboardIs();
    void frame_isOursWithMinimizeAndClose();
    void skin_loadsFromTheCompressedResource();
    void storedPictures_drawnAsTheWholeOnesWouldBe();

    void unusableInput_warnsAndKeepsFields_data();
    void unusableInput_warnsAndKeepsFields();
    void enterInEitherField_runsTheCommand_data();
    void enterInEitherField_runsTheCommand();
    void command_showsLinkAndItsQrPicture();
    void command_overTlsWithTheExtraAuthority();
    void onlySpaces_areNoAddress();
    void secondPressDuringRequest_isIgnored();
    void failedShortening_emptiesTheLinkAndSkipsQr();
    void answerThatIsNotALink_isAnError();
    void emptyShortLink_endsQuietly();
    void failedQr_keepsTheLinkAndThePicture_data();
    void failedQr_keepsTheLinkAndThePicture();
    void verify_showsOnlyAVerifiedLink_data();
    void verify_showsOnlyAVerifiedLink();
    void largePicture_isCutAtTheEdgeUnderTheLabels();
    void screenReaders_hearWhatArrives_data();
    void screenReaders_hearWhatArrives();
    void longWait_saysWhoIsWaitedForAndEscapeEndsIt_data();
    void longWait_saysWhoIsWaitedForAndEscapeEndsIt();
    void escape_closesAnOpenBoxFirstAndIsNothingAtRest();

    void copyLink_putsTheFieldTextOnTheClipboard();
    void copyPicture_putsThePictureItselfOnTheClipboard();
    void outsideLinks_openTheirPagesOnce();
    void outsidePages_settingsOrTheShippedPage_data();
    void outsidePages_settingsOrTheShippedPage();
    void outsidePages_describedInWords_data();
    void outsidePages_describedInWords();
    void darkDesktopPalette_leavesTheWindowAsItIs();

private:
    // What screen readers were last told, while the announcer shows it.
    QString heard()
    {
        // The announcer is a child widget whose accessible name holds the last announcement.
        QWidget *announcer = m_fx.child("announcer");
        // Hidden means nothing is being announced, so an empty string comes back rather than a
        // name left over from an earlier announcement.
        return announcer->isVisible() ? announcer->accessibleName() : QString();
    }

    // Holds the services, the form and the boxes the form opened. init fills it and cleanup
    // empties it, so no state carries from one test or row to the next.
    WindowFixture m_fx;
    // The QR service's answer. init hands answerWell its address, so a test that assigns a new PNG
    // here before it runs a command changes what the service sends, as
    // largePicture_isCutAtTheEdgeUnderTheLabels does with a 300 x 300 one.
    QByteArray m_png;
};

void WindowTest::init()
{
    // At 111 x 111 the answer differs from the 256 x 256 logo and from the 105 x 105 box, so the
    // picture size and the box geometry each show whether a received picture arrived.
    m_png = makePng(QSize(111, 111));
    // Good answers by default: a link starting with this prefix, and m_png for the QR code. Tests
    // that need a failure or a held request replace the fixture's handlers afterwards.
    m_fx.answerWell("https://sho.rt/", &m_png);
    // The services start without TLS here. Only command_overTlsWithTheExtraAuthority starts them
    // again with true.
    m_fx.startServices(false);
    m_fx.makeForm();
}

void WindowTest::cleanup()
{
    // Runs even when a check fails and returns early, so a form or socket a test left behind does
    // not reach the next row.
    m_fx.tearDown();
}

// Each row names a widget by object name and gives its rectangle in clientArea coordinates, the
// text it must show and its tooltip. An empty text or hint means the widget must have none.
void WindowTest::layout_matchesTheDesign_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");

    // Every line except the blank one ends in a space before its line break, and the text compares
    // exactly, so those spaces are part of what is checked.
    const QString text =
        QStringLiteral("Довольно часто при общении в интернете люди пересылают друг другу \n"
                       "ссылки. Иногда эти ссылки бывают длинными. Совсем иногда — очень \n"
                       "длинными. Но почти всегда — слишком длинными. Для того чтобы \n"
                       "избавиться от этой проблемы, был создан этот сайт. Да, я знаю, что таких \n"
                       "тысячи, но этот же лучше!\n"
                       "\n"
                       "А дальше все просто: вставляете ссылку в поле для ввода, \n"
                       "нажимаете \"Сократить URL\" и получаете короткий, совсем короткий URL.\n");
    // The text block's own text column holds the paragraph above. Its hint is empty, so it must
    // have no tooltip.
    QTest::newRow("text block") << "bsSkinTextLabel1" << QRect(8, 108, 393, 125) << text
                                << QString();
    // The picture's tooltip tells the user that a click copies the picture to the clipboard.
    QTest::newRow("picture") << "Image1" << QRect(425, 65, 105, 105) << QString()
                             << QStringLiteral(
                                    "нажать на изображение чтобы скопировать в буфер обмена");
    QTest::newRow("coffee") << "Image2" << QRect(409, 242, 40, 41) << QString() << QString();
    QTest::newRow("site link") << "bsSkinLinkLabel1" << QRect(462, 271, 97, 17)
                               << QStringLiteral("Перейти на сайт") << QString();
    QTest::newRow("QR caption") << "bsSkinStdLabel1" << QRect(456, 192, 38, 13)
                                << QStringLiteral("QR-код") << QString();
    QTest::newRow("service link") << "bsSkinLinkLabel2" << QRect(332, 8, 214, 17)
                                  << QStringLiteral("Программа использует сервис Яндекс")
                                  << QString();
    QTest::newRow("input") << "bsSkinEdit1" << QRect(8, 33, 408, 19) << QString() << QString();
    // The short-link field starts empty and carries the hint that its button copies the link.
    QTest::newRow("short link") << "bsSkinEdit2" << QRect(8, 82, 311, 19) << QString()
                                << QStringLiteral(
                                       "нажать на кнопку чтобы скопировать в буфер обмена");
    QTest::newRow("button") << "bsSkinButton1" << QRect(422, 32, 124, 25)
                            << QStringLiteral("Сократить URL") << QString();
    QTest::newRow("link caption") << "bsSkinLabel3" << QRect(8, 12, 64, 21)
                                  << QStringLiteral("Ссылка") << QString();
    QTest::newRow("short caption") << "bsSkinLabel1" << QRect(8, 59, 128, 21)
                                   << QStringLiteral("Сокращенная ссылка") << QString();
    // Ours: the line under the text that tells of a long wait, and the tick
    // beside a verified link.
    QTest::newRow("status line") << "statusLine" << QRect(8, 224, 393, 16) << QString()
                                 << QString();
    // The tick's tooltip uses the same words as its accessible description in
    // verify_showsOnlyAVerifiedLink.
    QTest::newRow("verified mark") << "verifiedMark" << QRect(323, 83, 17, 17) << QString()
                                   << QStringLiteral("Ссылка проверена: ведёт на ваш адрес");
}

void WindowTest::layout_matchesTheDesign()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    // findChild searches the whole tree of the form, so the check on the next lines also catches a
    // widget placed at some other depth.
    auto *w = m_fx.form()->findChild<QWidget *>(name);
    QVERIFY(w);
    // All these rectangles are relative to clientArea, so the parent is checked before the
    // geometry means anything.
    QCOMPARE(w->parentWidget()->objectName(), QStringLiteral("clientArea"));
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->toolTip(), hint);
    // Only the first matching type is compared. Picture boxes are none of the three types, so for
    // them only geometry and tooltip count. An edit's empty text column means the field starts
    // empty.
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), text);
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        QCOMPARE(edit->text(), text);
}

void WindowTest::window_isFixedTitledAndStartsInTheInput()
{
    QCOMPARE(m_fx.form()->windowTitle(), QStringLiteral("Brevora v1.0"));
    // The client area is the form without its own title bar and border.
    // frame_isOursWithMinimizeAndClose checks where it sits.
    QCOMPARE(m_fx.child("clientArea")->size(), QSize(554, 291));
    // A minimum equal to the maximum makes the size fixed, which is why the maximize hint must be
    // absent too.
    QCOMPARE(m_fx.form()->minimumSize(), m_fx.form()->maximumSize());
    QVERIFY(!(m_fx.form()->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(m_fx.form()->windowFlags() & Qt::WindowMinimizeButtonHint);
    // QTRY waits because focus reaches the field only once the shown window has been activated,
    // which happens after the show call returns.
    QTRY_COMPARE(QApplication::focusWidget(), m_fx.child("bsSkinEdit1"));

    auto *glow = m_fx.child<GlowLabel>("bsSkinVistaGlowLabel1");
    QCOMPARE(glow->pos(), QPoint(8, 247));
    QCOMPARE(
        glow->text(),
        QStringLiteral("Вам понравился програма? Вы можете угостить автора чашечкой кофе :-) =>"));
    QCOMPARE(glow->glowSize(), 10);
    // Equal to its sizeHint means the label is as large as its glowing text needs, with no
    // clipping or stretch.
    QCOMPARE(glow->size(), glow->sizeHint());

    // The stored pictures at their own sizes, the logo drawn at 105 x 105.
    QCOMPARE(m_fx.child<PictureBox>("Image1")->picture().size(), QSize(256, 256));
    QCOMPARE(m_fx.child<PictureBox>("Image2")->picture().size(), QSize(150, 150));
    QCOMPARE(m_fx.child("Image1")->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(m_fx.child("Image2")->cursor().shape(), Qt::PointingHandCursor);
    // grab shows the box as drawn, at 105 x 105, while picture() above is the 256 x 256 image
    // behind it.
    const QImage shown = m_fx.child("Image1")->grab().toImage();
    QCOMPARE(shown.size(), QSize(105, 105));
    // The pixel at (52, 52) lies at the centre of the 105 x 105 drawing. A non-zero alpha there
    // shows the logo was actually painted.
    QVERIFY(shown.pixelColor(52, 52).alpha() > 0);

    // Both outside links must look and feel like links, with underlined text and a hand cursor.
    for (const char *name : {"bsSkinLinkLabel1", "bsSkinLinkLabel2"}) {
        auto *link = m_fx.child<LinkLabel>(name);
        QVERIFY(link->font().underline());
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    }
    // Tab reaches the button, a click does not take the focus from the field.
    QCOMPARE(m_fx.child("bsSkinButton1")->focusPolicy(), Qt::TabFocus);
}

void WindowTest::frame_isOursWithMinimizeAndClose()
{
    // The outer size is fixed at 570 x 330. The client area at (8, 31) of 554 x 291 leaves 8
    // pixels on the left and right (570 - 554 = 16) and 8 below (330 - 31 - 291 = 8), with the
    // 31-pixel title bar above.
    QCOMPARE(m_fx.form()->size(), QSize(570, 330));
    QCOMPARE(m_fx.form()->minimumSize(), QSize(570, 330));
    QCOMPARE(m_fx.form()->maximumSize(), QSize(570, 330));
    QCOMPARE(m_fx.child("clientArea")->geometry(), QRect(8, 31, 554, 291));
    // Frameless: the title bar, its buttons and the system menu are the window's own widgets, so
    // each is checked here as a widget.
    QVERIFY(m_fx.form()->windowFlags() & Qt::FramelessWindowHint);

    auto *title = m_fx.child("titleBar");
    QCOMPARE(title->geometry(), QRect(0, 0, 570, 31));
    // There is no maximize button to find, which agrees with the fixed size.
    QVERIFY(!m_fx.form()->findChild<QWidget *>(QStringLiteral("maximizeButton")));
    // The first QMenu under the form stands for the system menu that Alt+Space opens below.
    auto *menu = m_fx.form()->findChild<QMenu *>();
    QVERIFY(menu);
    QStringList enabled;
    // Disabled entries and separators are skipped, so only these three entries may be usable.
    for (QAction *action : menu->actions())
        if (action->isEnabled() && !action->isSeparator())
            enabled << action->text();
    QCOMPARE(enabled, (QStringList{QStringLiteral("Переместить"), QStringLiteral("Свернуть"),
                                   QStringLiteral("Закрыть")}));

    // A double click on the title changes nothing.
    QTest::mouseDClick(title, Qt::LeftButton, {}, QPoint(200, 15));
    QCOMPARE(m_fx.form()->size(), QSize(570, 330));
    // Neither the size nor the window state may show a maximize after the double click.
    QVERIFY(!(m_fx.form()->windowState() & Qt::WindowMaximized));

    // QTRY waits for the state change, since minimizing goes through the platform.
    QTest::mouseClick(m_fx.child("minimizeButton"), Qt::LeftButton);
    QTRY_VERIFY(m_fx.form()->windowState() & Qt::WindowMinimized);
    // The window is restored and active again so that the key clicks below reach the field.
    m_fx.form()->showNormal();
    QVERIFY(QTest::qWaitForWindowActive(m_fx.form()));

    // Keyboard users keep the system menu and Alt+F4.
    QTest::keyClick(m_fx.child("bsSkinEdit1"), Qt::Key_Space, Qt::AltModifier);
    QTRY_VERIFY(menu->isVisible());
    // The menu is closed first so that Alt+F4 goes to the field rather than to the menu.
    menu->hide();
    QTest::keyClick(m_fx.child("bsSkinEdit1"), Qt::Key_F4, Qt::AltModifier);
    // Alt+F4 only hides the form, so it is shown again and the close button can be tried on the
    // same form.
    QTRY_VERIFY(!m_fx.form()->isVisible());
    // Waiting until the window is exposed lets the click on the close button reach a drawn window.
    m_fx.form()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_fx.form()));
    QTest::mouseClick(m_fx.child("closeButton"), Qt::LeftButton);
    QTRY_VERIFY(!m_fx.form()->isVisible());
}

void WindowTest::skin_loadsFromTheCompressedResource()
{
    // The skin is stored in the application's resources under this path.
    const QResource resource(QStringLiteral(":/skin/brevora.qss"));
    QVERIFY(resource.isValid());
    // The check is on how the resource is stored, not on the text it holds.
    QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
    QVERIFY(m_fx.form()->styleSheet().contains(QStringLiteral("QPushButton#bsSkinButton1")));
    // An exact match: the form's stylesheet is the resource's decompressed text as a whole, with
    // nothing added or changed.
    QCOMPARE(m_fx.form()->styleSheet(),
             QString::fromUtf8(QResource(QStringLiteral(":/skin/brevora.qss")).uncompressedData()));
    // Applied: the button is drawn with the skin's colours, not the platform's.
    QCOMPARE(m_fx.child<QPushButton>("bsSkinButton1")->palette().color(QPalette::ButtonText),
             QColor(Qt::white));

    // The button glows while the pointer is over it, and stops when it leaves.
    auto *button = m_fx.child<QPushButton>("bsSkinButton1");
    // The effect exists from the start and is only switched on and off, so it must be present but
    // off before the pointer arrives.
    QVERIFY(button->graphicsEffect());
    QVERIFY(!button->graphicsEffect()->isEnabled());
    // Moving the pointer onto the button sends it the enter event. QTRY waits for the effect to
    // react.
    QTest::mouseMove(button, button->rect().center());
    QTRY_VERIFY(button->graphicsEffect()->isEnabled());
    // Moving to the input field takes the pointer off the button, which turns the glow off again.
    QTest::mouseMove(m_fx.child("bsSkinEdit1"), QPoint(5, 5));
    QTRY_VERIFY(!button->graphicsEffect()->isEnabled());
}

void WindowTest::storedPictures_drawnAsTheWholeOnesWouldBe()
{
    // The window draws views made by the build and decodes the stored
    // pictures only when one is copied; what it shows must not change.
    for (const auto &[name, stored] :
         {std::pair{"Image1", ":/images/logo.png"}, std::pair{"Image2", ":/images/coffee.png"}}) {
        // Each window box is compared with a fresh box of the same size given the picture decoded
        // straight from the stored PNG.
        auto *box = m_fx.child<PictureBox>(name);
        PictureBox reference;
        reference.resize(box->size());
        reference.setPicture(QImage(QLatin1String(stored), "PNG"));
        // Both boxes draw into a transparent ARGB image. With DrawChildren alone and no window
        // background, only the box's own painting ends up in the image.
        const auto drawn = [](PictureBox *b) {
            QImage image(b->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            b->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        // The prepared view the window draws must match, pixel for pixel, what the full decoded
        // picture would have drawn.
        QCOMPARE(drawn(box), drawn(&reference));
        // picture() hands out the full decoded picture, the one that goes to the clipboard, and
        // not the prepared view.
        QCOMPARE(box->picture(), QImage(QLatin1String(stored), "PNG"));
    }
}

namespace {

// Tab's way through the window, from the input round to it again.
const QStringList TabChain{QStringLiteral("bsSkinEdit1"),      QStringLiteral("bsSkinButton1"),
                           QStringLiteral("bsSkinEdit2"),      QStringLiteral("bsSkinEdit2Button"),
                           QStringLiteral("Image1"),           QStringLiteral("Image2"),
                           QStringLiteral("bsSkinLinkLabel1"), QStringLiteral("bsSkinLinkLabel2")};

} // namespace

void WindowTest::tab_followsTheReadingOrder_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // One row for each control, pairing it with the one Tab should reach next.
    for (qsizetype i = 0; i < TabChain.size(); ++i) {
        // The modulo closes the ring: for i = 7, (7 + 1) % 8 = 0, so the row "bsSkinLinkLabel2 to
        // bsSkinEdit1" is added.
        const QString &to = TabChain.at((i + 1) % TabChain.size());
        QTest::addRow("%s to %s", qPrintable(TabChain.at(i)), qPrintable(to))
            << TabChain.at(i) << to;
    }
}

void WindowTest::tab_followsTheReadingOrder()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QWidget *first = m_fx.child(qPrintable(from));
    // TabFocusReason puts the focus on the control as Tab would, without depending on which widget
    // held it before.
    first->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_fx.child(qPrintable(to)));
    // Backtab must come straight back, so the chain holds the same in both directions.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), first);
}

void WindowTest::tab_reachesEveryControlAndNoCaption()
{
    QWidget *input = m_fx.child("bsSkinEdit1");
    QTRY_COMPARE(QApplication::focusWidget(), input);
    QStringList walked;
    // The name is recorded before each Tab. The walk stops on reaching the input again, or once it
    // has one name more than the chain, so a ring that skips the input cannot hang and shows up as
    // an extra name.
    do {
        walked << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    } while (QApplication::focusWidget() != input && walked.size() <= TabChain.size());
    QCOMPARE(walked, TabChain);

    // Nothing else in the window takes the focus from Tab, so no caption,
    // text block or title bar button can be reached some other way.
    QStringList takers;
    // Every visible child that Tab could ever reach is collected, whether or not it lies on the
    // walk above. StrongFocus contains the TabFocus bit too.
    for (QWidget *w : m_fx.form()->findChildren<QWidget *>())
        if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
            takers << w->objectName();
    // Both lists are sorted because this check is about which controls take focus; the order was
    // already checked by the walk.
    takers.sort();
    QStringList expected = TabChain;
    expected.sort();
    QCOMPARE(takers, expected);
}

void WindowTest::click_leavesTheFocusWhereItWas_data()
{
    QTest::addColumn<QString>("clicked");
    // opensBox is true for the three controls whose click shows a box here: the button warns about
    // the empty input, the copy button and the QR picture each show a copy notice. The others only
    // open a page through the opener.
    QTest::addColumn<bool>("opensBox");
    QTest::newRow("button") << "bsSkinButton1" << true;
    QTest::newRow("copy button") << "bsSkinEdit2Button" << true;
    QTest::newRow("QR picture") << "Image1" << true;
    QTest::newRow("cup") << "Image2" << false;
    QTest::newRow("site link") << "bsSkinLinkLabel1" << false;
    QTest::newRow("service link") << "bsSkinLinkLabel2" << false;
}

void WindowTest::click_leavesTheFocusWhereItWas()
{
    QFETCH(QString, clicked);
    QFETCH(bool, opensBox);
    // An opener that returns an empty string stands for a page that opened, so the link and cup
    // clicks show no box. pagesThatCannotOpen_sayWhy shows that a non-empty string becomes a box.
    m_fx.form()->setUrlOpener([](const QUrl &) { return QString(); });
    // Each clicked control is tried with the focus in both fields.
    for (const char *field : {"bsSkinEdit1", "bsSkinEdit2"}) {
        QWidget *typing = m_fx.child(field);
        // The box opened for the first field is taken before the loop comes round, so the next
        // setFocus is not held back by a modal notice.
        typing->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), typing);
        QTest::mouseClick(m_fx.child(qPrintable(clicked)), Qt::LeftButton, {}, QPoint(5, 5));
        // The window's own focus: a notice the click opened has the
        // application's meanwhile.
        QCOMPARE(m_fx.form()->focusWidget(), typing);
        // Five seconds when a box must come, none when it must not, so the rows with no box finish
        // without waiting.
        QCOMPARE(m_fx.takeBox(opensBox ? 5s : 0s).has_value(), opensBox);
    }
}

void WindowTest::keys_doWhatAClickOnTheFocusedControlDoes_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("does");

    // Space always gets a row; Return and keypad Enter are added unless enter is false. Every call
    // below uses the default, so each control gets all three rows.
    const auto keys = [](const char *name, const QString &does, bool enter = true) {
        QTest::addRow("%s, Space", name)
            << name << int(Qt::Key_Space) << Qt::KeyboardModifiers() << does;
        if (!enter)
            return;
        QTest::addRow("%s, Return", name)
            << name << int(Qt::Key_Return) << Qt::KeyboardModifiers() << does;
        // Keypad Enter carries KeypadModifier, as it does from a real keypad, so a handler that
        // looks only at Key_Return would miss it.
        QTest::addRow("%s, keypad Enter", name)
            << name << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << does;
    };
    keys("bsSkinButton1", QStringLiteral("shortens"));
    keys("bsSkinEdit2Button", QStringLiteral("copies the link"));
    keys("Image1", QStringLiteral("copies the picture"));
    // Only the picture also copies on Ctrl+C, as a copy key on the thing that has focus.
    QTest::newRow("Image1, Ctrl+C")
        << "Image1" << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ControlModifier)
        << QStringLiteral("copies the picture");
    keys("Image2", QStringLiteral("opens donation"));
    keys("bsSkinLinkLabel1", QStringLiteral("opens site"));
    keys("bsSkinLinkLabel2", QStringLiteral("opens service"));
}

void WindowTest::keys_doWhatAClickOnTheFocusedControlDoes()
{
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, does);
    QList<QUrl> opened;
    m_fx.form()->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return QString();
    });
    QSignalSpy finished(m_fx.form(), &MainWindow::commandFinished);
    // A usable address in the input gives the "shortens" rows a command to run, and a known link
    // in the second field gives the copy rows a known text.
    m_fx.child<QLineEdit>("bsSkinEdit1")->setText(QStringLiteral("http://example.com/long"));
    m_fx.child<QLineEdit>("bsSkinEdit2")->setText(QStringLiteral("https://sho.rt/kept"));
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The clipboard starts with other text, so it shows whether a copy happened and also that the
    // opening rows leave it alone.
    clipboard->setText(QStringLiteral("something else"));

    QWidget *target = m_fx.child(qPrintable(focused));
    target->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);
    // One full press and release first, then two auto-repeat presses sent straight to the control.
    QTest::keyClick(target, Qt::Key(key), modifiers);
    // A held key does it once: each time may open a notice or a browser.
    for (int repeat = 0; repeat < 2; ++repeat) {
        // The last argument marks the event as auto-repeat, as a key held down produces.
        QKeyEvent held(QEvent::KeyPress, key, modifiers, QString(), true);
        QApplication::sendEvent(target, &held);
    }

    if (does == u"shortens") {
        QVERIFY(finished.wait(10000));
        // Exactly one request to the shortening path, though the key was pressed three times.
        QCOMPARE(m_fx.requestsTo("/--"), 1);
        // The link field now holds the fixture's answer, which starts with the prefix given to
        // answerWell.
        QVERIFY(m_fx.child<QLineEdit>("bsSkinEdit2")
                    ->text()
                    .startsWith(QStringLiteral("https://sho.rt/")));
        QVERIFY(opened.isEmpty());
        return;
    }
    // Copying or opening a page must not touch the services.
    QVERIFY(m_fx.server()->requests().isEmpty());
    if (does.startsWith(u"copies")) {
        const auto box = m_fx.takeBox();
        QVERIFY(box);
        QVERIFY(opened.isEmpty());
        if (does == u"copies the link") {
            QCOMPARE(box->text, QStringLiteral(" Ссылка скопирована в буфер обмена"));
            QCOMPARE(clipboard->text(), QStringLiteral("https://sho.rt/kept"));
        } else {
            QCOMPARE(box->text, QStringLiteral(" Картинка скопирована в буфер обмена"));
            QCOMPARE(clipboard->image().size(), QSize(256, 256));
        }
        // No second notice: the auto-repeats added no further copy.
        QVERIFY(!m_fx.takeBox(0s));
        return;
    }
    // Each "opens" row expects its page from outsidePages, so the test follows whatever the build
    // configured rather than fixed addresses.
    const QUrl expected = does == u"opens donation" ? outsidePages::donationPage()
                          : does == u"opens site"   ? outsidePages::makerSite()
                                                    : outsidePages::shortenerPage();
    // Exactly one page opened, once, for a press and two repeats.
    QCOMPARE(opened, QList<QUrl>{expected});
    QVERIFY(!m_fx.takeBox(0s));
    QCOMPARE(clipboard->text(), QStringLiteral("something else"));
}

// Qt's own words in the window are Russian whatever the locale: the
// field's menu, the file dialog and the question it asks.
void WindowTest::qtOwnWords_areRussian()
{
    // Any Cyrillic character is enough, so texts with shortcuts, mnemonics or Latin letters still
    // pass.
    const auto isRussian = [](const QString &text) {
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
    };
    // createStandardContextMenu hands ownership to the caller, so the unique_ptr deletes the menu
    // at the end.
    const std::unique_ptr<QMenu> menu(
        m_fx.child<QLineEdit>("bsSkinEdit1")->createStandardContextMenu());
    int named = 0;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        ++named;
        QVERIFY2(isRussian(action->text()), qPrintable(action->text()));
    }
    // At least six named entries, so the loop above cannot pass on an empty or nearly empty menu.
    QVERIFY(named >= 6); // undo, redo, cut, copy, paste, delete, select all
    QFileDialog dialog(m_fx.form());
    // Qt's own dialog is used, since a native one would show the platform's words rather than Qt's
    // translated labels.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    for (const auto label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType,
                             QFileDialog::Accept, QFileDialog::Reject})
        QVERIFY2(isRussian(dialog.labelText(label)), qPrintable(dialog.labelText(label)));
    // The context "QFileDialog" with this source text gives the overwrite question a save dialog
    // asks; translate returns the source unchanged when no translation is loaded, which would fail
    // the check.
    const QString question = QCoreApplication::translate(
        "QFileDialog", "%1 already exists.\nDo you want to replace it?");
    QVERIFY2(isRussian(question), qPrintable(question));
}

void WindowTest::pressReleasedOutside_clicksNothing_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("QR picture") << "Image1";
    QTest::newRow("cup") << "Image2";
    QTest::newRow("site link") << "bsSkinLinkLabel1";
    QTest::newRow("service link") << "bsSkinLinkLabel2";
}

void WindowTest::pressReleasedOutside_clicksNothing()
{
    // As on a button: a press let go off the control is taken back, and the
    // next press and release on it clicks.
    QFETCH(QString, control);
    QList<QUrl> opened;
    m_fx.form()->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return QString();
    });
    QWidget *target = m_fx.child(qPrintable(control));
    // The press is inside the control and the release at (-5, -5) falls outside its rectangle.
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(-5, -5));
    QVERIFY(opened.isEmpty());
    // Nothing may open and no box may appear after the release outside.
    QVERIFY(!m_fx.takeBox(0s));

    // A full click afterwards must still work, so the cancelled press did not leave the control
    // stuck.
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(5, 5));
    // The QR picture copies and shows a notice; the other controls open one page each.
    if (control == u"Image1")
        QVERIFY(m_fx.takeBox());
    else
        QCOMPARE(opened.size(), 1);
}

void WindowTest::pagesThatCannotOpen_sayWhy_data()
{
    QTest::addColumn<QString>("control");
    // true clears the site link's address, so no about page is found; false keeps it and lets the
    // opener fail instead.
    QTest::addColumn<bool>("pageMissing"); // else the desktop cannot open it
    QTest::addColumn<QString>("said");
    const QString missing = QStringLiteral("Страница о программе не найдена: рядом с программой "
                                           "нет файла about.html.");
    // Only the start of the box text is compared, since the rest carries the reason the opener
    // returned.
    const QString unopened = QStringLiteral("Не удалось открыть страницу ");
    QTest::newRow("site link, no about page") << "bsSkinLinkLabel1" << true << missing;
    QTest::newRow("site link, no browser") << "bsSkinLinkLabel1" << false << unopened;
    QTest::newRow("service link, no browser") << "bsSkinLinkLabel2" << false << unopened;
    QTest::newRow("cup, no browser") << "Image2" << false << unopened;
}

void WindowTest::pagesThatCannotOpen_sayWhy()
{
    QFETCH(QString, control);
    QFETCH(bool, pageMissing);
    QFETCH(QString, said);
    auto *site = m_fx.child<LinkLabel>("bsSkinLinkLabel1");
    // The shipped address is kept so it can be put back after the test.
    const QUrl shipped = site->url();
    // The scope guard puts it back on every exit, including the early return of a failed check.
    const auto restore = qScopeGuard([&] { site->setUrl(shipped); });
    if (pageMissing)
        site->setUrl(QUrl());
    int asked = 0;
    // This opener always fails with a reason and counts how often it is asked.
    m_fx.form()->setUrlOpener([&](const QUrl &) {
        ++asked;
        return QStringLiteral("в системе нет программы, которая её откроет");
    });
    QWidget *target = m_fx.child(qPrintable(control));
    target->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);
    // Return on the focused control does what a click does, as
    // keys_doWhatAClickOnTheFocusedControlDoes shows.
    QTest::keyClick(target, Qt::Key_Return);
    const auto box = m_fx.takeBox();
    QVERIFY(box);
    QVERIFY2(box->text.startsWith(said), qPrintable(box->text));
    // A missing page is reported without asking the opener; a page that exists is tried once.
    QCOMPARE(asked, pageMissing ? 0 : 1);
}

void WindowTest::focusFrame_showsWhereTheKeyboardIs_data()
{
    QTest::addColumn<QString>("control");
    for (const QString &name : TabChain)
        QTest::newRow(qPrintable(name)) << name;
}

void WindowTest::focusFrame_showsWhereTheKeyboardIs()
{
    QFETCH(QString, control);
    QWidget *w = m_fx.child(qPrintable(control));
    // Some control must hold the focus before it can be cleared, so the first picture shows no
    // frame anywhere.
    QTRY_VERIFY(QApplication::focusWidget());
    QApplication::focusWidget()->clearFocus();
    const QImage without = m_fx.form()->grab().toImage();
    w->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(w->hasFocus());
    const QImage with = m_fx.form()->grab().toImage();

    // The frame is drawn where the control is seen, and only there.
    const QRect at(w->mapTo(m_fx.form(), QPoint(0, 0)), w->size());
    int changed = 0;
    // Every pixel that differs between the two grabs must lie inside that rectangle; the first one
    // outside fails with its x,y.
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y)) {
                ++changed;
                QVERIFY2(at.contains(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
    // At least 20 changed pixels, so a frame too faint or too small to see fails as if it were
    // missing.
    QVERIFY2(changed >= 20, qPrintable(QString::number(changed)));
}

void WindowTest::unusableInput_warnsAndKeepsFields_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("selected"); // the character shown where it is; -1: none
    // An empty field gets the plain request for an address and has nothing to select.
    QTest::newRow("empty") << QString() << QStringLiteral("Введите адрес который нужно укоротить")
                           << -1;
    // Each Cyrillic letter takes six bytes in the request.
    QTest::newRow("over the length limit")
        << (QStringLiteral("https://example.com/") + QString(11000, QChar(u'я')))
        << QStringLiteral("Адрес слишком длинный: в запросе он займёт 65 КиБ, а можно не больше "
                          "64 КиБ")
        << -1;
    // A line break looks like a space in the field: it is selected there, and
    // the words say where it is. The space around the address counts in the
    // field, not in the words.
    QTest::newRow("a line break inside")
        << QStringLiteral("  https://example.com/long/path\nrest")
        << QStringLiteral("Адрес содержит перевод строки на 30-м месте, после "
                          "«…://example.com/long/path»; такой адрес не отправлен")
        << 31;
    // An invisible character is found the same way; the place counts an
    // emoji as the one character a person sees, the field as two units.
    QTest::newRow("a zero-width space after an emoji")
        << QStringLiteral(" https://e.com/\U0001F600\u200bx")
        << QStringLiteral("Адрес содержит невидимый символ U+200B на 16-м месте, после "
                          "«https://e.com/\U0001F600»; такой адрес не отправлен")
        << 17;
    // -1: the warning names no single character, so nothing is selected.
    QTest::newRow("no scheme")
        << QStringLiteral("example.com/a")
        << QStringLiteral("Адрес должен начинаться с https:// или http://: допишите начало "
                          "(обычно https://); без него адрес не отправлен")
        << -1;
    // A control character with no space before it: index 0 in the field and place 1 in the words,
    // with no text before it to quote.
    QTest::newRow("another control at the start")
        << QStringLiteral("\x01https://example.com/")
        << QStringLiteral("Адрес содержит управляющий символ U+0001 на 1-м месте, в самом "
                          "начале; такой адрес не отправлен")
        << 0;
}

void WindowTest::unusableInput_warnsAndKeepsFields()
{
    QFETCH(QString, input);
    QFETCH(QString, warning);
    QFETCH(int, selected);
    m_fx.child<QLineEdit>("bsSkinEdit1")->setText(input);
    // The field keeps the text exactly as set, so the character indexes in the rows match the
    // field.
    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit1")->text(), input);
    // A previous link is set so the check below shows that a refused address leaves it alone.
    m_fx.child<QLineEdit>("bsSkinEdit2")->setText(QStringLiteral("https://sho.rt/old"));
    QTest::mouseClick(m_fx.child("bsSkinButton1"), Qt::LeftButton);
    const auto box = m_fx.takeBox();
    QVERIFY(box);
    // Title, icon and the single OK button are checked alongside the words, since the dialog shows
    // all of them.
    QCOMPARE(box->title, QStringLiteral("Warnung"));
    QCOMPARE(box->text, warning);
    QCOMPARE(box->icon, QMessageBox::Warning);
    QCOMPARE(box->buttons, 1);
    QCOMPARE(box->buttonText, QStringLiteral("OK"));
    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit2")->text(), QStringLiteral("https://sho.rt/old"));
    // The default 256 x 256 logo stays, and no request reaches the server.
    QCOMPARE(m_fx.child<PictureBox>("Image1")->picture().size(), QSize(256, 256));
    QVERIFY(m_fx.server()->requests().isEmpty());
    auto *address = m_fx.child<QLineEdit>("bsSkinEdit1");
    QCOMPARE(address->text(), input);
    // QLineEdit reports -1 when nothing is selected, which matches the rows that select nothing.
    QCOMPARE(address->selectionStart(), selected);
    if (selected >= 0) {
        // Exactly the one character at fault is selected.
        QCOMPARE(address->selectedText(), input.mid(selected, 1));
        // The focus returns to the field so the selection can be seen. QTRY waits because it
        // arrives after the box is taken.
        QTRY_VERIFY(address->hasFocus());
    }
}

void WindowTest::enterInEitherField_runsTheCommand_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("input") << "bsSkinEdit1";
    QTest::newRow("short link") << "bsSkinEdit2";
}

void WindowTest::enterInEitherField_runsTheCommand()
{
    QFETCH(QString, field);
    QSignalSpy finished(m_fx.form(), &MainWindow::commandFinished);
    m_fx.child<QLineEdit>("bsSkinEdit1")->setText(QStringLiteral("http://example.com/long"));
    // The row's field gets the focus, so Return reaches it rather than the button.
    auto *target = m_fx.form()->findChild<QLineEdit *>(field);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    // Up to ten seconds for the command to end, covering both the shortening and the QR request.
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_fx.requestsTo("/--"), 1);
    QVERIFY(
        m_fx.child<QLineEdit>("bsSkinEdit2")->text().startsWith(QStringLiteral("https://sho.rt/")));
}

void WindowTest::command_showsLinkAndItsQrPicture()
{
    // Query, fragment, a space and Cyrillic text all have to survive encoding and come back
    // unchanged once the server decodes the query.
    const QString address = QStringLiteral("https://example.com/a?b=1&c=2#part пример");
    QVERIFY(m_fx.runCommand(address));
    // One command makes two requests, in this order: shorten, then QR.
    QCOMPARE(m_fx.server()->requests().size(), 2);
    const TestRequest shorten = m_fx.server()->requests().at(0);
    const TestRequest qr = m_fx.server()->requests().at(1);
    QCOMPARE(QString::fromUtf8(*shorten.queryValue("url")), address);

    const QString link = m_fx.child<QLineEdit>("bsSkinEdit2")->text();
    QVERIFY(link.startsWith(QStringLiteral("https://sho.rt/")));
    QCOMPARE(qr.path(), QByteArray("/qr/"));
    // The QR request always carries clean=1.
    QCOMPARE(qr.queryValue("clean"), std::optional<QByteArray>("1"));
    // The QR code is asked for the exact link shown in the field.
    QCOMPARE(QString::fromUtf8(*qr.queryValue("text")), link);
    // One identity for both requests of a command.
    QVERIFY(!shorten.header("User-Agent").isEmpty());
    QCOMPARE(qr.header("User-Agent"), shorten.header("User-Agent"));

    auto *picture = m_fx.child<PictureBox>("Image1");
    // The box grows to the received picture's 111 x 111 instead of staying at 105 x 105.
    QCOMPARE(picture->geometry(), QRect(425, 65, 111, 111));
    QCOMPARE(picture->picture(), QImage::fromData(m_png, "PNG"));
    // Compared as RGB32 so differences in alpha format between the grab and the decoded PNG do not
    // count.
    QCOMPARE(picture->grab().toImage().convertToFormat(QImage::Format_RGB32),
             QImage::fromData(m_png, "PNG").convertToFormat(QImage::Format_RGB32));
    // The button is enabled again once the command ends.
    QVERIFY(m_fx.child("bsSkinButton1")->isEnabled());

    // The next command comes under a new identity.
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/second")));
    QCOMPARE(m_fx.server()->requests().size(), 4);
    // Request 2 is the second command's shortening request, and its identity differs from the
    // first command's.
    QVERIFY(m_fx.server()->requests().at(2).header("User-Agent") != shorten.header("User-Agent"));
}

void WindowTest::command_overTlsWithTheExtraAuthority()
{
    // The services restart with TLS, and the form is built again after them so that it talks to
    // the new ones.
    m_fx.startServices(true);
    m_fx.makeForm();
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    QVERIFY(
        m_fx.child<QLineEdit>("bsSkinEdit2")->text().startsWith(QStringLiteral("https://sho.rt/")));
    // The 111 x 111 size shows the QR answer also came through over TLS.
    QCOMPARE(m_fx.child("Image1")->size(), QSize(111, 111));
}

// White space is no address: the same warning as an empty field.
void WindowTest::onlySpaces_areNoAddress()
{
    auto *field = m_fx.child<QLineEdit>("bsSkinEdit1");
    // Spaces and a tab, with no other character.
    field->setText(QStringLiteral(" \t  "));
    QTest::keyClick(field, Qt::Key_Return);
    const auto box = m_fx.takeBox();
    QVERIFY(box);
    QCOMPARE(box->text, QStringLiteral("Введите адрес который нужно укоротить"));
    QCOMPARE(box->icon, QMessageBox::Warning);
    // The field is left as typed; the whitespace is not trimmed away.
    QCOMPARE(field->text(), QStringLiteral(" \t  "));
    QVERIFY(m_fx.server()->requests().isEmpty());
}

void WindowTest::secondPressDuringRequest_isIgnored()
{
    QList<QPointer<QTcpSocket>> held;
    // The handler keeps the socket and never answers, so the command stays running until the test
    // responds. QPointer turns null if the socket is deleted first.
    m_fx.shortener = [&](const TestRequest &, QTcpSocket *s) { held.append(s); };
    auto *address = m_fx.child<QLineEdit>("bsSkinEdit1");
    const QString first = QStringLiteral("http://example.com/");
    address->setText(first);
    QTest::mouseClick(m_fx.child("bsSkinButton1"), Qt::LeftButton);
    // Waiting until the request has reached the server makes sure the command is really running.
    QTRY_COMPARE(held.size(), 1);
    QVERIFY(m_fx.form()->isCommandRunning());
    // The client area shows the busy cursor for as long as the command runs.
    QCOMPARE(m_fx.child("clientArea")->cursor().shape(), Qt::BusyCursor);

    // While it runs, the address cannot change by typing, pasting or being
    // handed over, and no press starts another command.
    QGuiApplication::clipboard()->setText(QStringLiteral("http://example.org/pasted"));
    address->setFocus();
    // End, typing, Ctrl+V and Backspace each try a different way of editing the address.
    QTest::keyClick(address, Qt::Key_End);
    QTest::keyClicks(address, QStringLiteral("typed"));
    QTest::keyClick(address, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(address, Qt::Key_Backspace);
    // A handed-over address must be refused while the command runs, like a typed one.
    m_fx.form()->shorten(QStringLiteral("http://example.org/handed"));
    QTest::mouseClick(m_fx.child("bsSkinButton1"), Qt::LeftButton);
    QTest::keyClick(address, Qt::Key_Return);
    QCOMPARE(address->text(), first);

    QSignalSpy finished(m_fx.form(), &MainWindow::commandFinished);
    // The held request is answered now, so the running command can finish.
    TestServer::respond(held.first(), 200, "OK", "https://sho.rt/late");
    QVERIFY(finished.wait(10000));
    // The late link lands in the field; the address is the one first sent.
    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit2")->text(), QStringLiteral("https://sho.rt/late"));
    QCOMPARE(address->text(), first);
    QVERIFY(!m_fx.form()->isCommandRunning());
    // A second command would have reached the server before the first answer.
    QCOMPARE(m_fx.requestsTo("/--"), 1);

    // Editable again once the command has ended.
    QTest::keyClicks(address, QStringLiteral("x"));
    QCOMPARE(address->text(), first + QStringLiteral("x"));
}

void WindowTest::failedShortening_emptiesTheLinkAndSkipsQr()
{
    // A successful first command leaves a received picture, so the check below shows a failed
    // shortening keeps it.
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/first")));
    const QImage before = m_fx.child<PictureBox>("Image1")->picture();
    // Every shortening request from now on fails with 404.
    m_fx.shortener = [](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 404, "Not Found", "gone");
    };
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/second")));
    const auto box = m_fx.takeBox();
    QVERIFY(box);
    QCOMPARE(box->title, QStringLiteral("Tst_window"));
    // The box quotes the status line as the server sent it.
    QCOMPARE(box->text, QStringLiteral("Сервис сокращения ссылок ответил ошибкой: HTTP/1.1 404 Not "
                                       "Found. Проверьте адрес или попробуйте ещё раз позже."));
    QCOMPARE(box->icon, QMessageBox::Critical);
    QCOMPARE(box->buttons, 1);
    // The link field is emptied so no stale link stays next to the error.
    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit2")->text(), QString());
    QCOMPARE(m_fx.child<PictureBox>("Image1")->picture(), before);
    // Only the first command reached the QR service; the failed one skipped it.
    QCOMPARE(m_fx.requestsTo("/qr/"), 1);

    // The window is ready for the next command.
    m_fx.shortener = [](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK", "http://sho.rt/ok");
    };
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/third")));
    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit2")->text(), QStringLiteral("http://sho.rt/ok"));
}

void WindowTest::answerThatIsNotALink_isAnError()
{
    // A 200 answer whose body is an HTML page, not a link.
    m_fx.shortener = [](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK", "<html><body>Подтвердите, что вы не робот</body></html>",
                            {{"Content-Type", "text/html"}});
    };
    // A previous link in the field shows that this failure also empties it.
    m_fx.child<QLineEdit>("bsSkinEdit2")->setText(QStringLiteral("https://sho.rt/old"));
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    const auto box = m_fx.takeBox();
    QVERIFY(box);
    QCOMPARE(box->text, QStringLiteral("Сервис сокращения ссылок ответил не короткой ссылкой."));
    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit2")->text(), QString());
    // No QR request is made for an answer that is not a link.
    QCOMPARE(m_fx.requestsTo("/qr/"), 0);
}

void WindowTest::emptyShortLink_endsQuietly()
{
    m_fx.shortener = [](const TestRequest &, QTcpSocket *s) {
        // A 200 answer with an empty body.
        TestServer::respond(s, 200, "OK", {});
    };
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit2")->text(), QString());
    QCOMPARE(m_fx.requestsTo("/qr/"), 0);
    QCOMPARE(m_fx.child<PictureBox>("Image1")->picture().size(), QSize(256, 256));
    // An empty answer ends the command with no box at all, the link empty and the logo kept.
    QVERIFY(!m_fx.takeBox());
}

void WindowTest::failedQr_keepsTheLinkAndThePicture_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    const QByteArray png = makePng(QSize(50, 50));
    // The same 50 x 50 PNG with a header that declares a 100000 x 100000 picture.
    const QByteArray bomb = withDeclaredSize(png, 100000, 100000);
    // Every failure of the picture says the link is there all the same.
    const QString linkReady =
        QStringLiteral(". Короткая ссылка готова, не получилась только картинка QR-кода.");
    QTest::newRow("status") << 503 << QByteArray("busy")
                            << QStringLiteral(
                                   "Сервис QR-кодов ответил ошибкой: HTTP/1.1 503 Service "
                                   "Unavailable. Попробуйте ещё раз позже") +
                                   linkReady;
    QTest::newRow("html page") << 200 << QByteArray("<html>oops</html>")
                               << QStringLiteral("Сервис QR-кодов прислал не картинку PNG") +
                                      linkReady;
    QTest::newRow("empty") << 200 << QByteArray()
                           << QStringLiteral(
                                  "Сервис QR-кодов прислал пустой ответ вместо картинки") +
                                  linkReady;
    // The PNG with its last 20 bytes cut off.
    QTest::newRow("truncated") << 200 << png.left(png.size() - 20)
                               << QStringLiteral("Картинка QR-кода повреждена: данные обрываются") +
                                      linkReady;
    // No fixed message for the bomb; the test checks only that the box names the declared size.
    QTest::newRow("bomb header") << 200 << bomb << QString();
}

void WindowTest::failedQr_keepsTheLinkAndThePicture()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // 200 is the only success status used by the rows, and the one error status is 503.
    const QByteArray reason = status == 200 ? "OK" : "Service Unavailable";
    // Only the QR handler is replaced; shortening keeps answering well, so the link arrives.
    m_fx.qr = [&](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, status, reason, body, {{"Content-Type", "image/png"}});
    };
    auto *picture = m_fx.child<PictureBox>("Image1");
    const QImage before = picture->picture();
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    const auto box = m_fx.takeBox();
    QVERIFY(box);
    if (!message.isEmpty())
        QCOMPARE(box->text, message);
    else // the bomb: the size check, not the decoder
        QVERIFY2(box->text.contains(QStringLiteral("100000")), qPrintable(box->text));
    QVERIFY(
        m_fx.child<QLineEdit>("bsSkinEdit2")->text().startsWith(QStringLiteral("https://sho.rt/")));
    // The box keeps the logo's 105 x 105 and the logo itself.
    QCOMPARE(picture->geometry(), QRect(425, 65, 105, 105));
    QCOMPARE(picture->picture(), before);
}

// brevora --verify: the check runs beside the QR request, and the link and
// its picture appear only once the link leads to the address; otherwise the
// error box, and the fields as they were before the command.
void WindowTest::verify_showsOnlyAVerifiedLink_data()
{
    // An empty location makes the short link answer with a page rather than a redirect.
    QTest::addColumn<QByteArray>("location"); // empty: a page
    QTest::addColumn<QString>("message");     // empty: verified
    const QByteArray address = "https://example.com/a?b=1";
    QTest::newRow("leads to the address") << address << QString();
    // Upper-case scheme and host, the default port 443 written out and %61 for a are all the same
    // address.
    QTest::newRow("the address, written otherwise")
        << QByteArray("HTTPS://EXAMPLE.com:443/%61?b=1") << QString();
    // One extra query parameter makes it a different address.
    QTest::newRow("elsewhere") << QByteArray("https://example.com/a?b=1&ref=sho")
                               << QStringLiteral("Короткая ссылка ведёт не на отправленный адрес, "
                                                 "а на https://example.com/a?b=1&ref=sho; "
                                                 "ссылка не выдана.");
    // The check follows the link and gets a 200 page, which the box reports with its status line.
    QTest::newRow("a page") << QByteArray()
                            << QStringLiteral("Короткая ссылка открывает страницу (HTTP/1.1 200 "
                                              "OK) вместо перенаправления на отправленный адрес; "
                                              "ссылка не выдана.");
}

void WindowTest::verify_showsOnlyAVerifiedLink()
{
    QFETCH(QByteArray, location);
    QFETCH(QString, message);
    // The link points back at the test server, so the check request reaches the fixture's other
    // handler.
    m_fx.shortener = [server = m_fx.server()](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK", server->baseUrl().toEncoded() + "/s/abc");
    };
    m_fx.other = [location](const TestRequest &, QTcpSocket *s) {
        if (location.isEmpty())
            TestServer::respond(s, 200, "OK", "<html></html>", {{"Content-Type", "text/html"}});
        else
            TestServer::respond(s, 301, "Moved Permanently", {}, {{"Location", location}});
    };
    // The form checks every short link from now on.
    m_fx.form()->setVerifying(true);
    auto *picture = m_fx.child<PictureBox>("Image1");
    const QImage before = picture->picture();
    QVERIFY(m_fx.runCommand(QStringLiteral("https://example.com/a?b=1")));
    // Three requests, the QR one not waiting for the check.
    QCOMPARE(m_fx.server()->requests().size(), 3);
    QCOMPARE(m_fx.requestsTo("/qr/"), 1);
    QCOMPARE(m_fx.requestsTo("/s/abc"), 1);
    auto *field = m_fx.child<QLineEdit>("bsSkinEdit2");
    auto *mark = m_fx.child("verifiedMark");
    if (message.isEmpty()) {
        // 200 ms is long enough to see that no box follows a verified link.
        QVERIFY(!m_fx.takeBox(std::chrono::milliseconds(200)));
        QCOMPARE(field->text(), QString::fromUtf8(m_fx.server()->baseUrl().toEncoded() + "/s/abc"));
        QCOMPARE(picture->picture(), QImage::fromData(m_png, "PNG"));
        // The tick beside it, for the link as it came: an edit takes it away.
        QVERIFY(mark->isVisible());
        QCOMPARE(mark->accessibleDescription(),
                 QStringLiteral("Ссылка проверена: ведёт на ваш адрес"));
        // The cursor goes to the end before typing, so the edit changes the link and the tick must
        // go.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, QStringLiteral("x"));
        QVERIFY(!mark->isVisible());
    } else {
        // A link that failed the check gets no tick either.
        QVERIFY(!mark->isVisible());
        const auto box = m_fx.takeBox();
        QVERIFY(box);
        QCOMPARE(box->text, message);
        QCOMPARE(box->icon, QMessageBox::Critical);
        // A link that fails the check is not given out: the field is empty and the old picture
        // stays.
        QCOMPARE(field->text(), QString());
        QCOMPARE(picture->picture(), before);
    }
    // The button is enabled again in every row.
    QVERIFY(m_fx.child("bsSkinButton1")->isEnabled());
}

void WindowTest::largePicture_isCutAtTheEdgeUnderTheLabels()
{
    // A 300 x 300 all-black PNG, larger than the room the picture has.
    m_png = makePng(QSize(300, 300), QColor(0, 0, 0));
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    auto *picture = m_fx.child<PictureBox>("Image1");
    // The box grows to the full 300 x 300 from (425, 65), reaching out to (725, 365), beyond the
    // 554 x 291 client area, so the area cuts it off at its edge.
    QCOMPARE(picture->geometry(), QRect(425, 65, 300, 300));
    QCOMPARE(picture->picture().size(), QSize(300, 300));
    // Later siblings are drawn over the picture.
    auto *client = m_fx.child("clientArea");
    // Children are painted in list order, so every sibling listed after the picture is drawn above
    // it.
    const QList<QObject *> order = client->children();
    QVERIFY(order.indexOf(picture) < order.indexOf(m_fx.child("bsSkinStdLabel1")));
    QVERIFY(order.indexOf(picture) < order.indexOf(m_fx.child("Image2")));
    QVERIFY(order.indexOf(picture) < order.indexOf(m_fx.child("bsSkinVistaGlowLabel1")));
    QVERIFY(m_fx.child("bsSkinStdLabel1")->isVisible());
}

void WindowTest::copyLink_putsTheFieldTextOnTheClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto *field = m_fx.child<ButtonEdit>("bsSkinEdit2");
    auto *copy = m_fx.child<QToolButton>("bsSkinEdit2Button");
    // Tab reaches the copy button, but a click does not take the focus from the field.
    QCOMPARE(copy->focusPolicy(), Qt::TabFocus);

    // Each call first fills the clipboard with other text, then clicks the copy button and checks
    // the notice and the copied text.
    const auto copyAndCheck = [&](const QString &expected) {
        clipboard->setText(QStringLiteral("something else"));
        QTest::mouseClick(copy, Qt::LeftButton);
        const auto box = m_fx.takeBox();
        QVERIFY(box);
        QCOMPARE(box->title, QStringLiteral("Informationen"));
        QCOMPARE(box->text, QStringLiteral(" Ссылка скопирована в буфер обмена"));
        QCOMPARE(box->icon, QMessageBox::Information);
        QCOMPARE(clipboard->text(), expected);
    };
    // An empty field still copies, empty text, and still shows the notice.
    copyAndCheck(QString());
    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    const QString link = field->text();
    copyAndCheck(link);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("?edited"));
    // The field's current text is copied, edits included, not the link as it first arrived.
    copyAndCheck(link + QStringLiteral("?edited"));
}

void WindowTest::copyPicture_putsThePictureItselfOnTheClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto *picture = m_fx.child<PictureBox>("Image1");
    // Before any command the logo itself is copied, at 256 x 256, not the 105 x 105 drawing.
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(50, 50));
    auto box = m_fx.takeBox();
    QVERIFY(box);
    QCOMPARE(box->title, QStringLiteral("Informationen"));
    QCOMPARE(box->text, QStringLiteral(" Картинка скопирована в буфер обмена"));
    // The 256 x 256 size on the clipboard is the full picture, not the box's 105 x 105 drawing.
    QCOMPARE(clipboard->image().size(), QSize(256, 256));

    QVERIFY(m_fx.runCommand(QStringLiteral("http://example.com/")));
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(m_fx.takeBox());
    const QImage copied = clipboard->image();
    // After a command the received 111 x 111 picture is copied, pixel for pixel.
    QCOMPARE(copied.size(), QSize(111, 111));
    QCOMPARE(copied.convertToFormat(QImage::Format_RGB32),
             QImage::fromData(m_png, "PNG").convertToFormat(QImage::Format_RGB32));
}

void WindowTest::outsideLinks_openTheirPagesOnce()
{
    QList<QUrl> opened;
    m_fx.form()->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return QString();
    });
    const QString before = m_fx.child<QLineEdit>("bsSkinEdit2")->text();

    // Four clicks: the cup, both links and the glowing label. The label opens nothing, so three
    // pages are expected.
    QTest::mouseClick(m_fx.child("Image2"), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseClick(m_fx.child("bsSkinLinkLabel1"), Qt::LeftButton, {}, QPoint(10, 8));
    QTest::mouseClick(m_fx.child("bsSkinLinkLabel2"), Qt::LeftButton, {}, QPoint(10, 8));
    auto *glow = m_fx.child("bsSkinVistaGlowLabel1");
    QTest::mouseClick(glow, Qt::LeftButton, {}, glow->rect().center());

    // The build copies the about page beside this test, as beside the program.
    const QUrl about =
        QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/about.html"));
    QUrl support = about;
    support.setFragment(QStringLiteral("support"));
    // Both values come from the build. An empty button id means the donation link leads to the
    // about page's support section, and an empty site means the site link leads to the about page.
    const QString buttonId = QStringLiteral(BUILT_DONATION_BUTTON_ID);
    const QString site = QStringLiteral(BUILT_MAKER_SITE);
    QCOMPARE(opened.size(), 3);
    // The id is percent-encoded before it goes into the query.
    QCOMPARE(opened.at(0), buttonId.isEmpty()
                               ? support
                               : QUrl::fromEncoded("https://www.paypal.com/cgi-bin/"
                                                   "webscr?cmd=_s-xclick&hosted_button_id=" +
                                                   QUrl::toPercentEncoding(buttonId)));
    QCOMPARE(opened.at(1), site.isEmpty() ? about : QUrl(site));
    // The service link always leads to this fixed address.
    QCOMPARE(opened.at(2), QUrl(QStringLiteral("https://clck.ru/")));
    // Opening pages leaves the link, the picture and the services untouched.
    QCOMPARE(m_fx.child<QLineEdit>("bsSkinEdit2")->text(), before);
    QCOMPARE(m_fx.child<PictureBox>("Image1")->picture().size(), QSize(256, 256));
    QVERIFY(m_fx.server()->requests().isEmpty());

    // Hover turns a link blue; leaving turns it back.
    auto *link = m_fx.child<LinkLabel>("bsSkinLinkLabel2");
    // The enter event is sent straight to the link, so the check does not depend on where the
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(link, &enter);
    QVERIFY(link->isHovered());
    QCOMPARE(link->foregroundRole(), QPalette::Link);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    // The leave event takes the Link role away again.
    QCOMPARE(link->foregroundRole(), QPalette::WindowText);
}

// Where the links lead: a distributor's setting wins; otherwise the about
// page beside the program (a build tree) or in ../share/help/ru/brevora (an install);
// with no page at all, nothing.
void WindowTest::outsidePages_settingsOrTheShippedPage_data()
{
    // Relative to a scratch prefix whose bin folder plays the program's folder.
    QTest::addColumn<QString>("pagePath"); // relative to a scratch prefix; empty: none
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("buttonId");
    // "PAGE" is replaced by the file URL of the page the row creates.
    QTest::addColumn<QString>("expectedSite"); // "PAGE": the page's URL
    QTest::addColumn<QString>("expectedDonation");

    const QString paypal =
        QStringLiteral("https://www.paypal.com/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=");
    // A build tree: the page lies in the program's own folder.
    QTest::newRow("build tree") << "bin/about.html" << QString() << QString() << "PAGE"
                                << "PAGE#support";
    // An install: the page lies under share/help/ru/brevora, beside the bin folder of the same
    // prefix.
    QTest::newRow("installed") << "share/help/ru/brevora/about.html" << QString() << QString()
                               << "PAGE"
                               << "PAGE#support";
    QTest::newRow("no page") << QString() << QString() << QString() << QString() << QString();
    // A page in any other place is not found, so both links are empty.
    QTest::newRow("page elsewhere")
        << "share/doc/brevora/about.html" << QString() << QString() << QString() << QString();
    // The id "AB C&D" is encoded as AB%20C%26D, so neither the space nor the & breaks the query.
    QTest::newRow("both set") << "bin/about.html"
                              << "https://maker.example/brevora"
                              << "AB C&D"
                              << "https://maker.example/brevora"
                              << paypal + QStringLiteral("AB%20C%26D");
    // A set site does not need the page, but with no page and no button id the donation link stays
    // empty.
    QTest::newRow("site set, no page") << QString() << "https://maker.example/" << QString()
                                       << "https://maker.example/" << QString();
    QTest::newRow("button set, page there") << "bin/about.html" << QString() << "XYZ123"
                                            << "PAGE" << paypal + QStringLiteral("XYZ123");
}

void WindowTest::outsidePages_settingsOrTheShippedPage()
{
    QFETCH(QString, pagePath);
    QFETCH(QString, site);
    QFETCH(QString, buttonId);
    QFETCH(QString, expectedSite);
    QFETCH(QString, expectedDonation);

    // The scratch prefix, removed when the test returns.
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    // bin always exists, since it serves as the program's folder whether or not a page is there.
    QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    QString page;
    if (!pagePath.isEmpty()) {
        page = QUrl::fromLocalFile(prefix.filePath(pagePath)).toString();
        QVERIFY(QDir(prefix.path()).mkpath(QFileInfo(prefix.filePath(pagePath)).path()));
        QFile file(prefix.filePath(pagePath));
        // An empty file is enough: being there is what the lookup needs.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString programDir = prefix.filePath(QStringLiteral("bin"));
    // Rows with an empty expected string yield an empty QUrl, so "no link" is compared as well.
    const auto expected = [&](QString text) {
        return QUrl(text.replace(QStringLiteral("PAGE"), page));
    };
    // The settings and the program's folder are passed in directly, so no build settings or real
    // install are involved.
    QCOMPARE(outsidePages::makerSite(site, programDir), expected(expectedSite));
    QCOMPARE(outsidePages::donationPage(buttonId, programDir), expected(expectedDonation));
}

// What a screen reader says of where a link leads: the shipped page in words,
// not a path through a build or install folder.
void WindowTest::outsidePages_describedInWords_data()
{
    QTest::addColumn<QUrl>("page");
    QTest::addColumn<QString>("words");
    // An about page at an install path is described as the about page, without its folders.
    QTest::newRow("the about page")
        << QUrl::fromLocalFile(QStringLiteral("/usr/share/help/ru/brevora/about.html"))
        << QStringLiteral("страница о программе");
    // The support fragment adds the section's name to the description.
    QTest::newRow("its support section")
        << QUrl(QStringLiteral("file:///home/u/build/about.html#support"))
        << QStringLiteral("страница о программе, раздел «Поддержать проект»");
    // A web page is described by its own address.
    QTest::newRow("a web page") << QUrl(QStringLiteral("https://maker.example/brevora"))
                                << QStringLiteral("https://maker.example/brevora");
}

void WindowTest::outsidePages_describedInWords()
{
    QFETCH(QUrl, page);
    QFETCH(QString, words);
    QCOMPARE(outsidePages::describe(page), words);
}

// The skin's colours, not the desktop's: a dark desktop palette, whether it
// is there at start or switched to while the window is open, changes no pixel,
// also with text in both fields, text selected and a link under the pointer.
void WindowTest::darkDesktopPalette_leavesTheWindowAsItIs()
{
    const QPalette desktop = QApplication::palette();
    // All nine roles are set to dark colours, so any widget drawing from the desktop palette would
    // show it.
    QPalette dark(QColor(0xee, 0xee, 0xee), QColor(0x35, 0x35, 0x35), QColor(0x50, 0x50, 0x50),
                  QColor(0x20, 0x20, 0x20), QColor(0x2a, 0x2a, 0x2a), QColor(0xf0, 0xf0, 0xf0),
                  Qt::white, QColor(0x23, 0x23, 0x23), QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    // Highlight, highlighted text and link get colours far from any skin's, so a selection or a
    // hovered link drawn in them would show.
    dark.setColor(QPalette::Highlight, QColor(0x80, 0x40, 0xa0));
    dark.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0x00));
    dark.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    // The palette is application-wide, so it is put back on every exit to keep it out of the tests
    // that follow.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(desktop); });

    // Sets the same content each time, then grabs the whole form as RGB32.
    const auto look = [this] {
        // The caret blinks; without the focus it is not drawn.
        if (QWidget *focused = QApplication::focusWidget())
            focused->clearFocus();
        auto *input = m_fx.child<QLineEdit>("bsSkinEdit1");
        input->setText(QStringLiteral("https://example.org/a-long-address"));
        input->setSelection(8, 7);
        m_fx.child<QLineEdit>("bsSkinEdit2")->setText(QStringLiteral("https://sho.rt/x"));
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // The service link is hovered, so its link colour is in the picture too.
        QApplication::sendEvent(m_fx.child("bsSkinLinkLabel2"), &enter);
        return m_fx.form()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };

    const QImage plain = look();
    // A switch while the window is open must change nothing.
    QApplication::setPalette(dark);
    QCOMPARE(look(), plain);
    // A form built while the dark palette is already set must look the same.
    m_fx.makeForm();
    QCOMPARE(look(), plain);
}

// Screen readers are told what lands where the focus is not: the link, and
// the picture with it in the same words, so that neither cuts the other
// short; the link still before a box that says the picture failed.
void WindowTest::screenReaders_hearWhatArrives_data()
{
    QTest::addColumn<bool>("verifying");
    QTest::addColumn<int>("qrStatus");
    // LINK is replaced by the actual short link before the comparison.
    QTest::addColumn<QString>("heard"); // LINK: the short link
    QTest::newRow("link and picture")
        << false << 200 << QStringLiteral("Короткая ссылка: LINK. QR-код готов");
    QTest::newRow("the picture failed") << false << 503 << QStringLiteral("Короткая ссылка: LINK");
    QTest::newRow("verified")
        << true << 200
        << QStringLiteral(
               "Короткая ссылка: LINK. Ссылка проверена: ведёт на ваш адрес. QR-код готов");
}

void WindowTest::screenReaders_hearWhatArrives()
{
    QFETCH(bool, verifying);
    QFETCH(int, qrStatus);
    QFETCH(QString, heard);
    // The link points back at the test server, so the check request reaches the other handler.
    const QByteArray link = m_fx.server()->baseUrl().toEncoded() + "/s/abc";
    m_fx.shortener = [link](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK", link);
    };
    // The redirect leads to the very address sent, so the check passes.
    m_fx.other = [](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 301, "Moved Permanently", {},
                            {{"Location", "https://example.com/heard"}});
    };
    // The handler reads qrStatus and m_png by reference, both alive for the whole test.
    m_fx.qr = [&](const TestRequest &, QTcpSocket *s) {
        if (qrStatus == 200)
            TestServer::respond(s, 200, "OK", m_png, {{"Content-Type", "image/png"}});
        else
            TestServer::respond(s, qrStatus, "Service Unavailable", "busy");
    };
    m_fx.form()->setVerifying(verifying);
    // Makes sure the replace below really puts the link into the expected words.
    QVERIFY(heard.contains(u"LINK"));
    QVERIFY(m_fx.runCommand(QStringLiteral("https://example.com/heard")));
    // this-> calls the member function, which the local variable named heard hides.
    QCOMPARE(this->heard(), heard.replace(QStringLiteral("LINK"), QString::fromUtf8(link)));
    // The failed picture still raises its box; it comes after the announcement checked above.
    if (qrStatus != 200)
        QVERIFY(m_fx.takeBox());
    // Nothing is left to say once the command has ended.
    QVERIFY(!m_fx.child("statusLine")->isVisible());
}

// A service silent for a while: the line under the text says whose answer is
// awaited and counts the seconds, and screen readers hear it once. Escape
// ends the wait and nothing else: the fields and the picture stay as they
// were, the button keeps its words.
void WindowTest::longWait_saysWhoIsWaitedForAndEscapeEndsIt_data()
{
    QTest::addColumn<bool>("qrSilent");
    QTest::addColumn<QString>("waitingFor");
    // When shortening is silent, no link is shown yet during the wait.
    QTest::newRow("the shortening service")
        << false << QStringLiteral("Ждём ответа сервиса сокращения ссылок");
    // When the QR service is silent, shortening has answered and the link is already shown.
    QTest::newRow("the QR service") << true << QStringLiteral("Ждём ответа сервиса QR-кодов");
}

void WindowTest::longWait_saysWhoIsWaitedForAndEscapeEndsIt()
{
    QFETCH(bool, qrSilent);
    QFETCH(QString, waitingFor);
    QList<QPointer<QTcpSocket>> held;
    // Keeps the socket and never answers, so the command waits on that service.
    const auto hold = [&](const TestRequest &, QTcpSocket *s) { held.append(s); };
    if (qrSilent)
        m_fx.qr = hold;
    else
        m_fx.shortener = hold;
    auto *line = m_fx.child<QLabel>("statusLine");
    auto *address = m_fx.child<QLineEdit>("bsSkinEdit1");
    auto *link = m_fx.child<QLineEdit>("bsSkinEdit2");
    auto *button = m_fx.child<QPushButton>("bsSkinButton1");
    const QImage logo = m_fx.child<PictureBox>("Image1")->picture();
    QSignalSpy finished(m_fx.form(), &MainWindow::commandFinished);
    address->setText(QStringLiteral("https://example.com/wait"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_COMPARE(held.size(), 1);
    const QString shownLink = link->text();
    // The link field is filled only in the row where shortening has already answered.
    QCOMPARE(shownLink.isEmpty(), !qrSilent);
    // Not at once: a quick answer needs no words.
    QVERIFY(!line->isVisible());
    // Waits up to 5 s for the count to reach 3 seconds. The line shows which service is awaited
    // and that Escape cancels.
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), waitingFor + QStringLiteral("… 3 с (Esc — отмена)"),
                              5000);
    QVERIFY(line->isVisible());
    // Screen readers heard the words without the count, so the ticking seconds are not read out
    // again.
    QVERIFY(heard().endsWith(waitingFor));
    // One second later the count has moved on.
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), waitingFor + QStringLiteral("… 4 с (Esc — отмена)"),
                              3000);
    QCOMPARE(button->text(), QStringLiteral("Сократить URL"));

    // Escape goes to the address field, the way a user presses it while waiting.
    QTest::keyClick(address, Qt::Key_Escape);
    QVERIFY(!m_fx.form()->isCommandRunning());
    // Cancelling ends the command with commandFinished, exactly once.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(line->text(), QStringLiteral("Команда отменена"));
    QCOMPARE(heard(), QStringLiteral("Команда отменена"));
    QCOMPARE(address->text(), QStringLiteral("https://example.com/wait"));
    QVERIFY(!address->isReadOnly());
    QCOMPARE(link->text(), shownLink);
    QCOMPARE(m_fx.child<PictureBox>("Image1")->picture(), logo);
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("Сократить URL"));
    QVERIFY(!m_fx.takeBox(0s));
    // The job's connections are all closed after the cancel.
    QCOMPARE(m_fx.job()->openConnections(), 0);

    // An answer after all changes nothing, and the next command runs whole.
    if (held.first())
        TestServer::respond(held.first(), 200, "OK", "https://sho.rt/late");
    // Good answers again, for the next command to run whole.
    m_fx.answerWell("https://sho.rt/", &m_png);
    QVERIFY(m_fx.runCommand(QStringLiteral("https://example.com/next")));
    QVERIFY(link->text().startsWith(QStringLiteral("https://sho.rt/")));
    // The next command shows its own link, not the late one.
    QVERIFY(link->text() != QStringLiteral("https://sho.rt/late"));
    QVERIFY(!line->isVisible());
}

// Escape is the command's only while one runs, and a box open over the
// window takes it first, to close itself.
void WindowTest::escape_closesAnOpenBoxFirstAndIsNothingAtRest()
{
    auto *line = m_fx.child<QLabel>("statusLine");
    auto *address = m_fx.child<QLineEdit>("bsSkinEdit1");
    address->setText(QStringLiteral("https://example.com/rest"));
    // At rest, Escape neither clears the field nor shows the status line.
    QTest::keyClick(address, Qt::Key_Escape);
    QVERIFY(!line->isVisible());
    QCOMPARE(address->text(), QStringLiteral("https://example.com/rest"));

    QList<QPointer<QTcpSocket>> held;
    // Holds the shortening request, so the command keeps running.
    m_fx.shortener = [&](const TestRequest &, QTcpSocket *s) { held.append(s); };
    QTest::mouseClick(m_fx.child("bsSkinButton1"), Qt::LeftButton);
    QTRY_COMPARE(held.size(), 1);
    // A notice over the window: Escape closes it, the command goes on.
    QTest::mouseClick(m_fx.child("bsSkinEdit2Button"), Qt::LeftButton);
    QMessageBox *box = nullptr;
    // QTRY retries the cast until the notice becomes the active modal widget.
    QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
    // Escape sent to the notice closes it and nothing else.
    QTest::keyClick(box, Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    // The command is still running after the notice closed.
    QVERIFY(m_fx.form()->isCommandRunning());
    // Only the next Escape, with no box open, cancels the command.
    QTest::keyClick(address, Qt::Key_Escape);
    QVERIFY(!m_fx.form()->isCommandRunning());
    QCOMPARE(line->text(), QStringLiteral("Команда отменена"));
}

void WindowTest::secondCopy_isCascaded_data()
{
    QTest::addColumn<QList<QPoint>>("taken");
    QTest::addColumn<QPoint>("expected");
    // A 1000 x 700 area at (0, 40) and a 570 x 330 window: centred at (215, 225).
    const QPoint centre(215, 225);
    QTest::newRow("the first copy: centred") << QList<QPoint>{} << centre;
    // A copy elsewhere does not take the centre.
    QTest::newRow("a copy elsewhere leaves the centre free")
        << QList<QPoint>{QPoint(0, 40)} << centre;
    // One step of 30 on from the centre: (245, 255).
    QTest::newRow("one copy there: a step on") << QList<QPoint>{centre} << QPoint(245, 255);
    // A copy 3 and -2 pixels from the centre counts as occupying it.
    QTest::newRow("a copy a few pixels off counts as there")
        << QList<QPoint>{centre + QPoint(3, -2)} << QPoint(245, 255);
    // Two places taken: two steps, (275, 285).
    QTest::newRow("two copies: two steps")
        << QList<QPoint>{QPoint(245, 255), centre} << QPoint(275, 285);
    // With the first step free again it is taken again, though a later step is occupied.
    QTest::newRow("a place freed in between is taken again")
        << QList<QPoint>{centre, QPoint(275, 285)} << QPoint(245, 255);
    // 225 + 30 k + 330 passes 740 at k = 7: back to the top-left.
    QList<QPoint> cascade;
    // The centre and six steps are occupied; step 7 would put the bottom at 225 + 210 + 330 = 765,
    // past 740.
    for (int k = 0; k < 7; ++k)
        cascade.append(centre + QPoint(30 * k, 30 * k));
    QTest::newRow("off the bottom: back to the top-left") << cascade << QPoint(0, 40);
}

void WindowTest::secondCopy_isCascaded()
{
    QFETCH(QList<QPoint>, taken);
    QFETCH(QPoint, expected);
    // The available area, the window size, the occupied places and a step of 30.
    QCOMPARE(cascadedPosition(QRect(0, 40, 1000, 700), QSize(570, 330), taken, 30), expected);
}

// QTEST_MAIN makes the QApplication that widgets and the clipboard need, then runs each private
// slot in turn.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
