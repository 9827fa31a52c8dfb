#include "mainwindow.h"

#include "accessibility.h"
#include "addressdrop.h"
#include "announcer.h"
#include "atspistates.h"
#include "clicks.h"
#include "commandstatus.h"
#include "cursorrest.h"
#include "errorbox.h"
#include "failure.h"
#include "fonts.h"
#include "outsidepages.h"
#include "qrpicture.h"
#include "qtwords.h"
#include "shortener.h"
#include "skin.h"
#include "skintitlebar.h"
#include "systempage.h"
#include "ui_mainwindow.h"
#include "windowplace.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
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

MainWindow::MainWindow(const ServiceConfiguration &services, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::MainWindow>())
    , m_shortener(new Shortener(services, this))
    , m_cursorRest(new CursorRest(this))
    , m_openUrl(openInSystem)
{
    accessibility::install();
    qtWords::installRussian();
    m_ui->setupUi(this);
    m_shortener->setObjectName(QStringLiteral("shortener"));
    setUpFrame();
    setUpTexts();
    setUpPictures();
    setUpLinks();
    setUpDesktopWays();
    setUpKeyboard();
    connectHandlers();
    placeOnScreen();
    m_ui->bsSkinEdit1->setFocus();
}

MainWindow::~MainWindow() = default;

// The frame is ours (see paintEvent and SkinTitleBar): no maximize, no
// resizing, the same look under any window manager.
void MainWindow::setUpFrame()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(OuterSize);
    QIcon icon;
    for (const int side : {16, 32, 48})
        icon.addPixmap(QPixmap::fromImage(
            QImage(QStringLiteral(":/icons/hicolor/%1x%1/apps/brevora.png").arg(side), "PNG")));
    setWindowIcon(icon);
    m_titleBar = new SkinTitleBar(this);
    m_ui->clientArea->setAttribute(Qt::WA_StyledBackground);
    skin::applyPalette(this);
    setStyleSheet(skin::styleSheet());
    auto *systemMenu = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(systemMenu, &QShortcut::activated, m_titleBar, &SkinTitleBar::showSystemMenuAtIcon);
    addAction(m_titleBar->systemMenu()->actions().constLast()); // Alt+F4

    // A glow-like highlight while the pointer is over the button.
    auto *glow = new QGraphicsDropShadowEffect(m_ui->bsSkinButton1);
    glow->setColor(QColor(0x7f, 0xd3, 0xff));
    glow->setBlurRadius(14);
    glow->setOffset(0, 0);
    glow->setEnabled(false);
    m_ui->bsSkinButton1->setGraphicsEffect(glow);
    m_ui->bsSkinButton1->installEventFilter(this);
    // Enter on the focused button presses it, as it does in the fields.
    pressOnEnter(m_ui->bsSkinButton1);
}

void MainWindow::setUpTexts()
{
    const QFont char11 = fonts::tahomaCharHeight(11);
    setFont(char11);
    QToolTip::setFont(char11);
    m_titleBar->systemMenu()->setFont(char11);
    const QFont cell13 = fonts::tahomaCellHeight(13);
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_ui->bsSkinEdit1, m_ui->bsSkinEdit2, m_ui->bsSkinButton1, m_ui->bsSkinLabel3,
             m_ui->bsSkinLabel1, m_ui->bsSkinLinkLabel1, m_ui->bsSkinLinkLabel2})
        w->setFont(cell13);
    m_ui->bsSkinTextLabel1->setFont(char11);
    m_ui->bsSkinStdLabel1->setFont(char11);
    m_ui->statusLine->setFont(char11);

    GlowLabel *glow = m_ui->bsSkinVistaGlowLabel1;
    glow->setGlowColor(QColor(0x87, 0xce, 0xeb));
    glow->setGlowSize(10);
    glow->setText(
        QStringLiteral("Вам понравился програма? Вы можете угостить автора чашечкой кофе :-) =>"));
    glow->move(8, 247);
}

// The stored pictures are drawn scaled down; the build made those views, so
// the whole pictures are decoded only if someone copies one.
void MainWindow::setUpPictures()
{
    for (const auto &[box, name] :
         {std::pair{m_ui->Image1, "logo"}, std::pair{m_ui->Image2, "coffee"}}) {
        const QString stored = QStringLiteral(":/images/%1.png").arg(QLatin1String(name));
        box->setPicture(
            QImage(QStringLiteral(":/images/%1-view.png").arg(QLatin1String(name)), "PNG"),
            [stored] { return QImage(stored, "PNG"); });
    }
    m_ui->verifiedMark->setPixmap(
        skin::verifiedTick(m_ui->verifiedMark->width(), devicePixelRatioF()));
    m_ui->verifiedMark->hide();
}

void MainWindow::setUpLinks()
{
    // A line edit cuts pasted text at 32767 characters without a word.
    m_ui->bsSkinEdit1->setMaxLength(std::numeric_limits<int>::max());
    m_ui->bsSkinEdit2->setMaxLength(std::numeric_limits<int>::max());
    m_ui->bsSkinEdit2->button()->setObjectName(QStringLiteral("bsSkinEdit2Button"));
    m_ui->bsSkinEdit2->button()->setToolTip(m_ui->bsSkinEdit2->toolTip());
    m_ui->bsSkinEdit2->button()->setAccessibleName(QStringLiteral("Копировать ссылку"));

    m_ui->bsSkinLinkLabel1->setUrl(outsidePages::makerSite());
    m_ui->bsSkinLinkLabel2->setUrl(outsidePages::shortenerPage());
    const QUrl donation = outsidePages::donationPage();
    m_ui->Image2->setAccessibleDescription(outsidePages::describe(donation));
    m_ui->Image2->setAccessibleRole(QAccessible::Link);
    if (donation.isEmpty())
        m_ui->Image2->setCursor(Qt::ArrowCursor);
    for (LinkLabel *label : {m_ui->bsSkinLinkLabel1, m_ui->bsSkinLinkLabel2}) {
        label->setAccessibleDescription(outsidePages::describe(label->url()));
        connect(label, &LinkLabel::activated, this, &MainWindow::openPage);
    }
}

// The desktop's own ways besides the clipboard: the QR picture's menu (copy,
// save) and drag, addresses dropped on the window, and what the status line
// and screen readers are told of a command.
void MainWindow::setUpDesktopWays()
{
    m_qr = new QrPicture(m_ui->Image1, this);
    m_drop = new AddressDrop(this, {m_ui->bsSkinEdit1, m_ui->bsSkinEdit2});
    m_status = new CommandStatus(m_ui->statusLine, new Announcer(m_ui->clientArea), this);
}

// Tab goes through the controls in the order they are read, the shortening
// first: the input, its button, the short link and its copy button, the QR
// picture, the cup, the site link, and last the service's credit, so that
// Shift+Tab from the input reaches the line above it. The captions and the
// text block say things but do nothing, so they take no focus.
void MainWindow::setUpKeyboard()
{
    const QList<QWidget *> chain{
        m_ui->bsSkinEdit1, m_ui->bsSkinButton1, m_ui->bsSkinEdit2,      m_ui->bsSkinEdit2->button(),
        m_ui->Image1,      m_ui->Image2,        m_ui->bsSkinLinkLabel1, m_ui->bsSkinLinkLabel2};
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));

    // Escape gives up a command; at rest it does nothing, and a box or menu
    // open over the window takes it first, to close itself.
    m_cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_cancel->setEnabled(false);
    connect(m_cancel, &QShortcut::activated, this, &MainWindow::cancelCommand);
}

void MainWindow::setVerifying(bool verify)
{
    m_shortener->setVerifying(verify);
}

void MainWindow::setSaveFileChooser(SaveFileChooser chooser)
{
    m_qr->setSaveFileChooser(std::move(chooser));
}

void MainWindow::connectHandlers()
{
    connect(m_ui->bsSkinButton1, &QPushButton::clicked, this, &MainWindow::onShortenClicked);
    // Enter in either field presses the button, as a dialog's default button would.
    connect(m_ui->bsSkinEdit1, &QLineEdit::returnPressed, m_ui->bsSkinButton1, &QPushButton::click);
    connect(m_ui->bsSkinEdit2, &QLineEdit::returnPressed, m_ui->bsSkinButton1, &QPushButton::click);
    connect(m_ui->bsSkinEdit2, &ButtonEdit::buttonClicked, this, &MainWindow::onCopyLinkClicked);
    connect(m_ui->Image1, &PictureBox::clicked, this, &MainWindow::onPictureClicked);
    connect(m_ui->Image2, &PictureBox::clicked, this, &MainWindow::onCoffeeClicked);
    connect(m_qr, &QrPicture::copyRequested, this, &MainWindow::onPictureClicked);
    connect(m_qr, &QrPicture::failed, this,
            [this](const Failure &failure) { showError(failureText(failure)); });
    connect(m_drop, &AddressDrop::dropped, this, &MainWindow::shorten);

    connect(m_shortener, &Shortener::linkReady, this, &MainWindow::onLinkReady);
    connect(m_shortener, &Shortener::pictureReady, this, &MainWindow::onPicture);
    connect(m_shortener, &Shortener::failed, this, &MainWindow::onFailed);
    connect(m_shortener, &Shortener::finished, this, &MainWindow::onFinished);
    connect(m_shortener, &Shortener::waiting, m_status, &CommandStatus::waiting);
    // The tick stands for the link as it came, not for one edited since.
    connect(m_ui->bsSkinEdit2, &QLineEdit::textEdited, m_ui->verifiedMark, &QWidget::hide);

    // Loading TLS costs more than a whole later command; do it once the user
    // starts typing rather than at start-up or on the press.
    connect(
        m_ui->bsSkinEdit1, &QLineEdit::textChanged, m_shortener,
        [this] { QTimer::singleShot(0, m_shortener, &Shortener::prepare); },
        Qt::SingleShotConnection);
}

void MainWindow::placeOnScreen()
{
    // About a title bar's height, as Windows cascades a program's windows.
    constexpr int CascadeStep = 30;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(cascadedPosition(screen->availableGeometry(), size(), otherCopies(windowTitle()),
                              CascadeStep));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    QPushButton *button = m_ui->bsSkinButton1;
    if (watched == button && (event->type() == QEvent::Enter || event->type() == QEvent::Leave ||
                              event->type() == QEvent::EnabledChange))
        button->graphicsEffect()->setEnabled(button->isEnabled() && button->underMouse());
    return QWidget::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent *event)
{
    // Active and inactive captions differ.
    if (event->type() == QEvent::ActivationChange)
        m_titleBar->update();
    QWidget::changeEvent(event);
}

void MainWindow::paintEvent(QPaintEvent *)
{
    skin::paintFrame(this, m_ui->clientArea->geometry(), isActiveWindow());
}

void MainWindow::shorten(const QString &longAddress)
{
    // The address shown is the one whose link is shown: not replaced mid-command.
    if (m_commandRunning)
        return;
    // Given from outside: a file manager's path, or an address of another
    // kind, never leaves the machine, nor reaches the field to be sent by
    // a press of Enter.
    if (const Failure refused =
            Shortener::checkAddress(longAddress, Shortener::AddressSource::Given);
        refused.isFailure()) {
        showError(failureText(refused));
        return;
    }
    m_ui->bsSkinEdit1->setText(longAddress);
    m_ui->bsSkinButton1->click();
}

void MainWindow::onShortenClicked()
{
    // One command at a time; a press during a request is ignored.
    if (m_commandRunning)
        return;
    const QString typed = m_ui->bsSkinEdit1->text();
    // The warning comes before anything is cleared.
    if (const Failure refused = Shortener::checkAddress(typed); refused.isFailure()) {
        showRefusedCharacter(typed, refused);
        showNotice(QMessageBox::Warning, failureText(refused));
        return;
    }
    // The field shows what is sent: white space around an address pasted
    // from a chat is no part of it, and a line break there cannot be seen.
    const QString longAddress = Shortener::addressOf(typed);
    if (longAddress != typed)
        m_ui->bsSkinEdit1->setText(longAddress);
    m_ui->bsSkinEdit2->clear();
    m_ui->verifiedMark->hide();
    m_commandLink.clear();
    m_commandVerifies = m_shortener->isVerifying();
    m_commandDrewPicture = false;
    m_status->started();
    setCommandRunning(true);
    m_shortener->start(longAddress);
}

// A character the address may not hold is shown where it is: a line break
// looks like a space in a one-line field.
void MainWindow::showRefusedCharacter(const QString &typed, const Failure &refused)
{
    if (refused.kind != Failure::Kind::AddressControl &&
        refused.kind != Failure::Kind::AddressInvisible)
        return;
    // The place counts characters as a person does; the field counts
    // UTF-16 units, two for a character beyond the BMP.
    const auto width = [&typed](qsizetype at) {
        return at + 1 < typed.size() && typed.at(at).isHighSurrogate() &&
                       typed.at(at + 1).isLowSurrogate()
                   ? 2
                   : 1;
    };
    qsizetype at = typed.indexOf(Shortener::addressOf(typed));
    for (qint64 place = 1; place < refused.count && at < typed.size(); ++place)
        at += width(at);
    if (at >= typed.size())
        return;
    QLineEdit *field = m_ui->bsSkinEdit1;
    field->setSelection(int(at), int(width(at)));
    field->setFocus();
}

void MainWindow::onLinkReady(const QString &link)
{
    m_commandLink = link;
    m_ui->bsSkinEdit2->setText(link);
    m_ui->verifiedMark->setVisible(m_commandVerifies);
    m_status->linkReady(link, m_commandVerifies);
}

void MainWindow::onPicture(const QImage &picture)
{
    m_qr->showCode(picture, m_commandLink);
    m_commandDrewPicture = true;
    m_status->pictureReady();
}

void MainWindow::onFailed(const Failure &failure)
{
    // The link, if it came, is heard before the box is.
    m_status->ended();
    // An empty answer ends the command quietly, with the field left empty.
    if (failure.kind != Failure::Kind::EmptyAnswer)
        showError(failureText(failure));
}

void MainWindow::onFinished()
{
    m_status->ended();
    setCommandRunning(false);
    Q_EMIT commandFinished();
}

// Only the wait ends: the fields keep what they show, the picture too.
void MainWindow::cancelCommand()
{
    if (!m_commandRunning)
        return;
    m_shortener->cancel();
    m_status->cancelled();
    setCommandRunning(false);
    Q_EMIT commandFinished();
}

void MainWindow::setCommandRunning(bool running)
{
    m_commandRunning = running;
    m_cancel->setEnabled(running);
    m_ui->bsSkinButton1->setEnabled(!running);
    // The link that comes back must stand beside the address it belongs to,
    // so the address cannot change while it is being shortened. Read-only
    // looks the same in this skin; only the caret goes.
    m_ui->bsSkinEdit1->setReadOnly(running);
    m_drop->setAccepting(!running);
    if (running)
        m_ui->clientArea->setCursor(Qt::BusyCursor);
    else
        m_ui->clientArea->unsetCursor();
    // A picture left from an earlier command now says whose code it is.
    if (!running && !m_commandDrewPicture)
        m_qr->markEarlier();
    // Screen readers hear it too: the window is busy, the field read-only.
    QAccessible::State busy;
    busy.busy = true;
    QAccessibleStateChangeEvent event(this, busy);
    QAccessible::updateAccessibility(&event);
    tellAtSpiStates(QAccessible::queryAccessibleInterface(this), busy);
    QAccessible::State readOnly;
    readOnly.readOnly = true;
    tellAtSpiStates(QAccessible::queryAccessibleInterface(m_ui->bsSkinEdit1), readOnly);
}

void MainWindow::onCopyLinkClicked()
{
    const QString text = m_ui->bsSkinEdit2->text();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
    // Qt reports no failure; reading back tells whether the clipboard took it.
    if (clipboard->text() != text) {
        showError(failureText(Failure::Kind::ClipboardText));
        return;
    }
    showNotice(QMessageBox::Information, QStringLiteral(" Ссылка скопирована в буфер обмена"));
}

void MainWindow::onPictureClicked()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setImage(m_ui->Image1->picture());
    const QMimeData *held = clipboard->mimeData();
    if (!held || !held->hasImage()) {
        showError(failureText(Failure::Kind::ClipboardPicture));
        return;
    }
    showNotice(QMessageBox::Information, QStringLiteral(" Картинка скопирована в буфер обмена"));
}

void MainWindow::onCoffeeClicked()
{
    openPage(outsidePages::donationPage());
}

// A click that opens nothing says why, rather than doing nothing.
void MainWindow::openPage(const QUrl &page)
{
    if (page.isEmpty()) {
        // A broken install: the about page is not beside the program.
        showError(QStringLiteral("Страница о программе не найдена: рядом с программой нет "
                                 "файла about.html"));
        return;
    }
    const QString why = m_openUrl(page);
    if (!why.isEmpty())
        showError(QStringLiteral("Не удалось открыть страницу %1: %2")
                      .arg(page.isLocalFile() ? QDir::toNativeSeparators(page.toLocalFile())
                                              : page.toDisplayString(),
                           why));
}

void MainWindow::showNotice(QMessageBox::Icon icon, const QString &text)
{
    // The program's own titles, as the toolkit it stands in for had them in
    // its German stock boxes.
    showBox(icon,
            icon == QMessageBox::Warning ? QStringLiteral("Warnung")
                                         : QStringLiteral("Informationen"),
            text);
}

void MainWindow::showError(const QString &message)
{
    const QString text = errorBoxText({message});
    // A cancelled command has nothing to say.
    if (!text.isEmpty())
        showBox(QMessageBox::Critical, applicationTitle(QCoreApplication::applicationFilePath()),
                text);
}

// Modal, but shown without a nested event loop: the handler returns at once.
void MainWindow::showBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}
