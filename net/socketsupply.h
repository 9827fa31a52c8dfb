#pragma once

#include "openedsockets.h"

#include <QByteArray>

#include <memory>

class CurlEasy;
class QUrl;
class WarmConnection;

// The sockets libcurl connects on, handed over through its socket
// callbacks: a fresh one, or the warm connection opened ahead when libcurl
// is about to connect where it leads; each counted while the system holds
// it.
class SocketSupply final
{
public:
    SocketSupply();
    ~SocketSupply();
    SocketSupply(const SocketSupply &) = delete;
    SocketSupply &operator=(const SocketSupply &) = delete;

    // libcurl's open, options and close callbacks for the handle.
    bool install(CurlEasy &easy);

    // Opens a warm connection to url's host and port, closing any before.
    void warmUp(const QUrl &url);
    void dropWarm();
    bool isWarm() const; // ready, not yet taken
    // The CURLOPT_RESOLVE entry that pins the warm connection's address for
    // a transfer to url, so libcurl neither looks the name up again nor
    // tries another address first. Empty when none is ready for it; one not
    // ready in time, or gone meanwhile, is dropped.
    QByteArray warmEntryFor(const QUrl &url);

    // A new transfer begins; tookWarm() tells whether it took the warm
    // socket.
    void newTransfer();
    bool tookWarm() const { return m_tookWarm; }

    void forgetClosed() const { m_sockets.forgetClosed(); }
    int openSockets() const;

private:
    friend struct SocketCallbacks; // libcurl's, in the .cpp

    std::unique_ptr<WarmConnection> m_warm;
    netplatform::Socket m_adopted = netplatform::NoSocket; // the warm one, this transfer
    bool m_tookWarm = false;
    OpenedSockets m_sockets;
};
