#include "platform.h"

#include <QByteArray>
#include <QString>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace netplatform {

static_assert(sizeof(Socket) >= sizeof(SOCKET));

const bool SecondConnectFails = true;
const bool NotifiersMayMissEvents = true;

namespace {

SOCKET handle(Socket socket)
{
    return SOCKET(socket);
}

Socket fromHandle(SOCKET socket)
{
    return socket == INVALID_SOCKET ? NoSocket : Socket(socket);
}

} // namespace

// Winsock counts its users; the lookup thread may come before libcurl's own
// start-up. Never undone: sockets live as long as the process.
void startSockets()
{
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
}

Socket openSocket(int family, int type, int protocol)
{
    startSockets();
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
    if (::connect(handle(socket), reinterpret_cast<const sockaddr *>(address.bytes),
                  address.length) == 0)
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
