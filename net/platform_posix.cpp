/*
 * Resolves host names into Address values with the port written in, prints and compares them, and
 * wraps the socket calls made outside libcurl: non-blocking, close-on-exec sockets, a connect
 * started without waiting, and checks of its outcome through pendingError, stillEstablished and
 * readyNow that never wait. identify and stillOpen tell a socket from a later one under the same
 * descriptor by its device and inode. Failures come back as the system's error numbers, NoSocket,
 * false or an empty result.
 */
#include "platform.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netplatform {

// Any sockaddr_storage fits in Address::bytes, so a result no longer than sockaddr_storage, as
// lookUp checks, is copied within the array.
static_assert(sizeof(Address::bytes) >= sizeof(sockaddr_storage));

namespace {

const sockaddr *raw(const Address &address)
{
    return reinterpret_cast<const sockaddr *>(address.bytes);
}

} // namespace

// The port is left out of getaddrinfo and written into each result afterwards; results neither
// IPv4 nor IPv6, or longer than sockaddr_storage, are skipped, and any lookup error gives an empty
// list.
std::vector<Address> lookUp(const std::string &host, int port, bool numericOnly)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A literal is taken as written, whatever addresses this machine has.
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // Some resolvers refuse AI_ADDRCONFIG with EAI_BADFLAGS; the lookup is then tried once more
    // without it, AI_NUMERICHOST kept.
    if (status == EAI_BADFLAGS) {
        hints.ai_flags &= ~AI_ADDRCONFIG;
        status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    }
    std::vector<Address> addresses;
    if (status != 0)
        return addresses;
    for (const addrinfo *info = found; info; info = info->ai_next) {
        if ((info->ai_family != AF_INET && info->ai_family != AF_INET6) ||
            info->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(address.bytes, info->ai_addr, info->ai_addrlen);
        address.family = info->ai_family;
        address.length = int(info->ai_addrlen);
        // htons gives network byte order: port 443 is stored as the bytes 0x01 0xBB.
        const auto port16 = htons(quint16(port));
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
    // A length too short to hold the family, or a different family, is no match before any other
    // field is read.
    if (length < int(sizeof(sa_family_t)) || other->sa_family != address.family)
        return false;
    // Only port and address are compared, and only when the sockaddr is at least its family's full
    // struct; IPv6 flow label and scope id are not compared.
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
    // SOCK_CLOEXEC is set in the same call, so no program started in between can inherit the
    // descriptor.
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
    // A non-blocking connect that cannot finish at once fails with EINPROGRESS: InProgress then,
    // and the outcome is read later through readyNow for writing and pendingError; any other
    // failure is Failed.
    if (::connect(int(socket), raw(address), socklen_t(address.length)) == 0)
        return ConnectStart::Done;
    return errno == EINPROGRESS ? ConnectStart::InProgress : ConnectStart::Failed;
}

int pendingError(Socket socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second call returns 0; when getsockopt itself fails,
    // as with EBADF, its errno is returned, so nonzero always means trouble.
    return ::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

bool stillEstablished(Socket socket)
{
    if (pendingError(socket) != 0)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    // After the peer closes, the state leaves ESTABLISHED (CLOSE_WAIT), so only ESTABLISHED with
    // no pending error counts; a failed getsockopt gives false.
    return ::getsockopt(int(socket), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_ESTABLISHED;
}

Readiness readyNow(Socket socket, bool read, bool write)
{
    // A zero timeout makes poll only look: nothing ready, or poll's own failure, gives both false.
    pollfd ready{int(socket), short((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, 0) <= 0)
        return {};
    // An error, hang-up or invalid descriptor marks whatever was asked as ready; a refused connect
    // asked for write alone gives {false, true}.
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
    // A negative handle, a failed fstat or a descriptor that now names a file or pipe is no open
    // socket.
    if (socket < 0 || ::fstat(int(socket), &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    *identity = {socket, quint64(status.st_dev), quint64(status.st_ino)};
    return true;
}

bool stillOpen(const SocketIdentity &identity)
{
    // A descriptor closed and at once given to a new socket still names a socket, but with another
    // inode, so this is false.
    SocketIdentity now;
    return identify(identity.socket, &now) && now.first == identity.first &&
           now.second == identity.second;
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
    // The shared-object name: "ssl", 3 gives libssl.so.3.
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

} // namespace netplatform
