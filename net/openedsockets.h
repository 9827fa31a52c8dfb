#pragma once

#include "platform.h"

#include <vector>

// The sockets opened for libcurl, as the system knows them: libcurl does not
// report every one it closes (7.88 closes a socket that never connected
// without its close-socket callback), so the open ones are those the
// system still has.
class OpenedSockets
{
public:
    void add(netplatform::Socket socket);
    void remove(netplatform::Socket socket);
    // Drops those the system no longer has open.
    void forgetClosed() const;
    int count() const;

private:
    mutable std::vector<netplatform::SocketIdentity> m_sockets;
};
