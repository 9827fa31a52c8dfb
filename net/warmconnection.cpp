#include "warmconnection.h"

#include <QSocketNotifier>

#include <mutex>
#include <string>
#include <system_error>
#include <thread>

// Where a name lookup on its own thread posts its answer. The thread holds
// it only while posting, so once the connection is gone and the receiver
// cleared, nothing more arrives; a lookup cannot be stopped, only ignored.
struct LookupChannel
{
    std::mutex mutex;
    WarmConnection *receiver = nullptr;
};

namespace {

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
    // A name: looked up on a thread of its own, which owns its inputs and
    // only posts its answer back here.
    auto channel = std::make_shared<LookupChannel>();
    channel->receiver = warm.get();
    const auto lookUpAndPost = [channel, host, port = warm->m_port] {
        std::vector<netplatform::Address> addresses = netplatform::lookUp(host, port, false);
        const std::lock_guard<std::mutex> lock(channel->mutex);
        if (!channel->receiver)
            return;
        WarmConnection *receiver = channel->receiver;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, addresses = std::move(addresses)]() mutable {
                receiver->onLookedUp(std::move(addresses));
            },
            Qt::QueuedConnection);
    };
    try {
        std::thread(lookUpAndPost).detach();
    } catch (const std::system_error &) {
        // No thread to spare: no warm-up; the request connects as usual.
        return nullptr;
    }
    warm->m_lookup = std::move(channel);
    return warm;
}

WarmConnection::~WarmConnection()
{
    if (m_lookup) {
        const std::lock_guard<std::mutex> lock(m_lookup->mutex);
        m_lookup->receiver = nullptr;
    }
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
