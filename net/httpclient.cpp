#include "httpclient.h"

#include "answerframing.h"
#include "curlapi.h"
#include "curldriver.h"
#include "curlhandles.h"
#include "statusline.h"
#include "warmconnection.h"

#include <QFile>

#include <algorithm>
#include <optional>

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

// Names under .invalid never resolve (RFC 6761); answered here, so no
// lookup of one leaves the machine.
bool isInvalidName(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    return host == QLatin1String("invalid") || host.endsWith(QLatin1String(".invalid")) ||
           host.endsWith(QLatin1String(".invalid."));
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

// Verification results of OpenSSL's (X509_V_ERR_*) that say more than
// libcurl's one code for a refused certificate.
constexpr long NameRefusedByCurl = 1; // libcurl 7.88 sets !X509_V_OK for its own name check
constexpr long CertNotYetValid = 9;
constexpr long CertHasExpired = 10;
constexpr long HostnameMismatch = 62;

// libcurl's own message on one clean line, or its word for the code.
QString engineMessage(const CurlApi &api, const char *buffer, int code)
{
    QString text = QString::fromUtf8(buffer).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(api.easy_strerror(CURLcode(code)));
    QString clean;
    for (const QChar c : std::as_const(text))
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean += c;
    return clean.left(300);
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
    std::optional<qint64> length; // only to refuse lengths that differ
    TransferCodings codings;
    BodyEnd end = BodyEnd::None; // known once the headers are done
    bool viaWarm = false;        // on the socket opened ahead
    // The TLS connection (OpenSSL's SSL) the answer came on, and whether
    // the server ended that one in good order. Another connection's
    // close_notify, read while libcurl drops or checks it, says nothing
    // about this answer.
    const void *tlsConnection = nullptr;
    bool tlsClosed = false;
    qint64 headerBytes = 0;
    qint64 received = 0;
    QByteArray body;
    Failure failure;          // our own reason to have ended the transfer
    bool bodyDropped = false; // an error page or redirect cut short
};

// libcurl calls plain functions of its own signatures; these hand over to
// the client. None calls back into libcurl.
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
    static curl_socket_t openSocket(void *client, curlsocktype purpose, curl_sockaddr *address)
    {
        auto *self = static_cast<HttpClient *>(client);
        // The warm connection, when libcurl is about to connect where it leads.
        if (purpose == CURLSOCKTYPE_IPCXN && self->m_warm &&
            self->m_warm->leadsTo(&address->addr, int(address->addrlen))) {
            self->m_adoptedSocket = self->m_warm->take();
            self->m_warm.reset();
            if (self->m_hop)
                self->m_hop->viaWarm = true;
            self->track(self->m_adoptedSocket);
            return curl_socket_t(self->m_adoptedSocket);
        }
        const netplatform::Socket socket =
            netplatform::openSocket(address->family, address->socktype, address->protocol);
        if (socket == netplatform::NoSocket)
            return CURL_SOCKET_BAD;
        self->track(socket);
        return curl_socket_t(socket);
    }
    static int socketOptions(void *client, curl_socket_t socket, curlsocktype)
    {
        return netplatform::Socket(socket) == static_cast<HttpClient *>(client)->m_adoptedSocket
                   ? CURL_SOCKOPT_ALREADY_CONNECTED
                   : CURL_SOCKOPT_OK;
    }
    static int closeSocket(void *client, curl_socket_t socket)
    {
        auto *self = static_cast<HttpClient *>(client);
        if (netplatform::Socket(socket) == self->m_adoptedSocket)
            self->m_adoptedSocket = netplatform::NoSocket;
        self->untrack(socket);
        return netplatform::closeSocket(socket);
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
    // libcurl reads alerts on other connections too: an old one it checks
    // or closes while the next request runs.
    static void tlsInfo(const void *ssl, int where, int value)
    {
        if (where != ReadAlert || (value & 0xff) != CloseNotify)
            return;
        const CurlApi::OpenSsl &openssl = CurlApi::get()->openssl;
        auto *client =
            static_cast<HttpClient *>(openssl.ctx_get_ex_data(openssl.get_ssl_ctx(ssl), 0));
        if (client && client->m_hop && client->m_hop->tlsConnection == ssl)
            client->m_hop->tlsClosed = true;
    }
};

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &HttpClient::onDeadline);
}

HttpClient::~HttpClient()
{
    m_done = nullptr;
    closeConnections();
    // The easy handle before the share it uses.
    m_easy.reset();
    m_share.reset();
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
            fail(Failure(Kind::EngineMissing, error));
            return false;
        }
    }
    if (!m_driver) {
        m_driver = std::make_unique<CurlDriver>(
            *m_api, [this](CURL *easy, CURLcode code) { onTransferEnded(easy, code); },
            [this](const QString &reason) { fail(Failure(Kind::EngineFailed, reason)); });
        m_resolve = std::make_unique<CurlSlist>(*m_api);
    }
    if (m_easy)
        return true;
    auto easy = std::make_unique<CurlEasy>(*m_api);
    if (!easy->isValid()) {
        fail(Failure(Kind::EngineFailed, QStringLiteral("curl_easy_init failed")));
        return false;
    }
    if (!configure(*easy)) {
        const QString error = easy->lastError();
        // The easy handle before the share it uses.
        easy.reset();
        m_share.reset();
        fail(Failure(Kind::EngineFailed, error));
        return false;
    }
    m_easy = std::move(easy);
    return true;
}

// Every setting the client relies on; any one refused is a failed request.
bool HttpClient::configure(CurlEasy &easy)
{
    m_headers = std::make_unique<CurlSlist>(*m_api);
    for (const QByteArray &header :
         {QByteArray("Accept: " + Accept), QByteArray("Accept-Encoding: identity"),
          QByteArray("Connection: keep-alive")})
        if (!m_headers->append(header))
            return false;
    // Cookies in memory only, in a share of their own: they belong to the
    // client, whichever handle carries the request.
    m_share = std::make_unique<CurlShare>(*m_api);
    if (!m_share->share(CURL_LOCK_DATA_COOKIE))
        return false;
    void *self = this;
    const bool set =
        easy.set<CURLOPT_NOSIGNAL>(1L) &&
        easy.set<CURLOPT_HTTP_VERSION>(long(CURL_HTTP_VERSION_1_1)) &&
        easy.set<CURLOPT_PROTOCOLS_STR>("http,https") &&
        // No proxy, whatever the environment says.
        easy.set<CURLOPT_PROXY>("") && easy.set<CURLOPT_HTTPHEADER>(m_headers->get()) &&
        // Bodies as sent: the size limits count what is held in memory.
        easy.set<CURLOPT_HTTP_CONTENT_DECODING>(0L) &&
        easy.set<CURLOPT_HEADERFUNCTION>(&CurlGlue::header) && easy.set<CURLOPT_HEADERDATA>(self) &&
        easy.set<CURLOPT_WRITEFUNCTION>(&CurlGlue::write) && easy.set<CURLOPT_WRITEDATA>(self) &&
        easy.set<CURLOPT_OPENSOCKETFUNCTION>(&CurlGlue::openSocket) &&
        easy.set<CURLOPT_OPENSOCKETDATA>(self) &&
        easy.set<CURLOPT_SOCKOPTFUNCTION>(&CurlGlue::socketOptions) &&
        easy.set<CURLOPT_SOCKOPTDATA>(self) &&
        easy.set<CURLOPT_CLOSESOCKETFUNCTION>(&CurlGlue::closeSocket) &&
        easy.set<CURLOPT_CLOSESOCKETDATA>(self) &&
        easy.set<CURLOPT_ERRORBUFFER>(static_cast<void *>(m_errorBuffer.data())) &&
        easy.set<CURLOPT_SHARE>(static_cast<void *>(m_share->handle())) &&
        easy.set<CURLOPT_COOKIEFILE>("") && easy.set<CURLOPT_SSL_VERIFYPEER>(1L) &&
        easy.set<CURLOPT_SSL_VERIFYHOST>(2L);
    if (!set)
        return false;
    // An answer that runs until the connection closes is whole only if
    // TLS says so with its close_notify; without one, the connection
    // may have been cut on the way. libcurl 7.88 takes a bare TCP close
    // for the end all the same (its own BIO never reports the end of
    // input to OpenSSL, so clearing SSL_OP_IGNORE_UNEXPECTED_EOF would
    // change nothing); so the client watches OpenSSL's alerts for the
    // close_notify itself. With another TLS library, such an answer is
    // refused instead, as its end cannot be told from a cut.
    m_tlsEndChecked = m_api->hasOpenSsl() &&
                      easy.set<CURLOPT_SSL_CTX_FUNCTION>(&CurlGlue::sslContext) &&
                      easy.set<CURLOPT_SSL_CTX_DATA>(self);
    // The system's authorities from the hashed folder, looked up as
    // needed rather than parsed whole for every connection; the extra
    // file beside them.
    const curl_version_info_data *info = m_api->info;
    if (info->capath) {
        const QByteArray extra = QFile::encodeName(m_extraCaFile);
        return easy.set<CURLOPT_CAPATH>(info->capath) &&
               easy.set<CURLOPT_CAINFO>(extra.isEmpty() ? static_cast<const char *>(nullptr)
                                                        : extra.constData());
    }
    if (!m_extraCaFile.isEmpty()) {
        QByteArray bundle;
        // (A Schannel build has no bundle of its own: the system's store.)
        for (const QString &path : {QString::fromLocal8Bit(info->cainfo), m_extraCaFile}) {
            if (path.isEmpty())
                continue;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bundle += file.readAll() + '\n';
        }
        curl_blob blob{bundle.data(), size_t(bundle.size()), CURL_BLOB_COPY};
        return easy.set<CURLOPT_CAINFO_BLOB>(&blob);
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
    if (isInvalidName(url)) {
        fail(Failure(Kind::HostNotFound, url.host(QUrl::FullyEncoded)));
        return;
    }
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
    // Where a warm connection leads, libcurl is told the address, so it
    // neither looks the name up again nor tries another address first.
    m_resolve->clear();
    m_adoptedSocket = netplatform::NoSocket;
    bool set =
        (!takeWarmFor(url) || m_resolve->append(m_warm->resolveEntry())) &&
        m_easy->set<CURLOPT_URL>(target.constData()) &&
        m_easy->set<CURLOPT_USERAGENT>(m_userAgent.isEmpty() ? static_cast<const char *>(nullptr)
                                                             : m_userAgent.constData()) &&
        m_easy->set<CURLOPT_RESOLVE>(m_resolve->get());
    QString error = m_easy->lastError();
    if (set && !m_driver->add(m_easy->handle(), &error))
        set = false;
    if (!set) {
        fail(Failure(Kind::EngineFailed, error));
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
        // libcurl may have connected afresh for this answer (a reused
        // connection found dead): the one this line came on is the one.
        hop.tlsConnection = currentTlsConnection();
        return size;
    }
    if (hop.headersDone) {
        // Trailers, after a chunked body: they change neither where the
        // body ended nor how its text reads.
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
            hop.codings.add(value);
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
    // libcurl has settled the length before this last call.
    curl_off_t curlLength = -1;
    if (!m_easy->getSize<CURLINFO_CONTENT_LENGTH_DOWNLOAD_T>(&curlLength))
        curlLength = -1;
    hop.end = bodyEnd(status, hop.codings, curlLength);
    const qint64 declared = hop.end == BodyEnd::Length ? qint64(curlLength) : -1;
    if (hop.end == BodyEnd::Unclear) {
        hop.failure = Failure(Kind::UnclearFraming, QString::fromLatin1(hop.codings.text()));
        return 0;
    }
    if (isSuccess(status) && !hop.codings.readable()) {
        hop.failure = Failure(Kind::BadCoding, QString::fromLatin1(hop.codings.text()));
        return 0;
    }
    if (status == 206) {
        // Never asked for: a piece of something is not the answer.
        hop.failure = Kind::PartialAnswer;
        return 0;
    }
    if (isSuccess(status) && hop.end == BodyEnd::Close && !m_tlsEndChecked &&
        hop.url.scheme() == QLatin1String("https")) {
        hop.failure = Kind::LengthUnknown;
        return 0;
    }
    if (isSuccess(status) && declared > m_maxBody) {
        hop.failure = Failure(Kind::BodyTooLarge, {}, m_maxBody);
        return 0;
    }
    if (!isSuccess(status) && declared > MaxDiscardedBody) {
        hop.bodyDropped = true;
        return 0;
    }
    return size;
}

const void *HttpClient::currentTlsConnection() const
{
    curl_tlssessioninfo *session = nullptr;
    if (!m_tlsEndChecked || !m_easy->get<CURLINFO_TLS_SSL_PTR>(&session) || !session ||
        session->backend != CURLSSLBACKEND_OPENSSL)
        return nullptr;
    return session->internals;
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

void HttpClient::onTransferEnded(void *easy, int curlCode)
{
    if (m_easy && easy == m_easy->handle() && m_attached)
        onTransferDone(curlCode);
}

void HttpClient::onTransferDone(int curlCode)
{
    detachTransfer();
    const std::unique_ptr<Hop> hop = std::move(m_hop);
    if (!m_cookieError.isEmpty()) {
        fail(Failure(Kind::EngineFailed, std::exchange(m_cookieError, {})));
        return;
    }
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
    if (hop->headersDone && hop->end == BodyEnd::Close &&
        (curlCode != CURLE_OK ||
         !bodyIsWhole(hop->end, hop->url.scheme() == QLatin1String("https"), hop->tlsClosed))) {
        fail(Kind::AnswerCutShort);
        return;
    }
    if (curlCode != CURLE_OK) {
        fail(engineFailure(*hop, curlCode));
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

// The engine's failure, named for the user by what went wrong.
Failure HttpClient::engineFailure(const Hop &hop, int curlCode) const
{
    const QString message = engineMessage(*m_api, m_errorBuffer.data(), curlCode);
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return Failure(Kind::HostNotFound, message);
    case CURLE_COULDNT_CONNECT:
        return Failure(Kind::ConnectFailed, message);
    case CURLE_OPERATION_TIMEDOUT:
        return Failure(Kind::TimeLimit, {},
                       std::chrono::ceil<std::chrono::seconds>(m_timeLimit).count());
    case CURLE_PEER_FAILED_VERIFICATION: {
        // libcurl checks the name itself once OpenSSL has taken the chain,
        // and leaves its own mark on a name that does not match.
        long verify = 0;
        m_easy->get<CURLINFO_SSL_VERIFYRESULT>(&verify);
        if (verify == 0 || verify == NameRefusedByCurl || verify == HostnameMismatch)
            return Failure(Kind::CertificateWrongHost, message);
        if (verify == CertHasExpired || verify == CertNotYetValid)
            return Failure(Kind::CertificateExpired, message);
        return Failure(Kind::CertificateUntrusted, message);
    }
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return Failure(Kind::CertificateUntrusted, message);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return Failure(Kind::TlsHandshake, message);
    case CURLE_RECV_ERROR:
        // libcurl's one code for a broken connection and for a chunked body
        // that breaks its framing; only its message tells them apart.
        if (hop.end == BodyEnd::Chunks && message.contains(QLatin1String("chunked-encoding")))
            return Failure(Kind::BadChunk, message);
        return Failure(Kind::ConnectionLost, message);
    case CURLE_SEND_ERROR:
        return Failure(Kind::ConnectionLost, message);
    case CURLE_GOT_NOTHING:
        return Failure(Kind::NoAnswer, message);
    case CURLE_PARTIAL_FILE:
        return Failure(Kind::AnswerCutShort, message);
    case CURLE_WEIRD_SERVER_REPLY:
        return Failure(Kind::NotHttp, message);
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
        return Failure(Kind::EngineFailed, message);
    default:
        return Failure(Kind::Network, message);
    }
}

void HttpClient::onDeadline()
{
    if (!m_done)
        return;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(m_timeLimit).count();
    // An answer that began and never ended is not one that never came.
    const bool begun = m_hop && m_hop->headerBytes > 0;
    fail(Failure(begun ? Kind::AnswerUnfinished : Kind::TimeLimit, {}, seconds));
}

void HttpClient::detachTransfer()
{
    if (m_attached) {
        m_attached = false;
        m_driver->remove(m_easy->handle());
        if (m_hop)
            m_cookieError = boundCookies(m_hop->url);
    }
    forgetClosedSockets();
}

void HttpClient::closeConnections()
{
    m_warm.reset();
    detachTransfer();
    m_hop.reset();
    if (m_driver)
        m_driver->close();
    forgetClosedSockets();
}

void HttpClient::track(netplatform::Socket socket)
{
    // A handle libcurl closed unreported may already be in use again.
    untrack(socket);
    netplatform::SocketIdentity identity;
    if (netplatform::identify(socket, &identity))
        m_sockets.push_back(identity);
}

void HttpClient::untrack(netplatform::Socket socket)
{
    m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                                   [socket](const netplatform::SocketIdentity &identity) {
                                       return identity.socket == socket;
                                   }),
                    m_sockets.end());
}

void HttpClient::forgetClosedSockets() const
{
    m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                                   [](const netplatform::SocketIdentity &identity) {
                                       return !netplatform::stillOpen(identity);
                                   }),
                    m_sockets.end());
}

int HttpClient::openSockets() const
{
    forgetClosedSockets();
    return int(m_sockets.size()) + (m_warm && m_warm->holdsSocket() ? 1 : 0);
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

bool HttpClient::warmUpAvailable()
{
    const CurlApi *api = CurlApi::get();
    return api && (!netplatform::SecondConnectFails || api->info->version_num >= 0x080000);
}

void HttpClient::warmUp(const QUrl &url)
{
    m_warm.reset();
    if (!warmUpAvailable())
        return;
    if (!url.isValid() || !isHttpScheme(url.scheme()) || url.host().isEmpty() || isInvalidName(url))
        return;
    m_warm = WarmConnection::open(url);
}

bool HttpClient::isWarm() const
{
    return m_warm && m_warm->isConnected();
}

bool HttpClient::takeWarmFor(const QUrl &url)
{
    if (!m_warm || !m_warm->matches(url))
        return false;
    if (m_warm->isUsable())
        return true;
    // Not ready in time, or gone meanwhile: the request connects as usual.
    m_warm.reset();
    return false;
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
    CurlSlist list(*m_api);
    if (!m_easy->get<CURLINFO_COOKIELIST>(list.receive()))
        return lines;
    for (const curl_slist *item = list.get(); item; item = item->next)
        lines.append(QByteArray(item->data));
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
QString HttpClient::boundCookies(const QUrl &url)
{
    const QList<QByteArray> held = cookies();
    if (held.size() <= MaxCookiesPerDomain)
        return {};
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
        return {};
    // Through a handle of its own on the same share: libcurl takes no more
    // cookies, not even ones put back by hand, on a handle whose last answer
    // set fifty.
    CurlEasy scratch(*m_api);
    if (!scratch.isValid())
        return QStringLiteral("curl_easy_init failed");
    bool set = scratch.set<CURLOPT_SHARE>(static_cast<void *>(m_share->handle())) &&
               scratch.set<CURLOPT_COOKIELIST>("ALL");
    for (qsizetype i = 0; set && i < held.size(); ++i)
        if (keep.at(i))
            set = scratch.set<CURLOPT_COOKIELIST>(held.at(i).constData());
    return set ? QString() : scratch.lastError();
}
