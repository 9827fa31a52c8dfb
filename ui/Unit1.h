#pragma once

#include "httpclient.h"
#include "ui_Unit1.h"

#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>

// The program's one window: the long-address field, the button that shortens
// it, the short link with its copy button, the QR picture and the links.
class SkinTitleBar;

class TForm1 final : public QWidget, private Ui::TForm1
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    using UrlOpener = std::function<void(const QUrl &)>;

    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Opens web pages; tests put a recorder here instead of the browser.
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    HttpClient *httpClient() { return &IdHTTP1; }
    bool isCommandRunning() const { return m_commandRunning; }

    static constexpr QSize OuterSize{570, 330};

    // Largest answers taken from the two services.
    static constexpr qint64 MaxShortLinkBody = 64 * 1024;
    static constexpr qint64 MaxPictureBody = 8 * 1024 * 1024;
    // Longest address sent, as it stands percent-encoded in the request; a
    // longer one gets a warning, never a silent cut.
    static constexpr qint64 MaxEncodedAddress = 64 * 1024;

Q_SIGNALS:
    // The shorten command has ended, however it ended.
    void commandFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void bsSkinButton1Click();
    void bsSkinEdit2ButtonClick();
    void Image1Click();
    void Image2Click();

    void onShortLink(const HttpClient::Result &result);
    void onQrPicture(const HttpClient::Result &result);
    void setCommandRunning(bool running);
    void endCommand();
    void failCommand(const QString &message);

    void showNotice(QMessageBox::Icon icon, const QString &text);
    void showError(const QStringList &nestedMessages);
    void showBox(QMessageBox::Icon icon, const QString &title, const QString &text);

    HttpClient IdHTTP1;
    SkinTitleBar *m_titleBar = nullptr;
    UrlOpener m_openUrl;
    QUrl m_shortenerBase;
    QUrl m_qrBase;
    bool m_commandRunning = false;
    int m_flashTime;
    QTimer m_blinkPause;
    static constexpr std::chrono::seconds BlinkFor{10};
};
