#include "platform.h"

#include <QByteArray>
#include <QString>

#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netplatform {

const bool SecondConnectFails = false;
const bool NotifiersMayMissEvents = false;
// OpenSSL leaves libcurl its verification result.
const bool SystemChecksCertificates = false;

void startSockets() {}

Socket openSocket(int family, int type, int protocol)
{
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

Socket openTcpSocket(const Address &address)
{
    return ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

int closeSocket(Socket socket)
{
    return ::close(int(socket));
}

ConnectStart startConnect(Socket socket, const Address &address)
{
    if (::connect(int(socket), reinterpret_cast<const sockaddr *>(address.bytes),
                  socklen_t(address.length)) == 0)
        return ConnectStart::Done;
    return errno == EINPROGRESS ? ConnectStart::InProgress : ConnectStart::Failed;
}

int pendingError(Socket socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

bool stillEstablished(Socket socket)
{
    if (pendingError(socket) != 0)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(int(socket), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_ESTABLISHED;
}

Readiness readyNow(Socket socket, bool read, bool write)
{
    pollfd ready{int(socket), short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, 0) <= 0)
        return {};
    const bool failed = ready.revents & (POLLERR | POLLHUP | POLLNVAL);
    return {read && (failed || (ready.revents & POLLIN)),
            write && (failed || (ready.revents & POLLOUT))};
}

// A socket's inode is its own for as long as it is open: a descriptor
// number freed and taken again at once leads to another one.
bool identify(Socket socket, SocketIdentity *identity)
{
    struct stat status
    {};
    if (socket < 0 || ::fstat(int(socket), &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    *identity = {socket, quint64(status.st_dev), quint64(status.st_ino)};
    return true;
}

std::vector<LibraryFile> curlLibraryFiles()
{
    // The flavour Debian's libcurl4 ships; 4 is its ABI.
    return {{"curl", 4}};
}

// QLibrary cannot look into a library without loading it; dlopen's
// RTLD_NOLOAD can, so what libcurl's own TLS library offers is found only
// when that library is already there.
void *symbolOfLoadedLibrary(const char *name, int version, const char *symbol)
{
    const QByteArray file =
        QByteArray("lib") + QByteArray(name) + QByteArray(".so.") + QByteArray::number(version);
    void *handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    void *found = ::dlsym(handle, symbol);
    // NOLOAD took a reference all the same; the library stays loaded by
    // whoever loaded it.
    ::dlclose(handle);
    return found;
}

bool checkServerChain(const std::vector<QByteArray> &, const QString &, bool,
                      const std::vector<QByteArray> &, ChainCheck *)
{
    return false;
}

} // namespace netplatform
