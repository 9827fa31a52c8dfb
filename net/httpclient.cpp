#include "httpclient.h"

#include "answers.h"
#include "curlapi.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

const QByteArray HttpClient::Accept =
    QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

bool isHttpScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// User information in the address, even an empty one ("https://@host/"):
// libcurl turns it into an Authorization field.
bool hasUserInfo(const QUrl &url)
{
    return url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'));
}

int portOf(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// Off at once, so a closed descriptor is never polled; deleted later, as it
// may be the one whose signal is being handled.
void retire(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

// The socket's pending error, 0 for none.
int socketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

using Kind = Failure::Kind;

// OpenSSL's SSL_CB_READ_ALERT, and the alert that ends a TLS connection in
// good order, close_notify.
constexpr int ReadAlert = 0x4004;
constexpr int CloseNotify = 0;

// Adds one Content-Length field to what the answer's earlier ones said. Each
// holds a number or a list of them; they must all agree, or where the body
// ends is anyone's guess.
bool addContentLength(std::optional<qint64> &length, const QByteArray &value)
{
    for (const QByteArray &item : value.split(',')) {
        QByteArray digits = item.trimmed();
        if (digits.isEmpty())
            return false;
        for (const char c : digits)
            if (c < '0' || c > '9')
                return false;
        while (digits.size() > 1 && digits.startsWith('0'))
            digits.remove(0, 1);
        if (digits.size() > 18) // past what a 64-bit count holds
            return false;
        const qint64 number = digits.toLongLong();
        if (length && *length != number)
            return false;
        length = number;
    }
    return true;
}

// libcurl's errors for a connection that ended, or failed, before anything
// of an answer arrived.
bool isLostConnection(int curlCode)
{
    return curlCode == CURLE_GOT_NOTHING || curlCode == CURLE_SEND_ERROR ||
           curlCode == CURLE_RECV_ERROR || curlCode == CURLE_SSL_CONNECT_ERROR;
}

// libcurl's own messages name hosts and addresses it was given; keep them to
// one clean line all the same.
Failure engineFailure(const CurlApi &api, const char *buffer, int code)
{
    QString text = QString::fromUtf8(buffer).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(api.easy_strerror(CURLcode(code)));
    QString clean;
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean += c;
    return Failure(Kind::Network, clean.left(300));
}

// libcurl reads its string options through varargs: a null must arrive as a
// char pointer.
const char *orNull(const QByteArray &value)
{
    return value.isEmpty() ? static_cast<const char *>(nullptr) : value.constData();
}

} // namespace

// One transfer: one request and its answer, interim answers skipped.
struct HttpClient::Hop
{
    QUrl url;
    QByteArray statusLine;
    bool statusExpected = true; // the next header line starts an answer
    int status = 0;
    bool headersDone = false;
    QByteArray location;
    QByteArray contentType;
    std::optional<qint64> length;
    bool chunked = false;
    bool viaWarm = false;   // on the socket opened ahead
    bool tlsClosed = false; // the server ended TLS in good order
    qint64 headerBytes = 0;
    qint64 received = 0;
    QByteArray body;
    Failure failure;          // our own reason to have ended the transfer
    bool bodyDropped = false; // an error page or redirect cut short

    // Ends only when the server closes the connection.
    bool closeDelimited() const { return !chunked && !length && status != 204; }
};

namespace {

// One address to connect to, port included.
struct SocketAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr *raw() const { return reinterpret_cast<const sockaddr *>(&storage); }
};

// getaddrinfo's answer, in its order; numericOnly looks at literals alone
// and so never waits.
std::vector<SocketAddress> lookUp(const std::string &host, int port, bool numericOnly)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A literal is taken as written, whatever addresses this machine has.
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status == EAI_BADFLAGS) {
        hints.ai_flags &= ~AI_ADDRCONFIG;
        status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    }
    std::vector<SocketAddress> addresses;
    if (status != 0)
        return addresses;
    for (const addrinfo *info = found; info; info = info->ai_next) {
        if ((info->ai_family != AF_INET && info->ai_family != AF_INET6) ||
            info->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, info->ai_addr, info->ai_addrlen);
        address.length = info->ai_addrlen;
        const auto port16 = htons(quint16(port));
        if (info->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(&address.storage)->sin_port = port16;
        else
            reinterpret_cast<sockaddr_in6 *>(&address.storage)->sin6_port = port16;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// The address as CURLOPT_RESOLVE takes it: IPv6 in brackets.
QByteArray addressText(const SocketAddress &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.storage.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address.storage);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return QByteArray(text);
    }
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address.storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return '[' + QByteArray(text) + ']';
}

// Where a name lookup on its own thread posts its answer. The thread holds
// it only while posting, so once the warm-up is closed and the receiver
// cleared, nothing more arrives; a lookup cannot be stopped, only ignored.
struct LookupChannel
{
    std::mutex mutex;
    HttpClient *receiver = nullptr;
};

} // namespace

// A TCP connection opened ahead of a request to its host and port.
struct HttpClient::Warm
{
    QString host; // as libcurl sees it in the request's address
    int port = 0;
    std::shared_ptr<LookupChannel> lookup; // while the name is being looked up
    std::vector<SocketAddress> addresses;
    size_t next = 0;
    SocketAddress address; // the one being tried, or connected to
    int fd = -1;
    QSocketNotifier *writable = nullptr;
    bool connected = false;

    Warm() = default;
    Q_DISABLE_COPY_MOVE(Warm)
    // However the warm-up ends, a lookup still running posts nothing more.
    ~Warm()
    {
        if (!lookup)
            return;
        const std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->receiver = nullptr;
    }

    bool matches(const QUrl &url) const
    {
        return url.host(QUrl::FullyEncoded).toLower() == host && portOf(url) == port;
    }
};

namespace {

bool sameAddress(const SocketAddress &address, const curl_sockaddr *target)
{
    const auto *raw = reinterpret_cast<const sockaddr *>(&target->addr);
    if (raw->sa_family != address.storage.ss_family)
        return false;
    if (raw->sa_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(address.raw());
        const auto *b = reinterpret_cast<const sockaddr_in *>(raw);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (raw->sa_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(address.raw());
        const auto *b = reinterpret_cast<const sockaddr_in6 *>(raw);
        return a->sin6_port == b->sin6_port &&
               std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return false;
}

// A socket still fit to carry a request: no error, and the server has not
// closed its side while it waited.
bool stillOpen(int fd)
{
    if (socketError(fd) != 0)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_ESTABLISHED;
}

} // namespace

// libcurl calls plain functions of its own signatures; these hand over to
// the client.
struct CurlGlue
{
    static size_t header(char *data, size_t size, size_t count, void *client)
    {
        return static_cast<HttpClient *>(client)->onHeaderLine(data, size * count);
    }
    static size_t write(char *data, size_t size, size_t count, void *client)
    {
        return static_cast<HttpClient *>(client)->onBodyData(data, size * count);
    }
    static int socket(CURL *, curl_socket_t fd, int what, void *client, void *)
    {
        static_cast<HttpClient *>(client)->watchSocket(fd, what);
        return 0;
    }
    static int timer(CURLM *, long timeoutMs, void *client)
    {
        auto *self = static_cast<HttpClient *>(client);
        if (timeoutMs < 0)
            self->m_curlTimer.stop();
        else
            self->m_curlTimer.start(int(std::min(timeoutMs, long(INT_MAX))));
        return 0;
    }
    static curl_socket_t openSocket(void *client, curlsocktype purpose, curl_sockaddr *address)
    {
        auto *self = static_cast<HttpClient *>(client);
        // The warm connection, when libcurl is about to connect where it leads.
        if (purpose == CURLSOCKTYPE_IPCXN && self->m_warm && self->m_warm->connected &&
            sameAddress(self->m_warm->address, address)) {
            self->m_adoptedSocket = std::exchange(self->m_warm->fd, -1);
            self->m_warm.reset();
            if (self->m_hop)
                self->m_hop->viaWarm = true;
            return self->m_adoptedSocket;
        }
        // Close-on-exec: opening a web page starts a browser, which must not
        // inherit our connections.
        const curl_socket_t fd =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd != CURL_SOCKET_BAD)
            ++static_cast<HttpClient *>(client)->m_openSockets;
        return fd;
    }
    static int socketOptions(void *client, curl_socket_t fd, curlsocktype)
    {
        return fd == static_cast<HttpClient *>(client)->m_adoptedSocket
                   ? CURL_SOCKOPT_ALREADY_CONNECTED
                   : CURL_SOCKOPT_OK;
    }
    // libcurl makes a context for each TLS connection; the client is kept
    // as its application data.
    static CURLcode sslContext(CURL *, void *context, void *client)
    {
        const CurlApi::OpenSsl &openssl = static_cast<HttpClient *>(client)->m_api->openssl;
        openssl.ctx_set_ex_data(context, 0, client);
        openssl.ctx_set_info_callback(context, &CurlGlue::tlsInfo);
        return CURLE_OK;
    }
    // Alerts are read only while a transfer reads its own connection.
    static void tlsInfo(const void *ssl, int where, int value)
    {
        if (where != ReadAlert || (value & 0xff) != CloseNotify)
            return;
        const CurlApi::OpenSsl &openssl = CurlApi::get()->openssl;
        auto *client =
            static_cast<HttpClient *>(openssl.ctx_get_ex_data(openssl.get_ssl_ctx(ssl), 0));
        if (client && client->m_hop)
            client->m_hop->tlsClosed = true;
    }
    static int closeSocket(void *client, curl_socket_t fd)
    {
        if (fd == static_cast<HttpClient *>(client)->m_adoptedSocket)
            static_cast<HttpClient *>(client)->m_adoptedSocket = -1;
        --static_cast<HttpClient *>(client)->m_openSockets;
        return ::close(fd);
    }
};

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &HttpClient::onDeadline);
    m_curlTimer.setSingleShot(true);
    connect(&m_curlTimer, &QTimer::timeout, this, &HttpClient::onCurlTimer);
}

HttpClient::~HttpClient()
{
    m_done = nullptr;
    closeConnections();
    if (m_easy)
        m_api->easy_cleanup(m_easy);
    if (m_share)
        m_api->share_cleanup(m_share);
    if (m_api) {
        m_api->slist_free_all(m_headers);
        m_api->slist_free_all(m_resolve);
    }
}

void HttpClient::prepareTls()
{
    if (!m_api)
        m_api = CurlApi::get();
}

bool HttpClient::ensureHandles()
{
    if (!m_api) {
        QString error;
        m_api = CurlApi::get(&error);
        if (!m_api) {
            fail(Failure(Kind::Network, error));
            return false;
        }
    }
    const curl_version_info_data *info = m_api->info;
    if (!m_easy) {
        m_easy = m_api->easy_init();
        for (const QByteArray &header :
             {QByteArray("Accept: " + Accept), QByteArray("Accept-Encoding: identity"),
              QByteArray("Connection: keep-alive")})
            m_headers = m_api->slist_append(m_headers, header.constData());
        CURL *easy = m_easy;
        m_api->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        m_api->easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        m_api->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // No proxy, whatever the environment says.
        m_api->easy_setopt(easy, CURLOPT_PROXY, "");
        m_api->easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers);
        // Bodies as sent: the size limits count what is held in memory.
        m_api->easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        m_api->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlGlue::header);
        m_api->easy_setopt(easy, CURLOPT_HEADERDATA, this);
        m_api->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlGlue::write);
        m_api->easy_setopt(easy, CURLOPT_WRITEDATA, this);
        m_api->easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlGlue::openSocket);
        m_api->easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        m_api->easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlGlue::socketOptions);
        m_api->easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
        m_api->easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlGlue::closeSocket);
        m_api->easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        m_api->easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer.data());
        // Cookies in memory only, in a share of their own: they belong to the
        // client, whichever handle carries the request.
        m_share = m_api->share_init();
        m_api->share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        m_api->easy_setopt(easy, CURLOPT_SHARE, m_share);
        m_api->easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        m_api->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        m_api->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // An answer that runs until the connection closes is whole only if
        // TLS says so with its close_notify; without one, the connection
        // may have been cut on the way. libcurl 7.88 takes a bare TCP close
        // for the end all the same (its own BIO never reports the end of
        // input to OpenSSL, so clearing SSL_OP_IGNORE_UNEXPECTED_EOF would
        // change nothing); so the client watches OpenSSL's alerts for the
        // close_notify itself. With another TLS library, such an answer is
        // refused instead, as its end cannot be told from a cut.
        m_tlsEndChecked =
            m_api->hasOpenSsl() &&
            m_api->easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &CurlGlue::sslContext) == CURLE_OK &&
            m_api->easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK;
        // The system's authorities from the hashed folder, looked up as
        // needed rather than parsed whole for every connection; the extra
        // file beside them.
        if (info->capath) {
            m_api->easy_setopt(easy, CURLOPT_CAPATH, info->capath);
            m_api->easy_setopt(easy, CURLOPT_CAINFO, orNull(QFile::encodeName(m_extraCaFile)));
        } else if (!m_extraCaFile.isEmpty()) {
            QByteArray bundle;
            for (const QString &path : {QString::fromLocal8Bit(info->cainfo), m_extraCaFile}) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    bundle += file.readAll() + '\n';
            }
            curl_blob blob{bundle.data(), size_t(bundle.size()), CURL_BLOB_COPY};
            m_api->easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
    }
    if (!m_multi) {
        m_multi = m_api->multi_init();
        m_api->multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlGlue::socket);
        m_api->multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        m_api->multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlGlue::timer);
        m_api->multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    }
    return true;
}

void HttpClient::get(const QUrl &url, qint64 maxBodyBytes, Callback done)
{
    cancel();
    m_done = std::move(done);
    m_maxBody = maxBodyBytes;
    m_redirects = 0;
    m_deadline.start(m_timeLimit);
    if (!url.isValid() || !isHttpScheme(url.scheme()) || url.host().isEmpty() || hasUserInfo(url)) {
        fail(Kind::InvalidServiceAddress);
        return;
    }
    m_retried = false;
    send(url);
}

void HttpClient::send(const QUrl &url)
{
    if (!ensureHandles())
        return;
    m_hop = std::make_unique<Hop>();
    m_hop->url = url;
    m_errorBuffer[0] = '\0';
    const QByteArray target = url.toEncoded();
    if (target.size() > MaxUrlBytes) {
        fail(Failure(Kind::RequestTooLong, {}, MaxUrlBytes));
        return;
    }
    m_api->easy_setopt(m_easy, CURLOPT_URL, target.constData());
    m_api->easy_setopt(m_easy, CURLOPT_USERAGENT, orNull(m_userAgent));
    // Where a warm connection leads, libcurl is told the address, so it
    // neither looks the name up again nor tries another address first.
    m_api->slist_free_all(std::exchange(m_resolve, nullptr));
    m_adoptedSocket = -1;
    if (takeWarmFor(url)) {
        const QByteArray entry = m_warm->host.toLatin1() + ':' + QByteArray::number(m_warm->port) +
                                 ':' + addressText(m_warm->address);
        m_resolve = m_api->slist_append(nullptr, entry.constData());
    }
    m_api->easy_setopt(m_easy, CURLOPT_RESOLVE, m_resolve);
    if (m_api->multi_add_handle(m_multi, m_easy) != CURLM_OK) {
        fail(Failure(Kind::Network, QStringLiteral("curl_multi_add_handle failed")));
        return;
    }
    m_attached = true;
}

size_t HttpClient::onHeaderLine(const char *data, size_t size)
{
    Hop &hop = *m_hop;
    hop.headerBytes += qint64(size);
    if (hop.headerBytes > MaxHeaderBytes) {
        hop.failure = Failure(Kind::HeadersTooLarge, {}, MaxHeaderBytes);
        return 0;
    }
    QByteArray line(data, qsizetype(size));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);

    if (hop.statusExpected) {
        // A new answer begins; an interim one left nothing that counts.
        hop.statusExpected = false;
        hop.status = statusCodeOf(line);
        if (hop.status == 0) {
            hop.failure = Kind::BadStatusLine;
            return 0;
        }
        hop.statusLine = line;
        hop.location.clear();
        hop.contentType.clear();
        hop.length.reset();
        hop.chunked = false;
        return size;
    }
    if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return size;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "location")
            hop.location = value;
        else if (name == "content-type")
            hop.contentType = value;
        else if (name == "content-length" && !addContentLength(hop.length, value))
            hop.failure = Kind::BadLength;
        else if (name == "transfer-encoding")
            hop.chunked = value.toLower().contains("chunked");
        return hop.failure.isFailure() ? 0 : size;
    }

    // The blank line: the end of an answer's headers.
    const int status = hop.status;
    if (status < 200) {
        hop.statusExpected = true;
        hop.statusLine.clear();
        return size;
    }
    hop.headersDone = true;
    const std::optional<qint64> declared = hop.chunked ? std::nullopt : hop.length;
    if (status == 206) {
        // Never asked for: a piece of something is not the answer.
        hop.failure = Kind::PartialAnswer;
        return 0;
    }
    if (isSuccess(status) && hop.closeDelimited() && !m_tlsEndChecked &&
        hop.url.scheme() == QLatin1String("https")) {
        hop.failure = Kind::LengthUnknown;
        return 0;
    }
    if (isSuccess(status) && declared && *declared > m_maxBody) {
        hop.failure = Failure(Kind::BodyTooLarge, {}, m_maxBody);
        return 0;
    }
    if (!isSuccess(status) && declared && *declared > MaxDiscardedBody) {
        hop.bodyDropped = true;
        return 0;
    }
    return size;
}

size_t HttpClient::onBodyData(const char *data, size_t size)
{
    Hop &hop = *m_hop;
    if (!hop.headersDone) {
        hop.failure = Kind::NotHttp;
        return 0;
    }
    hop.received += qint64(size);
    if (isSuccess(hop.status)) {
        if (hop.received > m_maxBody) {
            hop.failure = Failure(Kind::BodyTooLarge, {}, m_maxBody);
            return 0;
        }
        hop.body.append(data, qsizetype(size));
    } else if (hop.received > MaxDiscardedBody) {
        hop.bodyDropped = true;
        return 0;
    }
    return size;
}

void HttpClient::watchSocket(int fd, int what)
{
    if (what == CURL_POLL_REMOVE) {
        auto it = m_notifiers.find(fd);
        if (it != m_notifiers.end()) {
            retire((*it)[0]);
            retire((*it)[1]);
            m_notifiers.erase(it);
        }
        return;
    }
    auto &pair = m_notifiers[fd];
    const bool want[2] = {what == CURL_POLL_IN || what == CURL_POLL_INOUT,
                          what == CURL_POLL_OUT || what == CURL_POLL_INOUT};
    for (int i = 0; i < 2; ++i) {
        if (!want[i]) {
            retire(pair[i]);
        } else if (!pair[i]) {
            const auto type = i == 0 ? QSocketNotifier::Read : QSocketNotifier::Write;
            pair[i] = new QSocketNotifier(fd, type, this);
            const int flag = i == 0 ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            connect(pair[i], &QSocketNotifier::activated, this,
                    [this, fd, flag] { onSocketActivity(fd, flag); });
        }
    }
}

void HttpClient::onSocketActivity(int fd, int flags)
{
    if (!m_multi)
        return;
    int running = 0;
    m_api->multi_socket_action(m_multi, fd, flags, &running);
    processMessages();
}

void HttpClient::onCurlTimer()
{
    if (!m_multi)
        return;
    int running = 0;
    m_api->multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    processMessages();
}

void HttpClient::processMessages()
{
    while (m_multi) {
        int left = 0;
        CURLMsg *message = m_api->multi_info_read(m_multi, &left);
        if (!message)
            return;
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy && m_attached)
            onTransferDone(message->data.result);
    }
}

void HttpClient::onTransferDone(int curlCode)
{
    detachTransfer();
    const std::unique_ptr<Hop> hop = std::move(m_hop);
    if (hop->failure.isFailure()) {
        fail(hop->failure);
        return;
    }
    // The server closed the connection opened ahead just as the request
    // went out, as servers close idle connections: once more on a new one,
    // as libcurl does for connections it reused itself.
    if (hop->viaWarm && hop->headerBytes == 0 && isLostConnection(curlCode) && !m_retried) {
        m_retried = true;
        send(hop->url);
        return;
    }

    // An error status outranks a failure on the wire after it: the status
    // line says more than "connection closed" would.
    if (hop->headersDone && !isSuccess(hop->status)) {
        if (curlCode != CURLE_OK || hop->bodyDropped)
            closeConnections();
        const int status = hop->status;
        if (status >= 300 && status < 400 && status != 304 && !hop->location.isEmpty()) {
            ++m_redirects;
            if (m_redirects >= MaxRedirects) {
                // The end of an over-long chain counts as an empty answer.
                finish({});
                return;
            }
            const QUrl target = hop->url.resolved(QUrl::fromEncoded(hop->location));
            if (!target.isValid() || !isHttpScheme(target.scheme()) || target.host().isEmpty()) {
                fail(Kind::RedirectTarget);
                return;
            }
            if (hasUserInfo(target)) {
                fail(Kind::RedirectWithCredentials);
                return;
            }
            if (hop->url.scheme() == QLatin1String("https") &&
                target.scheme() == QLatin1String("http")) {
                // Without TLS anyone on the path could answer in the service's name.
                fail(Kind::RedirectToPlainHttp);
                return;
            }
            send(target);
            return;
        }
        fail(Failure(Kind::Status, statusLineMessage(hop->statusLine)));
        return;
    }
    if (!hop->headersDone && curlCode == CURLE_OUT_OF_MEMORY) {
        // libcurl's word for a header line past its own limit.
        fail(Failure(Kind::HeadersTooLarge, {}, MaxHeaderBytes));
        return;
    }
    if (!hop->headersDone && curlCode == CURLE_WEIRD_SERVER_REPLY &&
        qstrncmp(m_errorBuffer.data(), "Invalid Content-Length", 22) == 0) {
        // libcurl's own check of a length that is no number, ahead of ours.
        fail(Kind::BadLength);
        return;
    }
    if (!hop->headersDone && curlCode == CURLE_UNSUPPORTED_PROTOCOL) {
        // libcurl's word for a first line it would not take as a status
        // line, before it reached us.
        fail(Kind::BadStatusLine);
        return;
    }
    if (hop->headersDone && hop->closeDelimited() &&
        (curlCode != CURLE_OK ||
         (hop->url.scheme() == QLatin1String("https") && !hop->tlsClosed))) {
        fail(Kind::AnswerCutShort);
        return;
    }
    if (curlCode != CURLE_OK) {
        fail(engineFailure(*m_api, m_errorBuffer.data(), curlCode));
        return;
    }
    if (!hop->headersDone) {
        // libcurl takes a connection closed amid the headers for a whole answer.
        fail(hop->statusLine.isEmpty() ? Kind::NotHttp : Kind::HeadersCutShort);
        return;
    }
    Result result;
    result.body = std::move(hop->body);
    result.contentType = hop->contentType;
    finish(std::move(result));
}

void HttpClient::onDeadline()
{
    if (!m_done)
        return;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(m_timeLimit).count();
    fail(Failure(Kind::TimeLimit, {}, seconds));
}

void HttpClient::detachTransfer()
{
    if (m_attached) {
        m_attached = false;
        m_api->multi_remove_handle(m_multi, m_easy);
        if (m_hop)
            boundCookies(m_hop->url);
    }
}

void HttpClient::closeConnections()
{
    closeWarm();
    detachTransfer();
    m_hop.reset();
    if (m_multi) {
        m_api->multi_cleanup(std::exchange(m_multi, nullptr));
        m_curlTimer.stop();
    }
    for (auto &pair : m_notifiers) {
        retire(pair[0]);
        retire(pair[1]);
    }
    m_notifiers.clear();
}

void HttpClient::fail(Failure failure)
{
    // A connection that saw a failure may hold anything; never reuse it.
    closeConnections();
    Result result;
    result.failure = std::move(failure);
    finish(std::move(result));
}

void HttpClient::finish(Result result)
{
    m_deadline.stop();
    Callback done = std::exchange(m_done, nullptr);
    if (!done)
        return;
    // Reported from the event loop, never from inside libcurl's processing,
    // so the callback may start the next request or delete the client.
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, done = std::move(done), result = std::move(result)] {
            if (generation == m_generation)
                done(result);
        },
        Qt::QueuedConnection);
}

void HttpClient::warmUp(const QUrl &url)
{
    closeWarm();
    if (!url.isValid() || !isHttpScheme(url.scheme()) || url.host().isEmpty())
        return;
    m_warm = std::make_unique<Warm>();
    m_warm->host = url.host(QUrl::FullyEncoded).toLower();
    m_warm->port = portOf(url);
    const std::string host = url.host(QUrl::FullyEncoded).toStdString();
    m_warm->addresses = lookUp(host, m_warm->port, true);
    if (!m_warm->addresses.empty()) {
        connectWarm();
        return;
    }
    // A name: looked up on a thread of its own, which owns its inputs and
    // only posts its answer back here.
    auto channel = std::make_shared<LookupChannel>();
    channel->receiver = this;
    const auto lookUpAndPost = [channel, host, port = m_warm->port] {
        std::vector<SocketAddress> addresses = lookUp(host, port, false);
        const std::lock_guard<std::mutex> lock(channel->mutex);
        if (!channel->receiver)
            return;
        HttpClient *client = channel->receiver;
        QMetaObject::invokeMethod(
            client,
            [client, channel, addresses = std::move(addresses)]() mutable {
                // Another warm-up, or none, since this lookup began.
                if (!client->m_warm || client->m_warm->lookup != channel)
                    return;
                client->m_warm->lookup.reset();
                client->m_warm->addresses = std::move(addresses);
                client->connectWarm();
            },
            Qt::QueuedConnection);
    };
    try {
        std::thread(lookUpAndPost).detach();
    } catch (const std::system_error &) {
        // No thread to spare: no warm-up; the request connects as usual.
        m_warm.reset();
        return;
    }
    m_warm->lookup = std::move(channel);
}

bool HttpClient::isWarm() const
{
    return m_warm && m_warm->connected;
}

// Tries the addresses in the resolver's order until one connects at once or
// starts to; one that fails at once gives way to the next.
void HttpClient::connectWarm()
{
    Warm &warm = *m_warm;
    while (warm.next < warm.addresses.size()) {
        warm.address = warm.addresses.at(warm.next++);
        const int fd = ::socket(warm.address.storage.ss_family,
                                SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0)
            continue;
        ++m_openSockets;
        warm.fd = fd;
        // libcurl 7.88 calls connect() on a socket handed over as connected
        // all the same. After a connect that completed in the background
        // that call reports success; after one that succeeded at once it
        // fails. So only the former kind is kept.
        if (::connect(fd, warm.address.raw(), warm.address.length) != 0 && errno == EINPROGRESS) {
            warm.writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(warm.writable, &QSocketNotifier::activated, this, &HttpClient::onWarmWritable);
            return;
        }
        closeWarmSocket();
    }
    // Nothing to connect to: quietly nothing; the request will connect.
}

void HttpClient::onWarmWritable()
{
    retire(m_warm->writable);
    if (socketError(m_warm->fd) == 0) {
        m_warm->connected = true;
        return;
    }
    closeWarmSocket();
    connectWarm();
}

bool HttpClient::takeWarmFor(const QUrl &url)
{
    if (!m_warm || !m_warm->matches(url))
        return false;
    if (m_warm->connected && stillOpen(m_warm->fd))
        return true;
    // Not ready in time, or gone meanwhile: the request connects as usual.
    closeWarm();
    return false;
}

void HttpClient::closeWarm()
{
    if (!m_warm)
        return;
    retire(m_warm->writable);
    closeWarmSocket();
    m_warm.reset();
}

void HttpClient::closeWarmSocket()
{
    if (m_warm->fd < 0)
        return;
    ::close(std::exchange(m_warm->fd, -1));
    --m_openSockets;
}

void HttpClient::disconnectFromHost()
{
    if (!m_attached)
        closeConnections();
}

void HttpClient::cancel()
{
    ++m_generation;
    m_deadline.stop();
    const bool wasBusy = m_attached || m_done;
    m_done = nullptr;
    if (wasBusy)
        closeConnections();
}

QList<QByteArray> HttpClient::cookies() const
{
    QList<QByteArray> lines;
    if (!m_easy)
        return lines;
    curl_slist *list = nullptr;
    if (m_api->easy_getinfo(m_easy, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return lines;
    for (const curl_slist *item = list; item; item = item->next)
        lines.append(QByteArray(item->data));
    m_api->slist_free_all(list);
    return lines;
}

namespace {

// The domain a Netscape-format cookie line belongs to, without the dot of a
// domain cookie.
QByteArray cookieDomain(const QByteArray &line)
{
    QByteArray domain = line.left(line.indexOf('\t')).toLower();
    if (domain.startsWith("#httponly_"))
        domain.remove(0, 10);
    if (domain.startsWith('.'))
        domain.remove(0, 1);
    return domain;
}

} // namespace

// After each transfer, as an answer may set fifty. libcurl lists one domain's
// cookies in the order they were first set, so the front of each domain's
// run is the oldest. What stays is put back through libcurl's own parser, in
// the same order.
void HttpClient::boundCookies(const QUrl &url)
{
    const QList<QByteArray> held = cookies();
    if (held.size() <= MaxCookiesPerDomain)
        return;
    QList<bool> keep(held.size(), true);
    QHash<QByteArray, QList<qsizetype>> byDomain;
    for (qsizetype i = 0; i < held.size(); ++i)
        byDomain[cookieDomain(held.at(i))].append(i);
    qsizetype kept = held.size();
    for (const QList<qsizetype> &run : std::as_const(byDomain)) {
        for (qsizetype i = 0; i + MaxCookiesPerDomain < run.size(); ++i) {
            keep[run.at(i)] = false;
            --kept;
        }
    }
    // Past the total, other hosts' cookies go before those of the host just
    // asked, whose are the newest; then, if need be, its own oldest.
    const QByteArray host = url.host(QUrl::FullyEncoded).toLower().toLatin1();
    const auto isOwn = [&host](const QByteArray &domain) {
        return host == domain || host.endsWith(QByteArray('.' + domain));
    };
    for (const bool ownToo : {false, true}) {
        for (qsizetype i = 0; i < held.size() && kept > MaxCookies; ++i) {
            if (keep.at(i) && (ownToo || !isOwn(cookieDomain(held.at(i))))) {
                keep[i] = false;
                --kept;
            }
        }
    }
    if (kept == held.size())
        return;
    // Through a handle of its own on the same share: libcurl takes no more
    // cookies, not even ones put back by hand, on a handle whose last answer
    // set fifty.
    CURL *scratch = m_api->easy_init();
    if (!scratch)
        return;
    m_api->easy_setopt(scratch, CURLOPT_SHARE, m_share);
    m_api->easy_setopt(scratch, CURLOPT_COOKIELIST, "ALL");
    for (qsizetype i = 0; i < held.size(); ++i)
        if (keep.at(i))
            m_api->easy_setopt(scratch, CURLOPT_COOKIELIST, held.at(i).constData());
    m_api->easy_cleanup(scratch);
}
