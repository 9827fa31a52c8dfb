#pragma once

#include "failure.h"
#include "mainwindow.h"
#include "shortener.h"
#include "testserver.h"

#include <QList>
#include <QMessageBox>
#include <QMutex>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// The window against local stand-ins for the two services, as the window
// and robustness tests drive it: one server that hands "/--" to the
// shortener handler and "/qr/" to the QR handler, the window pointed at it,
// and ways to run a command and read the box it left.
class WindowFixture
{
public:
    WindowFixture() = default;
    ~WindowFixture();
    Q_DISABLE_COPY_MOVE(WindowFixture)

    // A handler the test replaces while the server's thread may be calling it.
    class SwappableHandler
    {
    public:
        SwappableHandler() = default;
        SwappableHandler(const SwappableHandler &) = delete;
        SwappableHandler &operator=(TestServer::Handler handler);
        SwappableHandler &operator=(const SwappableHandler &other);
        explicit operator bool() const;
        void operator()(const TestRequest &request, QTcpSocket *socket) const;

    private:
        TestServer::Handler get() const;

        mutable QMutex m_mutex;
        TestServer::Handler m_handler;
    };

    // Swappable at any time. `other` gets every other path (a short link
    // of the server's own, asked where it leads), when set.
    SwappableHandler shortener;
    SwappableHandler qr;
    SwappableHandler other;

    // Good answers: a link made from the request under linkPrefix, and the
    // PNG *picture holds at the time of the request.
    void answerWell(const QByteArray &linkPrefix, const QByteArray *picture);

    // A server on loopback, over TLS with the test authority or plain; in a
    // thread of its own when `threaded`, as a real server runs beside the
    // client.
    void startServices(bool tls, bool threaded = false);
    // A new window pointed at these bases (the server's when left empty).
    void makeForm(const QUrl &shortenerBase = {}, const QUrl &qrBase = {});
    void tearDown();

    MainWindow *form() { return m_form.get(); }
    // The window's command, found by its object name as a widget is: the
    // window hands it to no one.
    Shortener *job() { return child<Shortener>("shortener"); }
    TestServer *server() { return m_server; }
    int requestsTo(const QByteArray &path) const;

    template <typename T = QWidget> T *child(const char *name)
    {
        T *w = m_form->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }

    // Puts the address in the input field and presses the button; true once
    // the command has ended. busyUi keeps the window's thread busy for that
    // long after the press.
    bool runCommand(const QString &address,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    std::chrono::milliseconds busyUi = {});

    struct Box
    {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        QString buttonText;
    };
    // The message box the last action opened, closed after reading; waits
    // for it at most that long.
    std::optional<Box> takeBox(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The failures the window's shortener reported since the last call.
    QList<Failure> takeFailures() { return std::exchange(m_failures, {}); }

private:
    std::unique_ptr<TestServer> m_ownServer;
    std::unique_ptr<ServerThread> m_serverThread;
    TestServer *m_server = nullptr;
    std::unique_ptr<MainWindow> m_form;
    QList<Failure> m_failures;
};
