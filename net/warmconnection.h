#pragma once

#include "platform.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QSocketNotifier;
class LookupThread;
struct Lookup;

// A TCP connection opened ahead of a request to its host and port, so the
// request starts on a connected socket rather than paying the name lookup
// and the TCP handshake then. Sends nothing. A name is looked up on the
// one lookup thread all warm connections share; the connection only ever
// finishes in the background.
//
// What libcurl 7.88 makes of a socket handed to it shapes this:
// - it calls connect() again on a socket handed over as connected
//   (netplatform::SecondConnectFails says how that goes), so only a
//   connection completed in the background is kept and handed over.
// - it would look the name up again and might try another address first;
//   the request pins this connection's address with CURLOPT_RESOLVE
//   (resolveEntry()), and the socket is handed over when libcurl opens one
//   for that address.
// - a socket that never connected is closed without its close-socket
//   callback, so the client counts what is open by asking the system.
class WarmConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WarmConnection)

public:
    // Null when the address leads nowhere or no thread could be had for the
    // lookups.
    static std::unique_ptr<WarmConnection> open(const QUrl &url);
    // A lookup still waiting is skipped; one running posts nothing more.
    ~WarmConnection() override;

    bool matches(const QUrl &url) const;
    bool isConnected() const { return m_connected; }
    // Connected, and not closed or broken by the server while it waited.
    bool isUsable() const;
    bool holdsSocket() const { return m_socket != netplatform::NoSocket; }

    // host:port:address, as CURLOPT_RESOLVE takes it.
    QByteArray resolveEntry() const;
    // Whether libcurl, about to connect to this system socket address, is
    // going where this connection leads.
    bool leadsTo(const void *socketAddress, int length) const;
    // Hands the connected socket over; the connection holds nothing after.
    netplatform::Socket take();

private:
    friend class LookupThread; // delivers a name's addresses

    WarmConnection(QString host, int port);
    void onLookedUp(std::vector<netplatform::Address> addresses);
    void connectNext();
    void onWritable();
    void closeSocket();

    QString m_host; // as libcurl sees it in the request's address
    int m_port = 0;
    std::shared_ptr<Lookup> m_lookup; // while the name is being looked up
    std::vector<netplatform::Address> m_addresses;
    size_t m_next = 0;
    netplatform::Address m_address; // the one being tried, or connected to
    netplatform::Socket m_socket = netplatform::NoSocket;
    QSocketNotifier *m_writable = nullptr;
    bool m_connected = false;
};
