/*
 * Builds the program's frameless, skinned window and runs its one command. A press sends the typed
 * address to a shortener service, then asks a QR service for a PNG of the returned link and shows
 * it in Image1. m_commandRunning is set through setCommandRunning for the whole chain, which
 * disables the button and shows a busy cursor. Every way the chain ends goes through endCommand,
 * directly or via failCommand, and emits commandFinished. An application-wide event filter wakes
 * the text-cursor blink on user activity, and the m_blinkPause timer stops it after BlinkFor of
 * quiet.
 */
#include "Unit1.h"

#include "answers.h"
#include "errorbox.h"
#include "fonts.h"
#include "png.h"
#include "services.h"
#include "skin.h"
#include "skintitlebar.h"
#include "useragent.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <limits>

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
    , m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
    , m_shortenerBase(services::shortenerBase())
    , m_qrBase(services::qrBase())
    , m_flashTime(QApplication::cursorFlashTime())
{
    // Must come first: every widget pointer used below is created here.
    setupUi(this);
    // IdHTTP1 is a plain member rather than a form widget, so it gets its name and parent by hand;
    // this puts it in the window's object tree where findChild can reach it.
    IdHTTP1.setObjectName(QStringLiteral("IdHTTP1"));
    IdHTTP1.setParent(this);

    // The frame is ours (see paintEvent and SkinTitleBar): no maximize, no
    // resizing, the same look under any window manager.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(OuterSize);
    setFont(fonts::tahomaCharHeight(11));
    QIcon icon;
    // Three sizes of the same icon let the platform pick the nearest one for title bars, task
    // switchers and docks.
    for (const int side : {16, 32, 48})
        icon.addPixmap(QPixmap::fromImage(
            QImage(QStringLiteral(":/icons/hicolor/%1x%1/apps/brevora.png").arg(side), "PNG")));
    setWindowIcon(icon);
    m_titleBar = new SkinTitleBar(this);
    clientArea->setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(skin::styleSheet());
    QToolTip::setFont(fonts::tahomaCharHeight(11));
    auto *systemMenu = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(systemMenu, &QShortcut::activated, m_titleBar, &SkinTitleBar::showSystemMenuAtIcon);
    // Adding the menu's last action to the window lets its shortcut fire anywhere in the window,
    // not only while the menu is open.
    addAction(m_titleBar->systemMenu()->actions().constLast()); // Alt+F4

    // A glow-like highlight while the pointer is over the button.
    auto *glow = new QGraphicsDropShadowEffect(bsSkinButton1);
    glow->setColor(QColor(0x7f, 0xd3, 0xff));
    glow->setBlurRadius(14);
    glow->setOffset(0, 0);
    // Starts off; eventFilter turns it on only while the button is enabled and under the pointer.
    glow->setEnabled(false);
    bsSkinButton1->setGraphicsEffect(glow);
    bsSkinButton1->installEventFilter(this);

    const QFont cell13 = fonts::tahomaCellHeight(13);
    for (QWidget *w :
         {static_cast<QWidget *>(bsSkinEdit1), static_cast<QWidget *>(bsSkinEdit2),
          static_cast<QWidget *>(bsSkinButton1), static_cast<QWidget *>(bsSkinLabel3),
          static_cast<QWidget *>(bsSkinLabel1), static_cast<QWidget *>(bsSkinLinkLabel1),
          static_cast<QWidget *>(bsSkinLinkLabel2)})
        w->setFont(cell13);
    bsSkinTextLabel1->setFont(fonts::tahomaCharHeight(11));
    bsSkinStdLabel1->setFont(fonts::tahomaCharHeight(11));

    bsSkinVistaGlowLabel1->setGlowColor(QColor(0x87, 0xce, 0xeb));
    bsSkinVistaGlowLabel1->setGlowSize(10);
    bsSkinVistaGlowLabel1->setText(
        QStringLiteral("Вам понравился програма? Вы можете угостить автора чашечкой кофе :-) =>"));
    bsSkinVistaGlowLabel1->move(8, 247);

    Image1->setPicture(QImage(QStringLiteral(":/images/logo.png"), "PNG"));
    Image2->setPicture(QImage(QStringLiteral(":/images/coffee.png"), "PNG"));
    // A line edit cuts pasted text at 32767 characters without a word.
    bsSkinEdit1->setMaxLength(std::numeric_limits<int>::max());
    bsSkinEdit2->setMaxLength(std::numeric_limits<int>::max());
    bsSkinEdit2->button()->setObjectName(QStringLiteral("bsSkinEdit2Button"));
    // The field's embedded button shows the same tooltip as the field.
    bsSkinEdit2->button()->setToolTip(bsSkinEdit2->toolTip());

    bsSkinLinkLabel1->setUrl(services::makerSite());
    bsSkinLinkLabel2->setUrl(services::shortenerPage());
    // Each lambda calls m_openUrl as it stands at click time, so an opener set later through
    // setUrlOpener still takes effect.
    connect(bsSkinLinkLabel1, &LinkLabel::activated, this,
            [this](const QUrl &url) { m_openUrl(url); });
    connect(bsSkinLinkLabel2, &LinkLabel::activated, this,
            [this](const QUrl &url) { m_openUrl(url); });

    connect(bsSkinButton1, &QPushButton::clicked, this, &TForm1::bsSkinButton1Click);
    // Enter in either field presses the button, as a dialog's default button would.
    connect(bsSkinEdit1, &QLineEdit::returnPressed, bsSkinButton1, &QPushButton::click);
    connect(bsSkinEdit2, &QLineEdit::returnPressed, bsSkinButton1, &QPushButton::click);
    connect(bsSkinEdit2, &ButtonEdit::buttonClicked, this, &TForm1::bsSkinEdit2ButtonClick);
    connect(Image1, &PictureBox::clicked, this, &TForm1::Image1Click);
    connect(Image2, &PictureBox::clicked, this, &TForm1::Image2Click);

    // The variable's value is taken as a path in the local 8-bit encoding.
    IdHTTP1.setExtraCaFile(QString::fromLocal8Bit(qgetenv("BREVORA_EXTRA_CA_CERTS")));
    // Loading TLS costs more than a whole later command; do it once the user
    // starts typing rather than at start-up or on the press.
    connect(
        bsSkinEdit1, &QLineEdit::textChanged, &IdHTTP1,
        [this] { QTimer::singleShot(0, &IdHTTP1, &HttpClient::prepareTls); },
        Qt::SingleShotConnection);
    // Filtering the whole application means activity in any window, message boxes included, wakes
    // the cursor blink.
    qApp->installEventFilter(this);
    m_blinkPause.setSingleShot(true);
    m_blinkPause.setInterval(BlinkFor);
    // A flash time of 0 stops the blink; m_flashTime, read at construction, is what eventFilter
    // restores.
    connect(&m_blinkPause, &QTimer::timeout, this, [] { QApplication::setCursorFlashTime(0); });
    // Counting starts at once, so the blink stops BlinkFor (10 s) after start-up unless activity
    // restarts the timer.
    m_blinkPause.start();

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // Centres the fixed-size window in the primary screen's available area; with no screen it
        // stays where the system put it.
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    bsSkinEdit1->setFocus();
}

TForm1::~TForm1() = default;

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The text cursor blinks while the user is at work and rests after a
    // while, so an idle window costs no CPU.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        // Restores only when paused, so an ordinary keystroke does not reset the flash time.
        if (QApplication::cursorFlashTime() == 0)
            QApplication::setCursorFlashTime(m_flashTime);
        // Every activity restarts the full 10 s countdown.
        m_blinkPause.start();
        break;
    default:
        break;
    }
    if (watched == bsSkinButton1 &&
        (event->type() == QEvent::Enter || event->type() == QEvent::Leave ||
         event->type() == QEvent::EnabledChange)) {
        // EnabledChange covers the button being disabled while hovered, as happens when a command
        // starts.
        bsSkinButton1->graphicsEffect()->setEnabled(bsSkinButton1->isEnabled() &&
                                                    bsSkinButton1->underMouse());
    }
    // The filter never swallows events; it only watches them.
    return QWidget::eventFilter(watched, event);
}

void TForm1::changeEvent(QEvent *event)
{
    // Active and inactive captions differ.
    if (event->type() == QEvent::ActivationChange)
        m_titleBar->update();
    QWidget::changeEvent(event);
}

void TForm1::paintEvent(QPaintEvent *)
{
    // The hand-drawn frame surrounds clientArea and is drawn differently for active and inactive
    // windows.
    skin::paintFrame(this, clientArea->geometry(), isActiveWindow());
}

void TForm1::bsSkinButton1Click()
{
    // One command at a time; a press during a request is ignored.
    if (m_commandRunning)
        return;
    // The text is not trimmed, so an address of only spaces passes this check.
    const QString longAddress = bsSkinEdit1->text();
    if (longAddress.isEmpty()) {
        showNotice(QMessageBox::Warning, QStringLiteral("Введите адрес который нужно укоротить"));
        return;
    }
    // The limit applies to the percent-encoded form: one Cyrillic letter is two UTF-8 bytes and
    // grows to six characters. For example, 70000 encoded bytes are reported as (70000 + 1023) /
    // 1024 = 69 KiB, against a limit of 64.
    if (const qint64 encoded = QUrl::toPercentEncoding(longAddress).size();
        encoded > MaxEncodedAddress) {
        showNotice(QMessageBox::Warning,
                   QStringLiteral("Адрес слишком длинный: в запросе он займёт %1 КиБ, а можно не "
                                  "больше %2 КиБ")
                       .arg((encoded + 1023) / 1024)
                       .arg(MaxEncodedAddress / 1024));
        return;
    }
    // Clearing first keeps an earlier short link from standing beside a failed new command.
    bsSkinEdit2->clear();
    // Each command goes out with a freshly chosen user agent, which the QR request reuses.
    IdHTTP1.setUserAgent(RandomUserAgent().toUtf8());
    // Marked running before the request. Each path through onShortLink and onQrPicture ends in
    // endCommand or failCommand, which clears the flag.
    setCommandRunning(true);
    IdHTTP1.get(services::shortenUrl(m_shortenerBase, longAddress), MaxShortLinkBody,
                [this](const HttpClient::Result &result) { onShortLink(result); });
}

void TForm1::onShortLink(const HttpClient::Result &result)
{
    if (!result.ok()) {
        failCommand(result.error);
        return;
    }
    // An answer counts as good only when its error text is empty.
    const ShortLinkAnswer answer = readShortLink(result.body, result.contentType);
    if (!answer.error.isEmpty()) {
        failCommand(answer.error);
        return;
    }
    bsSkinEdit2->setText(answer.link);

    // The QR step. No link, nothing to draw.
    const QString shortLink = bsSkinEdit2->text();
    if (shortLink.isEmpty()) {
        endCommand();
        return;
    }
    // The second request reuses the same client, with a larger cap of 8 MiB for the picture.
    IdHTTP1.get(services::qrUrl(m_qrBase, shortLink), MaxPictureBody,
                [this](const HttpClient::Result &qr) { onQrPicture(qr); });
}

void TForm1::onQrPicture(const HttpClient::Result &result)
{
    // The connection is dropped after the chain's last request, whether it succeeded or not.
    IdHTTP1.disconnectFromHost();
    if (!result.ok()) {
        failCommand(result.error);
        return;
    }
    const DecodedPicture decoded = decodePng(result.body);
    if (!decoded.error.isEmpty()) {
        failCommand(decoded.error);
        return;
    }
    // Image1 takes the size of the decoded QR rather than scaling it.
    Image1->resize(decoded.image.size());
    Image1->setPicture(decoded.image);
    endCommand();
}

void TForm1::failCommand(const QString &message)
{
    // Ending first re-enables the button and emits commandFinished before the error box appears.
    endCommand();
    showError({message});
}

void TForm1::endCommand()
{
    setCommandRunning(false);
    Q_EMIT commandFinished();
}

void TForm1::setCommandRunning(bool running)
{
    m_commandRunning = running;
    bsSkinButton1->setEnabled(!running);
    // Only the client area shows the busy cursor; the title bar keeps its own.
    if (running)
        clientArea->setCursor(Qt::BusyCursor);
    else
        clientArea->unsetCursor();
}

void TForm1::bsSkinEdit2ButtonClick()
{
    const QString text = bsSkinEdit2->text();
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Copies even an empty field.
    clipboard->setText(text);
    // Qt reports no failure; reading back tells whether the clipboard took it.
    if (clipboard->text() != text) {
        showError({QStringLiteral("Не удалось поместить ссылку в буфер обмена")});
        return;
    }
    showNotice(QMessageBox::Information, QStringLiteral(" Ссылка скопирована в буфер обмена"));
}

void TForm1::Image1Click()
{
    const QImage picture = Image1->picture();
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Copies whatever Image1 holds: the logo until a QR picture has arrived.
    clipboard->setImage(picture);
    const QMimeData *held = clipboard->mimeData();
    // The clipboard reports nothing, so its contents are checked for an image afterwards.
    if (!held || !held->hasImage()) {
        showError({QStringLiteral("Не удалось поместить картинку в буфер обмена")});
        return;
    }
    showNotice(QMessageBox::Information, QStringLiteral(" Картинка скопирована в буфер обмена"));
}

void TForm1::Image2Click()
{
    m_openUrl(services::donationPage());
}

void TForm1::showNotice(QMessageBox::Icon icon, const QString &text)
{
    // Only Warning gets the warning title; every other icon gets the information title.
    showBox(icon,
            icon == QMessageBox::Warning ? QStringLiteral("Warnung")
                                         : QStringLiteral("Informationen"),
            text);
}

void TForm1::showError(const QStringList &nestedMessages)
{
    // The nested messages are joined into one text by errorBoxText.
    const QString text = errorBoxText(nestedMessages);
    // A cancelled command has nothing to say.
    if (!text.isEmpty())
        showBox(QMessageBox::Critical, applicationTitle(QCoreApplication::applicationFilePath()),
                text);
}

// Modal, but shown without a nested event loop: the handler returns at once.
void TForm1::showBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    // The box frees itself when closed, since nothing else keeps the pointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // show() returns at once, unlike exec(); application modality still blocks input to the
    // window.
    box->show();
}
