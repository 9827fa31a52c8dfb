#include "warmconnection.h"

#include <QSocketNotifier>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

// One name to look up, and the connection waiting for its addresses: null
// once that connection is gone.
struct Lookup
{
    std::string host;
    int port = 0;
    WarmConnection *receiver = nullptr; // guarded by the lookup thread's mutex
};

// The one thread that looks names up for every warm connection, one at a
// time, started with the first name and joined at exit. getaddrinfo()
// cannot be interrupted, so a lookup whose connection has gone runs to its
// end and its answer is dropped; the ones queued behind it that lost their
// connection are skipped. Each command replaces its warm-up, so the queue
// holds at most one live lookup per client, and no thread is left behind.
class LookupThread final
{
    Q_DISABLE_COPY_MOVE(LookupThread)

public:
    LookupThread() = default;
    ~LookupThread()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_queue.clear();
        }
        m_wake.notify_one();
        // Waits for a lookup under way: the system's resolver gives up within
        // its own time limit.
        if (m_thread.joinable())
            m_thread.join();
    }

    // False when no thread could be had.
    bool post(std::shared_ptr<Lookup> lookup)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_thread.joinable()) {
                try {
                    m_thread = std::thread(&LookupThread::run, this);
                } catch (const std::system_error &) {
                    return false;
                }
            }
            m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                         [](const auto &queued) { return !queued->receiver; }),
                          m_queue.end());
            m_queue.push_back(std::move(lookup));
        }
        m_wake.notify_one();
        return true;
    }

    void cancel(Lookup &lookup)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        lookup.receiver = nullptr;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            const std::shared_ptr<Lookup> lookup = std::move(m_queue.front());
            m_queue.pop_front();
            if (!lookup->receiver)
                continue;
            lock.unlock();
            std::vector<netplatform::Address> addresses =
                netplatform::lookUp(lookup->host, lookup->port, false);
            lock.lock();
            if (WarmConnection *receiver = lookup->receiver) {
                QMetaObject::invokeMethod(
                    receiver,
                    [receiver, addresses = std::move(addresses)]() mutable {
                        receiver->onLookedUp(std::move(addresses));
                    },
                    Qt::QueuedConnection);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Lookup>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

namespace {

LookupThread &lookupThread()
{
    static LookupThread instance;
    return instance;
}

int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

WarmConnection::WarmConnection(QString host, int port)
    : m_host(std::move(host))
    , m_port(port)
{}

std::unique_ptr<WarmConnection> WarmConnection::open(const QUrl &url)
{
    std::unique_ptr<WarmConnection> warm(
        new WarmConnection(url.host(QUrl::FullyEncoded).toLower(), portOf(url)));
    const std::string host = url.host(QUrl::FullyEncoded).toStdString();
    warm->m_addresses = netplatform::lookUp(host, warm->m_port, true);
    if (!warm->m_addresses.empty()) {
        warm->connectNext();
        return warm;
    }
    // A name: looked up on the lookup thread, which posts the answer back.
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->port = warm->m_port;
    lookup->receiver = warm.get();
    // No thread to spare: no warm-up; the request connects as usual.
    if (!lookupThread().post(lookup))
        return nullptr;
    warm->m_lookup = std::move(lookup);
    return warm;
}

WarmConnection::~WarmConnection()
{
    if (m_lookup)
        lookupThread().cancel(*m_lookup);
    closeSocket();
}

bool WarmConnection::matches(const QUrl &url) const
{
    return url.host(QUrl::FullyEncoded).toLower() == m_host && portOf(url) == m_port;
}

bool WarmConnection::isUsable() const
{
    return m_connected && netplatform::stillEstablished(m_socket);
}

QByteArray WarmConnection::resolveEntry() const
{
    return m_host.toLatin1() + ':' + QByteArray::number(m_port) + ':' +
           netplatform::addressText(m_address);
}

bool WarmConnection::leadsTo(const void *socketAddress, int length) const
{
    return m_connected && netplatform::sameAddress(m_address, socketAddress, length);
}

netplatform::Socket WarmConnection::take()
{
    m_connected = false;
    return std::exchange(m_socket, netplatform::NoSocket);
}

void WarmConnection::onLookedUp(std::vector<netplatform::Address> addresses)
{
    m_lookup.reset();
    m_addresses = std::move(addresses);
    connectNext();
}

// Tries the addresses in the resolver's order until one starts to connect;
// one that fails at once gives way to the next.
void WarmConnection::connectNext()
{
    while (m_next < m_addresses.size()) {
        m_address = m_addresses.at(m_next++);
        m_socket = netplatform::openTcpSocket(m_address);
        if (m_socket == netplatform::NoSocket)
            continue;
        // Only a connect completed in the background is handed over (see
        // the class comment).
        if (netplatform::startConnect(m_socket, m_address) ==
            netplatform::ConnectStart::InProgress) {
            m_writable = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
            connect(m_writable, &QSocketNotifier::activated, this, &WarmConnection::onWritable);
            return;
        }
        closeSocket();
    }
    // Nothing to connect to: quietly nothing; the request will connect.
}

void WarmConnection::onWritable()
{
    m_writable->setEnabled(false);
    m_writable->deleteLater();
    m_writable = nullptr;
    if (netplatform::pendingError(m_socket) == 0) {
        m_connected = true;
        return;
    }
    closeSocket();
    connectNext();
}

void WarmConnection::closeSocket()
{
    if (m_writable) {
        m_writable->setEnabled(false);
        m_writable->deleteLater();
        m_writable = nullptr;
    }
    if (m_socket != netplatform::NoSocket)
        netplatform::closeSocket(std::exchange(m_socket, netplatform::NoSocket));
    m_connected = false;
}
