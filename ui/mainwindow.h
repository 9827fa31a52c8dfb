#pragma once

#include "services.h"

#include <QMessageBox>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class AddressDrop;
class CommandStatus;
class CursorRest;
class QrPicture;
class QShortcut;
class Shortener;
class SkinTitleBar;
struct Failure;
namespace Ui {
class MainWindow;
}

// The program's one window: the long-address field, the button that shortens
// it, the short link with its copy button, the QR picture and the links. The
// command itself is the Shortener's; the window starts it and shows what it
// reports.
class MainWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // Hands a page to a browser: empty when it took it, else why not.
    using UrlOpener = std::function<QString(const QUrl &)>;
    // The path the user chose to save the QR picture to, from the suggested
    // one; empty when cancelled.
    using SaveFileChooser = std::function<QString(const QString &suggestedPath)>;

    // Its commands go to `services`.
    explicit MainWindow(const ServiceConfiguration &services, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Puts an address given from outside (an argument, a drop) into the
    // input field and shortens it, as if the user had pasted it and pressed
    // the button; nothing while a command runs. What is no web address (a
    // path, another scheme) gets the error box instead.
    void shorten(const QString &longAddress);

    // Whether each short link is asked where it leads before it is shown
    // (brevora --verify); see Shortener::setVerifying.
    void setVerifying(bool verify);

    // Opens web pages; tests put a recorder here instead of the browser.
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    // Asks where to save the QR picture; tests put a recorder here instead of
    // the file dialog.
    void setSaveFileChooser(SaveFileChooser chooser);
    bool isCommandRunning() const { return m_commandRunning; }

    static constexpr QSize OuterSize{570, 330};

Q_SIGNALS:
    // The shorten command has ended, however it ended.
    void commandFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setUpFrame();
    void setUpTexts();
    void setUpPictures();
    void setUpLinks();
    void setUpDesktopWays();
    void setUpKeyboard();
    void connectHandlers();
    void placeOnScreen();

    void onShortenClicked();
    void onCopyLinkClicked();
    void onPictureClicked();
    void onCoffeeClicked();

    void onLinkReady(const QString &link);
    void onPicture(const QImage &picture);
    void onFailed(const Failure &failure);
    void onFinished();
    void cancelCommand();
    void setCommandRunning(bool running);
    void showRefusedCharacter(const QString &typed, const Failure &refused);

    void showNotice(QMessageBox::Icon icon, const QString &text);
    void showError(const QString &message);
    void openPage(const QUrl &page);
    void showBox(QMessageBox::Icon icon, const QString &title, const QString &text);

    std::unique_ptr<Ui::MainWindow> m_ui;
    Shortener *m_shortener;
    SkinTitleBar *m_titleBar = nullptr;
    CursorRest *m_cursorRest;
    QrPicture *m_qr = nullptr;
    AddressDrop *m_drop = nullptr;
    CommandStatus *m_status = nullptr;
    QShortcut *m_cancel = nullptr;
    UrlOpener m_openUrl;
    QString m_commandLink; // the running or last command's short link, as reported
    bool m_commandRunning = false;
    bool m_commandVerifies = false;
    bool m_commandDrewPicture = false;
};
