/*
 * Resolves host names into Address values with the port written in, prints them as CURLOPT_RESOLVE
 * takes them and matches them against a system sockaddr, using only BSD calls both systems have.
 * stillOpen compares a fresh identify() of the handle with the identity kept earlier.
 */
#include "platform.h"

#include <QByteArray>
#include <QString>

#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

// What both systems share: addresses and their lookup (the BSD socket calls
// Winsock has too), and the identity check on top of identify().
namespace netplatform {

// Any sockaddr_storage fits in Address::bytes; lookUp skips anything longer, so its copy stays
// within the array.
static_assert(sizeof(Address::bytes) >= sizeof(sockaddr_storage));

namespace {

const sockaddr *raw(const Address &address)
{
    return reinterpret_cast<const sockaddr *>(address.bytes);
}

} // namespace

std::vector<Address> lookUp(const std::string &host, int port, bool numericOnly)
{
    // On Windows getaddrinfo needs Winsock started, so this comes before any lookup.
    startSockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A literal is taken as written, whatever addresses this machine has.
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // A resolver that refuses AI_ADDRCONFIG with EAI_BADFLAGS is asked once more without it.
    if (status == EAI_BADFLAGS) {
        hints.ai_flags &= ~AI_ADDRCONFIG;
        status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    }
    std::vector<Address> addresses;
    if (status != 0)
        return addresses;
    // Only IPv4 and IPv6 results that fit are kept, in the resolver's order; a failed lookup gives
    // an empty list.
    for (const addrinfo *info = found; info; info = info->ai_next) {
        if ((info->ai_family != AF_INET && info->ai_family != AF_INET6) ||
            info->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(address.bytes, info->ai_addr, info->ai_addrlen);
        address.family = info->ai_family;
        address.length = int(info->ai_addrlen);
        // No port was asked of getaddrinfo, so it is written in here: 443 becomes the bytes 0x01
        // 0xBB.
        const auto port16 = htons(static_cast<unsigned short>(port));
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
    // IPv6 is bracketed for CURLOPT_RESOLVE, as [::1]; IPv4 stays bare.
    return '[' + QByteArray(text) + ']';
}

bool sameAddress(const Address &address, const void *socketAddress, int length)
{
    const auto *other = static_cast<const sockaddr *>(socketAddress);
    // Too short to hold a family, or another family: no match.
    if (length < int(sizeof(other->sa_family)) || other->sa_family != address.family)
        return false;
    if (other->sa_family == AF_INET && length >= int(sizeof(sockaddr_in))) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(raw(address));
        const auto *b = reinterpret_cast<const sockaddr_in *>(other);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    // Port and all 16 address bytes must agree; flow label and scope id are not compared.
    if (other->sa_family == AF_INET6 && length >= int(sizeof(sockaddr_in6))) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(raw(address));
        const auto *b = reinterpret_cast<const sockaddr_in6 *>(other);
        return a->sin6_port == b->sin6_port &&
               std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return false;
}

bool stillOpen(const SocketIdentity &identity)
{
    // The handle must still name a socket whose identity matches the kept one.
    SocketIdentity now;
    return identify(identity.socket, &now) && now.first == identity.first &&
           now.second == identity.second;
}

} // namespace netplatform
