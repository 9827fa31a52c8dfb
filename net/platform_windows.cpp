#include "platform.h"

#include <QByteArray>
#include <QString>

#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace netplatform {

static_assert(sizeof(Address::bytes) >= sizeof(sockaddr_storage));
static_assert(sizeof(Socket) >= sizeof(SOCKET));

namespace {

// Winsock counts its users; the lookup thread may come before libcurl's own
// start-up. Never undone: sockets live as long as the process.
void startWinsock()
{
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
}

const sockaddr *raw(const Address &address)
{
    return reinterpret_cast<const sockaddr *>(address.bytes);
}

SOCKET handle(Socket socket)
{
    return SOCKET(socket);
}

Socket fromHandle(SOCKET socket)
{
    return socket == INVALID_SOCKET ? NoSocket : Socket(socket);
}

} // namespace

std::vector<Address> lookUp(const std::string &host, int port, bool numericOnly)
{
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    std::vector<Address> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo *info = found; info; info = info->ai_next) {
        if ((info->ai_family != AF_INET && info->ai_family != AF_INET6) ||
            info->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(address.bytes, info->ai_addr, info->ai_addrlen);
        address.family = info->ai_family;
        address.length = int(info->ai_addrlen);
        const auto port16 = htons(u_short(port));
        if (info->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(address.bytes)->sin_port = port16;
        else
            reinterpret_cast<sockaddr_in6 *>(address.bytes)->sin6_port = port16;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

QByteArray addressText(const Address &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address.bytes);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return QByteArray(text);
    }
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address.bytes);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return '[' + QByteArray(text) + ']';
}

bool sameAddress(const Address &address, const void *socketAddress, int length)
{
    const auto *other = static_cast<const sockaddr *>(socketAddress);
    if (length < int(sizeof(other->sa_family)) || other->sa_family != address.family)
        return false;
    if (other->sa_family == AF_INET && length >= int(sizeof(sockaddr_in))) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(raw(address));
        const auto *b = reinterpret_cast<const sockaddr_in *>(other);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (other->sa_family == AF_INET6 && length >= int(sizeof(sockaddr_in6))) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(raw(address));
        const auto *b = reinterpret_cast<const sockaddr_in6 *>(other);
        return a->sin6_port == b->sin6_port &&
               std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return false;
}

Socket openSocket(int family, int type, int protocol)
{
    startWinsock();
    return fromHandle(::WSASocketW(family, type, protocol, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

Socket openTcpSocket(const Address &address)
{
    const Socket socket = openSocket(address.family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == NoSocket)
        return NoSocket;
    u_long nonBlocking = 1;
    if (::ioctlsocket(handle(socket), FIONBIO, &nonBlocking) != 0) {
        ::closesocket(handle(socket));
        return NoSocket;
    }
    return socket;
}

int closeSocket(Socket socket)
{
    return ::closesocket(handle(socket));
}

ConnectStart startConnect(Socket socket, const Address &address)
{
    if (::connect(handle(socket), raw(address), address.length) == 0)
        return ConnectStart::Done;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::InProgress : ConnectStart::Failed;
}

int pendingError(Socket socket)
{
    int error = 0;
    int length = sizeof error;
    return ::getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error),
                        &length) == 0
               ? error
               : ::WSAGetLastError();
}

// Windows has no TCP state to ask for everywhere (SIO_TCP_INFO is recent):
// connected means a peer, and closed by the other side means a peek at the
// (non-blocking) socket finds the end of its stream.
bool stillEstablished(Socket socket)
{
    if (pendingError(socket) != 0)
        return false;
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (::getpeername(handle(socket), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return false;
    char byte = 0;
    const int got = ::recv(handle(socket), &byte, 1, MSG_PEEK);
    return got > 0 || (got == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK);
}

// select() rather than WSAPoll(), which before Windows 10 2004 never
// reported a refused connection; a failed connect shows in the exceptions.
Readiness readyNow(Socket socket, bool read, bool write)
{
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (read)
        FD_SET(handle(socket), &readable);
    if (write)
        FD_SET(handle(socket), &writable);
    FD_SET(handle(socket), &failed);
    timeval now{0, 0};
    if (::select(0, &readable, &writable, &failed, &now) <= 0)
        return {};
    const bool error = FD_ISSET(handle(socket), &failed);
    return {read && (error || FD_ISSET(handle(socket), &readable)),
            write && (error || FD_ISSET(handle(socket), &writable))};
}

// A SOCKET is a kernel handle with nothing like an inode number to tell it
// from a later socket given the same value. What is kept is its kind; a
// handle libcurl closed unreported and the system at once gave to another
// socket of the same kind still counts as open.
bool identify(Socket socket, SocketIdentity *identity)
{
    if (socket == NoSocket)
        return false;
    WSAPROTOCOL_INFOW info{};
    int length = sizeof info;
    if (::getsockopt(handle(socket), SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char *>(&info),
                     &length) != 0)
        return false;
    *identity = {socket, quint64(quint32(info.iAddressFamily)) << 32 | quint32(info.iSocketType),
                 quint64(quint32(info.iProtocol))};
    return true;
}

bool stillOpen(const SocketIdentity &identity)
{
    SocketIdentity now;
    return identify(identity.socket, &now) && now.first == identity.first &&
           now.second == identity.second;
}

std::vector<LibraryFile> curlLibraryFiles()
{
    // curl's own builds name the DLL libcurl-x64.dll, mingw's libcurl-4.dll,
    // a plain CMake build libcurl.dll; the one beside the program comes first.
    return {{"libcurl", -1}, {"libcurl-4", -1}, {"libcurl-x64", -1}};
}

// Only a DLL already in the process: GetModuleHandle never loads one.
// OpenSSL 3 names its DLL libssl-3-x64.dll on 64-bit Windows.
void *symbolOfLoadedLibrary(const char *name, int version, const char *symbol)
{
    const QByteArray file = QByteArray("lib") + QByteArray(name) + '-' +
                            QByteArray::number(version) + QByteArray("-x64.dll");
    HMODULE module = ::GetModuleHandleA(file.constData());
    if (!module)
        return nullptr;
    return reinterpret_cast<void *>(::GetProcAddress(module, symbol));
}

} // namespace netplatform
