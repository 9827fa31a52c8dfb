#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

// The few operating-system calls the HTTP engine makes itself, apart from
// libcurl: sockets for the warm connection, their state, and the identity
// that tells a socket from a later one given the same handle. One
// implementation per system; none of its types leaks out.
namespace netplatform {

// A socket's handle: a descriptor here, a SOCKET elsewhere.
using Socket = qintptr;
constexpr Socket NoSocket = -1;

// One address to connect to, port included, kept as the system's bytes.
struct Address
{
    int family = 0;
    int length = 0;
    unsigned char bytes[128] = {};
};

// Readies the system's sockets where they need it (Winsock); the calls here
// that need them do it first.
void startSockets();

// The system resolver's answer for host and port, in its order; with
// numericOnly it reads literals alone and so never waits.
std::vector<Address> lookUp(const std::string &host, int port, bool numericOnly);
// As CURLOPT_RESOLVE takes it: IPv6 in brackets.
QByteArray addressText(const Address &address);
// Whether a system socket address (a sockaddr of `length` bytes) is this one.
bool sameAddress(const Address &address, const void *socketAddress, int length);

// A socket as libcurl asks for it, never inherited by a program started
// later (a web page opened in the browser).
Socket openSocket(int family, int type, int protocol);
// A non-blocking TCP socket for the address's family, not inherited either.
Socket openTcpSocket(const Address &address);
int closeSocket(Socket socket);

enum class ConnectStart { InProgress, Done, Failed };
ConnectStart startConnect(Socket socket, const Address &address);
// The socket's pending error, 0 for none.
int pendingError(Socket socket);
// Connected, without an error, and not closed by the other side.
bool stillEstablished(Socket socket);

// The one account of libcurl's second connect(): libcurl before 8.0 calls
// connect() again on a socket handed to it as connected (fixed in 8.0).
// Linux takes that as the end of a connect that completed in the
// background and reports success, but fails it (EISCONN) after a connect
// that succeeded at once, so the warm connection hands over only the first
// kind. Winsock refuses it either way (WSAEISCONN), and the request fails:
// there, with such a libcurl, no connection is opened ahead. Each system's
// file says which it is.
extern const bool SecondConnectFails;

// Windows tells the event loop of a socket's events once, as they happen,
// and a connection refused before its notifier was made goes untold; there
// the driver also asks its sockets itself, now and then.
extern const bool NotifiersMayMissEvents;

// Without waiting: whether the socket is ready to read or to write (of what
// is asked); an error counts as both, for the reader to find.
struct Readiness
{
    bool read = false;
    bool write = false;
};
Readiness readyNow(Socket socket, bool read, bool write);

// What tells one open socket from another that later got the same handle.
struct SocketIdentity
{
    Socket socket = NoSocket;
    quint64 first = 0;
    quint64 second = 0;
};
// False when the handle is no open socket.
bool identify(Socket socket, SocketIdentity *identity);
// The socket it names is still the one open under its handle.
bool stillOpen(const SocketIdentity &identity);

// libcurl's file as QLibrary takes it, in the order to try: a name and
// its ABI version, or -1 where the name says all.
struct LibraryFile
{
    const char *name;
    int version;
};
std::vector<LibraryFile> curlLibraryFiles();

// A function of a library already in the process (named as QLibrary names
// it: "ssl", 3), without loading it if it is not: null then, or when the
// library lacks it.
void *symbolOfLoadedLibrary(const char *name, int version, const char *symbol);

// Whether libcurl's TLS library here is the system's own (Schannel), which
// checks a server's certificate without leaving libcurl a verification
// result: checkServerChain then tells why it refused one.
extern const bool SystemChecksCertificates;

// What the system's check of a server's certificates found; Windows'
// numbers: the chain's CERT_TRUST_* error bits and the SSL policy's error
// for the host name alone (0: it matches).
struct ChainCheck
{
    quint32 trustErrors = 0;
    quint32 nameError = 0;
};

// The system's own check of the certificates a server sent (DER, in any
// order), as Schannel makes it with libcurl's settings: against the
// system's authorities, or with onlyAuthorities against the PEM
// certificates of `authorities` alone (libcurl's CA bundle, DER), revocation
// checked at best effort (curltrust.cpp), and the leaf's names against host.
// False, checking nothing, where the system has no such check or the
// certificates are none or unreadable.
bool checkServerChain(const std::vector<QByteArray> &certificates, const QString &host,
                      bool onlyAuthorities, const std::vector<QByteArray> &authorities,
                      ChainCheck *check);

} // namespace netplatform
