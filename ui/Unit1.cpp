#include "Unit1.h"

#include "answers.h"
#include "errorbox.h"
#include "fonts.h"
#include "png.h"
#include "services.h"
#include "useragent.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSslCertificate>
#include <QToolButton>

TForm1::TForm1(QWidget *parent)
    : QWidget(parent)
    , m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
    , m_shortenerBase(services::shortenerBase())
    , m_qrBase(services::qrBase()) {
    setupUi(this);
    IdHTTP1.setObjectName(QStringLiteral("IdHTTP1"));
    IdHTTP1.setParent(this);

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(554, 291);
    setFont(fonts::tahomaCharHeight(11));
    setBackgroundRole(QPalette::Button);

    const QFont cell13 = fonts::tahomaCellHeight(13);
    for (QWidget *w :
         {static_cast<QWidget *>(bsSkinEdit1), static_cast<QWidget *>(bsSkinEdit2),
          static_cast<QWidget *>(bsSkinButton1), static_cast<QWidget *>(bsSkinLabel3),
          static_cast<QWidget *>(bsSkinLabel1), static_cast<QWidget *>(bsSkinLinkLabel1),
          static_cast<QWidget *>(bsSkinLinkLabel2)})
        w->setFont(cell13);
    bsSkinTextLabel1->setFont(fonts::tahomaCharHeight(11));
    bsSkinStdLabel1->setFont(fonts::tahomaCharHeight(11));

    bsSkinVistaGlowLabel1->setText(
        QStringLiteral("Вам понравился програма? Вы можете угостить автора чашечкой кофе :-) =>"));
    bsSkinVistaGlowLabel1->move(8, 247);

    Image1->setPicture(QImage(QStringLiteral(":/images/logo.png")));
    Image2->setPicture(QImage(QStringLiteral(":/images/coffee.png")));
    bsSkinEdit2->button()->setObjectName(QStringLiteral("bsSkinEdit2Button"));
    bsSkinEdit2->button()->setToolTip(bsSkinEdit2->toolTip());

    bsSkinLinkLabel1->setUrl(services::makerSite());
    bsSkinLinkLabel2->setUrl(services::shortenerPage());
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

    const QByteArray extraCa = qgetenv("BREVORA_EXTRA_CA_CERTS");
    if (!extraCa.isEmpty())
        IdHTTP1.addCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(extraCa)));

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    bsSkinEdit1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::bsSkinButton1Click() {
    // One command at a time; a press during a request is ignored.
    if (m_commandRunning)
        return;
    const QString longAddress = bsSkinEdit1->text();
    if (longAddress.isEmpty()) {
        showNotice(QMessageBox::Warning, QStringLiteral("Введите адрес который нужно укоротить"));
        return;
    }
    bsSkinEdit2->clear();
    IdHTTP1.setUserAgent(RandomUserAgent().toUtf8());
    setCommandRunning(true);
    IdHTTP1.get(services::shortenUrl(m_shortenerBase, longAddress), MaxShortLinkBody,
                [this](const HttpClient::Result &result) { onShortLink(result); });
}

void TForm1::onShortLink(const HttpClient::Result &result) {
    if (!result.ok()) {
        endCommand();
        showError({result.error});
        return;
    }
    const ShortLinkAnswer answer = readShortLink(result.body, result.contentType);
    if (!answer.error.isEmpty()) {
        endCommand();
        showError({answer.error});
        return;
    }
    bsSkinEdit2->setText(answer.link);

    // The QR step. No link, nothing to draw.
    const QString shortLink = bsSkinEdit2->text();
    if (shortLink.isEmpty()) {
        endCommand();
        return;
    }
    IdHTTP1.get(services::qrUrl(m_qrBase, shortLink), MaxPictureBody,
                [this](const HttpClient::Result &qr) { onQrPicture(qr); });
}

void TForm1::onQrPicture(const HttpClient::Result &result) {
    IdHTTP1.disconnectFromHost();
    if (!result.ok()) {
        endCommand();
        showError({result.error});
        return;
    }
    const DecodedPicture decoded = decodePng(result.body);
    if (!decoded.error.isEmpty()) {
        endCommand();
        showError({decoded.error});
        return;
    }
    Image1->resize(decoded.image.size());
    Image1->setPicture(decoded.image);
    endCommand();
}

void TForm1::endCommand() {
    setCommandRunning(false);
    Q_EMIT commandFinished();
}

void TForm1::setCommandRunning(bool running) {
    m_commandRunning = running;
    bsSkinButton1->setEnabled(!running);
    if (running)
        clientArea->setCursor(Qt::BusyCursor);
    else
        clientArea->unsetCursor();
}

void TForm1::bsSkinEdit2ButtonClick() {
    const QString text = bsSkinEdit2->text();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text);
    // Qt reports no failure; reading back tells whether the clipboard took it.
    if (clipboard->text() != text) {
        showError({QStringLiteral("Не удалось поместить ссылку в буфер обмена")});
        return;
    }
    showNotice(QMessageBox::Information, QStringLiteral(" Ссылка скопирована в буфер обмена"));
}

void TForm1::Image1Click() {
    const QImage picture = Image1->picture();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setImage(picture);
    const QMimeData *held = clipboard->mimeData();
    if (!held || !held->hasImage()) {
        showError({QStringLiteral("Не удалось поместить картинку в буфер обмена")});
        return;
    }
    showNotice(QMessageBox::Information, QStringLiteral(" Картинка скопирована в буфер обмена"));
}

void TForm1::Image2Click() {
    m_openUrl(services::donationPage());
}

void TForm1::showNotice(QMessageBox::Icon icon, const QString &text) {
    showBox(icon,
            icon == QMessageBox::Warning ? QStringLiteral("Warnung")
                                         : QStringLiteral("Informationen"),
            text);
}

void TForm1::showError(const QStringList &nestedMessages) {
    const QString text = errorBoxText(nestedMessages);
    // A cancelled command has nothing to say.
    if (!text.isEmpty())
        showBox(QMessageBox::Critical, applicationTitle(QCoreApplication::applicationFilePath()),
                text);
}

// Modal, but shown without a nested event loop: the handler returns at once.
void TForm1::showBox(QMessageBox::Icon icon, const QString &title, const QString &text) {
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}
