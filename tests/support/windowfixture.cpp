/*
 * Drives a real MainWindow against a TestServer, acting as a user would. startServices makes one
 * server whose handler routes each request by path to one of three swappable handlers, shortener,
 * qr and other; makeForm points a new window at it and records every failure its job reports;
 * runCommand and takeBox type, click and read message boxes. SwappableHandler lets a test replace
 * a handler while the server thread may be calling it. startServices has to come before makeForm,
 * which reads the server's base URL, and tearDown, run again by the destructor, releases the
 * window before the server.
 */
#include "windowfixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

WindowFixture::SwappableHandler &
WindowFixture::SwappableHandler::operator=(TestServer::Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_handler = std::move(handler);
    return *this;
}

WindowFixture::SwappableHandler &
WindowFixture::SwappableHandler::operator=(const SwappableHandler &other)
{
    // Guards self-assignment; copying through other.get() takes only one lock at a time, never
    // both.
    if (this != &other)
        *this = other.get();
    return *this;
}

WindowFixture::SwappableHandler::operator bool() const
{
    return bool(get());
}

void WindowFixture::SwappableHandler::operator()(const TestRequest &request,
                                                 QTcpSocket *socket) const
{
    // Called outside the lock: a handler may take its time, or swap itself.
    if (const TestServer::Handler handler = get())
        handler(request, socket);
}

TestServer::Handler WindowFixture::SwappableHandler::get() const
{
    QMutexLocker lock(&m_mutex);
    return m_handler;
}

WindowFixture::~WindowFixture()
{
    tearDown();
}

void WindowFixture::answerWell(const QByteArray &linkPrefix, const QByteArray *picture)
{
    // The same target always gives the same link; the number is the target's hash modulo 100000.
    shortener = [linkPrefix](const TestRequest &r, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK",
                            linkPrefix + QByteArray::number(qHash(r.target) % 100000));
    };
    // picture is kept as a pointer, so the bytes it points at must outlive the handler.
    qr = [picture](const TestRequest &, QTcpSocket *s) {
        TestServer::respond(s, 200, "OK", *picture, {{"Content-Type", "image/png"}});
    };
}

void WindowFixture::startServices(bool tls, bool threaded)
{
    // The window goes first, since its job still talks to the old server.
    m_form.reset();
    m_serverThread.reset();
    m_ownServer.reset();
    auto *server = new TestServer(
        [this](const TestRequest &r, QTcpSocket *s) {
            // Routed by path suffix, shortener before qr; with no handler for it a request gets an
            // empty 404.
            if (r.path().endsWith("/--") && shortener)
                shortener(r, s);
            else if (r.path().endsWith("/qr/") && qr)
                qr(r, s);
            else if (other)
                other(r, s);
            else
                TestServer::respond(s, 404, "Not Found", {});
        },
        tls ? std::optional(TestPki::instance().server) : std::nullopt);
    // Either the ServerThread or m_ownServer owns the server; m_server is a borrowed pointer in
    // both cases.
    if (threaded) {
        m_serverThread = std::make_unique<ServerThread>(server);
    } else {
        m_ownServer.reset(server);
    }
    m_server = server;
}

void WindowFixture::makeForm(const QUrl &shortenerBase, const QUrl &qrBase)
{
    m_form.reset();
    m_failures.clear();
    ServiceConfiguration services;
    // An empty URL means the fixture's own server.
    services.shortener = shortenerBase.isEmpty() ? m_server->baseUrl() : shortenerBase;
    services.qr = qrBase.isEmpty() ? m_server->baseUrl() : qrBase;
    // Lets the window's client accept the test authority's server over TLS.
    services.extraCaFile = TestPki::instance().authorityFile();
    m_form = std::make_unique<MainWindow>(services);
    QObject::connect(job(), &Shortener::failed,
                     [this](const Failure &failure) { m_failures.append(failure); });
    m_form->show();
    // On failure QVERIFY returns from makeForm only; the failure is recorded for the running test.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void WindowFixture::tearDown()
{
    // Message boxes are top-level windows of their own and are deleted first, apart from the form.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(w))
            delete w;
    m_form.reset();
    m_serverThread.reset();
    m_ownServer.reset();
    m_server = nullptr;
    // shortener and qr are left as they are; only other is cleared.
    other = TestServer::Handler();
}

int WindowFixture::requestsTo(const QByteArray &path) const
{
    int n = 0;
    // Counts exact path matches among kept requests, so it gives 0 after setKeepRequests(false).
    for (const TestRequest &r : m_server->requests())
        n += r.path() == path;
    return n;
}

bool WindowFixture::runCommand(const QString &address, std::chrono::milliseconds timeout,
                               std::chrono::milliseconds busyUi)
{
    // The spy is made before the click so an early emission is not missed.
    QSignalSpy finished(m_form.get(), &MainWindow::commandFinished);
    child<QLineEdit>("bsSkinEdit1")->setText(address);
    QTest::mouseClick(child<QPushButton>("bsSkinButton1"), Qt::LeftButton);
    // A window thread busy elsewhere (a slow paint, a loaded machine) must
    // not let the network layer buffer without bound meanwhile.
    if (busyUi.count() > 0)
        QThread::msleep(static_cast<unsigned long>(busyUi.count()));
    // The wait runs the event loop; it is false when the timeout passes first.
    return finished.wait(int(timeout.count()));
}

std::optional<WindowFixture::Box> WindowFixture::takeBox(std::chrono::milliseconds wait)
{
    QMessageBox *found = nullptr;
    const auto find = [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                found = box;
        return found != nullptr;
    };
    // Waits only when no box is already showing.
    if (!find() && wait.count() > 0)
        (void)QTest::qWaitFor(find, int(wait.count()));
    if (!found)
        return std::nullopt;
    Box box{found->windowTitle(), found->text(), found->icon(), int(found->buttons().size()),
            found->buttons().value(0) ? found->buttons().value(0)->text() : QString()};
    // Clicking the first button closes the box; the wait gives it up to a second to go.
    found->buttons().value(0)->click();
    (void)QTest::qWaitFor([&] { return !found->isVisible(); }, 1000);
    return box;
}
