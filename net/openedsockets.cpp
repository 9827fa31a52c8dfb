/*
 * Tracks the sockets libcurl opens by their identity, dropping entries once found closed, so that
 * count() gives only sockets still open.
 */
#include "openedsockets.h"

#include <algorithm>

void OpenedSockets::add(netplatform::Socket socket)
{
    // A handle libcurl closed unreported may already be in use again.
    remove(socket);
    netplatform::SocketIdentity identity;
    // A socket whose identity cannot be read is never tracked, so count() leaves it out.
    if (netplatform::identify(socket, &identity))
        m_sockets.push_back(identity);
}

void OpenedSockets::remove(netplatform::Socket socket)
{
    // Erases every entry holding this handle, so a reused handle is never counted twice.
    m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                                   [socket](const netplatform::SocketIdentity &identity) {
                                       return identity.socket == socket;
                                   }),
                    m_sockets.end());
}

void OpenedSockets::forgetClosed() const
{
    m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                                   [](const netplatform::SocketIdentity &identity) {
                                       return !netplatform::stillOpen(identity);
                                   }),
                    m_sockets.end());
}

int OpenedSockets::count() const
{
    // Pruned first, so a socket closed without being reported is not counted.
    forgetClosed();
    return int(m_sockets.size());
}
