/*
 * Hands libcurl its sockets through the open, options and close callbacks that install registers,
 * each given the supply itself as its data pointer. When libcurl is about to connect a socket to
 * the address the warm connection leads to, open hands over that already connected socket and
 * records it as adopted, and options then tells libcurl not to connect it again; otherwise a fresh
 * socket is opened. Every socket given out is added to m_sockets and removed when libcurl closes
 * it, so openSockets counts those plus a warm socket still held. newTransfer has to run before
 * each transfer to clear the adopted socket and the took-warm flag.
 */
#include "socketsupply.h"

#include "curlhandles.h"
#include "warmconnection.h"

// libcurl calls plain functions of its own signatures; none calls back into
// libcurl.
struct SocketCallbacks
{
    static curl_socket_t open(void *supply, curlsocktype purpose, curl_sockaddr *address)
    {
        auto *self = static_cast<SocketSupply *>(supply);
        // The warm connection, when libcurl is about to connect where it leads.
        if (purpose == CURLSOCKTYPE_IPCXN && self->m_warm &&
            self->m_warm->leadsTo(&address->addr, int(address->addrlen))) {
            self->m_adopted = self->m_warm->take();
            // Resetting m_warm once the socket is taken makes openSockets count it once, in
            // m_sockets, and no longer as held by the warm connection.
            self->m_warm.reset();
            self->m_tookWarm = true;
            self->m_sockets.add(self->m_adopted);
            return curl_socket_t(self->m_adopted);
        }
        const netplatform::Socket socket =
            netplatform::openSocket(address->family, address->socktype, address->protocol);
        // When opening fails, libcurl gets CURL_SOCKET_BAD and nothing is counted.
        if (socket == netplatform::NoSocket)
            return CURL_SOCKET_BAD;
        self->m_sockets.add(socket);
        return curl_socket_t(socket);
    }
    static int options(void *supply, curl_socket_t socket, curlsocktype)
    {
        // The adopted socket is already connected, so libcurl must skip its own connect; any other
        // socket is left for libcurl to connect.
        return netplatform::Socket(socket) == static_cast<SocketSupply *>(supply)->m_adopted
                   ? CURL_SOCKOPT_ALREADY_CONNECTED
                   : CURL_SOCKOPT_OK;
    }
    static int close(void *supply, curl_socket_t socket)
    {
        auto *self = static_cast<SocketSupply *>(supply);
        // Clearing m_adopted keeps options from taking a later socket that reuses this number for
        // the warm one.
        if (netplatform::Socket(socket) == self->m_adopted)
            self->m_adopted = netplatform::NoSocket;
        self->m_sockets.remove(socket);
        return netplatform::closeSocket(socket);
    }
};

SocketSupply::SocketSupply() = default;
SocketSupply::~SocketSupply() = default;

// The options are set in turn and the chain stops at the first that fails, returning false;
// libcurl keeps this object's address, so the supply has to outlive the handle's transfers.
bool SocketSupply::install(CurlEasy &easy)
{
    void *self = this;
    return easy.set<CURLOPT_OPENSOCKETFUNCTION>(&SocketCallbacks::open) &&
           easy.set<CURLOPT_OPENSOCKETDATA>(self) &&
           easy.set<CURLOPT_SOCKOPTFUNCTION>(&SocketCallbacks::options) &&
           easy.set<CURLOPT_SOCKOPTDATA>(self) &&
           easy.set<CURLOPT_CLOSESOCKETFUNCTION>(&SocketCallbacks::close) &&
           easy.set<CURLOPT_CLOSESOCKETDATA>(self);
}

void SocketSupply::warmUp(const QUrl &url)
{
    m_warm.reset();
    m_warm = WarmConnection::open(url);
}

void SocketSupply::dropWarm()
{
    m_warm.reset();
}

bool SocketSupply::isWarm() const
{
    return m_warm && m_warm->isConnected();
}

QByteArray SocketSupply::warmEntryFor(const QUrl &url)
{
    // A transfer to another address gets no entry and leaves the warm connection for a later one.
    if (!m_warm || !m_warm->matches(url))
        return {};
    if (m_warm->isUsable())
        return m_warm->resolveEntry();
    // A matching connection that is not usable is dropped, so its socket is neither pinned nor
    // counted.
    m_warm.reset();
    return {};
}

void SocketSupply::newTransfer()
{
    m_adopted = netplatform::NoSocket;
    m_tookWarm = false;
}

int SocketSupply::openSockets() const
{
    return m_sockets.count() + (m_warm && m_warm->holdsSocket() ? 1 : 0);
}
