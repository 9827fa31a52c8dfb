#include "platform.h"

#include <QByteArray>
#include <QString>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>

#include <memory>
#include <string>

namespace netplatform {

static_assert(sizeof(Socket) >= sizeof(SOCKET));

const bool SecondConnectFails = true;
const bool NotifiersMayMissEvents = true;
const bool SystemChecksCertificates = true;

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

namespace {

struct StoreClose
{
    void operator()(void *store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;
struct CertificateFree
{
    void operator()(const CERT_CONTEXT *certificate) const
    {
        ::CertFreeCertificateContext(certificate);
    }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
struct ChainFree
{
    void operator()(const CERT_CHAIN_CONTEXT *chain) const { ::CertFreeCertificateChain(chain); }
};
struct EngineFree
{
    void operator()(void *engine) const { ::CertFreeCertificateChainEngine(engine); }
};

// CERT_CHAIN_ENGINE_CONFIG as Windows 7 sized it, as libcurl hands it over
// for its CA bundle (lib/vtls/schannel_verify.c): the size says which
// fields there are, and Wine takes no other.
struct ChainEngineConfig
{
    DWORD cbSize;
    HCERTSTORE hRestrictedRoot;
    HCERTSTORE hRestrictedTrust;
    HCERTSTORE hRestrictedOther;
    DWORD cAdditionalStore;
    HCERTSTORE *rghAdditionalStore;
    DWORD dwFlags;
    DWORD dwUrlRetrievalTimeout;
    DWORD MaximumCachedCertificates;
    DWORD CycleDetectionModulus;
    HCERTSTORE hExclusiveRoot;
    HCERTSTORE hExclusiveTrustedPeople;
};

// The SSL policy's checks other than the name's (wininet.h's
// SECURITY_FLAG_IGNORE_*): the chain's own bits say the rest.
constexpr DWORD IgnoreRevocation = 0x80;
constexpr DWORD IgnoreUnknownCa = 0x100;
constexpr DWORD IgnoreWrongUsage = 0x200;
constexpr DWORD IgnoreDateInvalid = 0x2000;

Store memoryStore()
{
    return Store(
        ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
}

bool addAll(HCERTSTORE store, const std::vector<QByteArray> &certificates,
            std::vector<Certificate> *added)
{
    for (const QByteArray &der : certificates) {
        const CERT_CONTEXT *context = nullptr;
        if (!::CertAddEncodedCertificateToStore(
                store, X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()),
                DWORD(der.size()), CERT_STORE_ADD_ALWAYS, added ? &context : nullptr))
            return false;
        if (added)
            added->emplace_back(context);
    }
    return true;
}

// The server's own certificate: the one that issued none of the others. A
// server sends it first, but libcurl lists what Schannel kept in its order.
const CERT_CONTEXT *leafOf(const std::vector<Certificate> &certificates)
{
    for (const Certificate &candidate : certificates) {
        bool issuedAnother = false;
        for (const Certificate &other : certificates)
            issuedAnother =
                issuedAnother ||
                (other != candidate &&
                 ::CertCompareCertificateName(X509_ASN_ENCODING, &candidate->pCertInfo->Subject,
                                              &other->pCertInfo->Issuer));
        if (!issuedAnother)
            return candidate.get();
    }
    return certificates.front().get();
}

} // namespace

bool checkServerChain(const std::vector<QByteArray> &certificates, const QString &host,
                      bool onlyAuthorities, const std::vector<QByteArray> &authorities,
                      ChainCheck *check)
{
    const Store sent = memoryStore();
    std::vector<Certificate> sentCertificates;
    if (!sent || certificates.empty() || !addAll(sent.get(), certificates, &sentCertificates))
        return false;

    // With a CA bundle libcurl builds an engine that trusts it alone;
    // without, Schannel asks the current user's.
    Store roots;
    std::unique_ptr<void, EngineFree> engine;
    if (onlyAuthorities) {
        roots = memoryStore();
        if (!roots || !addAll(roots.get(), authorities, nullptr))
            return false;
        ChainEngineConfig config{};
        config.cbSize = sizeof config;
        config.hExclusiveRoot = roots.get();
        HCERTCHAINENGINE made = nullptr;
        if (!::CertCreateCertificateChainEngine(
                reinterpret_cast<CERT_CHAIN_ENGINE_CONFIG *>(&config), &made))
            return false;
        engine.reset(made);
    }
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    const CERT_CHAIN_CONTEXT *made = nullptr;
    if (!::CertGetCertificateChain(engine.get(), leafOf(sentCertificates), nullptr, sent.get(),
                                   &parameters, CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr, &made))
        return false;
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(made);
    if (chain->cChain == 0)
        return false;
    // Revocation at best effort, as curltrust.cpp has Schannel check it: a
    // status that cannot be had is no error there.
    check->trustErrors =
        quint32(chain->rgpChain[0]->TrustStatus.dwErrorStatus &
                ~DWORD(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION));

    std::wstring name = host.toStdWString();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = IgnoreRevocation | IgnoreUnknownCa | IgnoreWrongUsage | IgnoreDateInvalid;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
        return false;
    check->nameError = quint32(status.dwError);
    return true;
}

} // namespace netplatform
