// latency_proxy: a TCP proxy on loopback that makes a link look far away,
// as this kernel has no netem to do it.
//
//   latency_proxy --target PORT [--rtt-ms 60]
//
// Listens on 127.0.0.1 (a port the system picks, printed as "port=N" on
// standard output) and forwards every connection to 127.0.0.1:PORT. Every
// chunk, either way, arrives half a round trip after it was sent. A new
// connection's TCP handshake takes one round trip from the accept, so data
// the client sends before then waits for it: a connection used at once pays
// one more round trip for its first chunk, one opened ahead does not.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <memory>

namespace {

QElapsedTimer clock_;

// One direction of one connection: chunks in order, each with its time.
class Lane final : public QObject
{
public:
    Lane(QTcpSocket *to, QObject *parent)
        : QObject(parent)
        , m_to(to)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &Lane::deliver);
    }

    void push(QByteArray chunk, qint64 at)
    {
        // Order holds even when an earlier chunk waits longer.
        if (!m_queue.empty())
            at = std::max(at, m_queue.back().first);
        m_queue.emplace_back(at, std::move(chunk));
        schedule();
    }

    void closeAfterQueue() { m_closing = true, schedule(); }

private:
    void schedule()
    {
        if (m_queue.empty()) {
            if (m_closing)
                m_to->disconnectFromHost();
            return;
        }
        // Timers count whole milliseconds: round up, never deliver early.
        const qint64 wait = m_queue.front().first - clock_.nsecsElapsed();
        m_timer.start(int(std::max<qint64>(0, (wait + 999999) / 1000000)));
    }

    void deliver()
    {
        const qint64 now = clock_.nsecsElapsed();
        while (!m_queue.empty() && m_queue.front().first <= now) {
            m_to->write(m_queue.front().second);
            m_queue.pop_front();
        }
        schedule();
    }

    QTcpSocket *m_to;
    std::deque<std::pair<qint64, QByteArray>> m_queue;
    QTimer m_timer;
    bool m_closing = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    quint16 target = 0;
    int rttMs = 60;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--target"))
            target = quint16(args[i + 1].toUInt());
        else if (args[i] == QLatin1String("--rtt-ms"))
            rttMs = args[i + 1].toInt();
    }
    if (target == 0 || rttMs < 0) {
        std::fprintf(stderr, "usage: latency_proxy --target PORT [--rtt-ms 60]\n");
        return 2;
    }
    clock_.start();
    // Nanoseconds from here on.
    const qint64 rtt = qint64(rttMs) * 1000000;
    const qint64 half = rtt / 2;

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "latency_proxy: cannot listen\n");
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            const qint64 handshakeDone = clock_.nsecsElapsed() + rtt;
            auto *upstream = new QTcpSocket(client);
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto *toServer = new Lane(upstream, client);
            auto *toClient = new Lane(client, client);
            upstream->connectToHost(QHostAddress::LocalHost, target);
            QObject::connect(client, &QTcpSocket::readyRead, client, [=] {
                toServer->push(client->readAll(),
                               std::max(clock_.nsecsElapsed(), handshakeDone) + half);
            });
            QObject::connect(upstream, &QTcpSocket::readyRead, client, [=] {
                toClient->push(upstream->readAll(), clock_.nsecsElapsed() + half);
            });
            QObject::connect(client, &QTcpSocket::disconnected, client,
                             [=] { toServer->closeAfterQueue(); });
            QObject::connect(upstream, &QTcpSocket::disconnected, client,
                             [=] { toClient->closeAfterQueue(); });
            QObject::connect(client, &QTcpSocket::disconnected, client, [=] {
                if (upstream->state() == QAbstractSocket::UnconnectedState)
                    client->deleteLater();
            });
            QObject::connect(upstream, &QTcpSocket::disconnected, client, [=] {
                if (client->state() == QAbstractSocket::UnconnectedState)
                    client->deleteLater();
            });
        }
    });
    std::printf("port=%u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
