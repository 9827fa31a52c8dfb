#include "httpclient.h"

#include "answerhead.h"
#include "answers.h"
#include "chunkdecoder.h"
#include "cookiebounds.h"
#include "curlapi.h"
#include "curldriver.h"
#include "curlhandles.h"
#include "redirects.h"
#include "tlsendwatch.h"
#include "transferfailure.h"
#include "warmconnection.h"

#include <QFile>

#include <algorithm>

const QByteArray HttpClient::Accept =
    QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");

namespace {

using Kind = Failure::Kind;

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
    AnswerHead head;
    BodyEnd end = BodyEnd::None; // known once the headers are done
    bool viaWarm = false;        // on the socket opened ahead
    qint64 headerBytes = 0;
    ChunkDecoder chunks; // of a chunked body, which libcurl hands over as sent
    qint64 received = 0; // of the body, chunks undone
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
            self->m_sockets.add(self->m_adoptedSocket);
            return curl_socket_t(self->m_adoptedSocket);
        }
        const netplatform::Socket socket =
            netplatform::openSocket(address->family, address->socktype, address->protocol);
        if (socket == netplatform::NoSocket)
            return CURL_SOCKET_BAD;
        self->m_sockets.add(socket);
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
        self->m_sockets.remove(socket);
        return netplatform::closeSocket(socket);
    }
};

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
    , m_tlsEnd(std::make_unique<TlsEndWatch>())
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
        // Chunks as sent too, for ChunkDecoder to undo.
        easy.set<CURLOPT_HTTP_TRANSFER_DECODING>(0L) &&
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
    // Without a watch on close_notify, an answer whose end only it could
    // tell is refused at its head.
    m_tlsEnd->install(*m_api, easy);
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
    if (!isHttpAddress(url) || hasUserInfo(url)) {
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
    m_tlsEnd->reset();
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
    switch (hop.head.read(QByteArray(data, qsizetype(size)))) {
    case AnswerHead::Line::Refused:
        hop.failure = hop.head.failure();
        return 0;
    case AnswerHead::Line::Status:
        m_tlsEnd->follow(*m_easy);
        return size;
    case AnswerHead::Line::Field:
        return size;
    case AnswerHead::Line::End:
        break;
    }
    // libcurl has settled the length before this last call.
    curl_off_t curlLength = -1;
    if (!m_easy->getSize<CURLINFO_CONTENT_LENGTH_DOWNLOAD_T>(&curlLength))
        curlLength = -1;
    HeadFacts facts;
    facts.status = hop.head.status();
    facts.codings = &hop.head.codings();
    facts.end = hop.end = bodyEnd(facts.status, *facts.codings, curlLength);
    facts.declared = hop.end == BodyEnd::Length ? qint64(curlLength) : -1;
    facts.maxBody = m_maxBody;
    facts.maxDropped = MaxDiscardedBody;
    facts.overTls = hop.url.scheme() == QLatin1String("https");
    facts.closeNotifyWatched = m_tlsEnd->active();
    const HeadVerdict verdict = judgeHead(facts);
    hop.failure = verdict.failure;
    hop.bodyDropped = verdict.dropBody;
    return hop.failure.isFailure() || hop.bodyDropped ? 0 : size;
}

size_t HttpClient::onBodyData(const char *data, size_t size)
{
    Hop &hop = *m_hop;
    if (!hop.head.done()) {
        hop.failure = Kind::NotHttp;
        return 0;
    }
    if (hop.end != BodyEnd::Chunks)
        return keepBody(hop, data, qsizetype(size)) ? size : 0;
    QByteArray decoded;
    if (hop.chunks.feed(data, qsizetype(size), decoded) == ChunkDecoder::State::Broken) {
        hop.failure = Failure(Kind::BadChunk, hop.chunks.faultText());
        return 0;
    }
    return keepBody(hop, decoded.constData(), decoded.size()) ? size : 0;
}

// A success's body is kept up to its limit; any other's is read and dropped,
// to a limit of its own.
bool HttpClient::keepBody(Hop &hop, const char *data, qsizetype size)
{
    hop.received += size;
    if (isSuccess(hop.head.status())) {
        if (hop.received > m_maxBody) {
            hop.failure = Failure(Kind::BodyTooLarge, {}, m_maxBody);
            return false;
        }
        hop.body.append(data, size);
    } else if (hop.received > MaxDiscardedBody) {
        hop.bodyDropped = true;
        return false;
    }
    return true;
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
    const AnswerHead &head = hop->head;
    if (head.done() && !isSuccess(head.status())) {
        if (curlCode != CURLE_OK || hop->bodyDropped)
            closeConnections();
        const RedirectStep step =
            redirectStep(hop->url, head.status(), head.location(), m_redirects);
        switch (step.action) {
        case RedirectStep::Action::Follow:
            ++m_redirects;
            send(step.target);
            return;
        case RedirectStep::Action::EndEmpty:
            finish({});
            return;
        case RedirectStep::Action::Refuse:
            fail(step.failure);
            return;
        case RedirectStep::Action::NotRedirect:
            break;
        }
        fail(Failure(Kind::Status, statusLineMessage(head.statusLine())));
        return;
    }
    TransferFacts facts;
    facts.curlCode = curlCode;
    if (curlCode == CURLE_PEER_FAILED_VERIFICATION)
        m_easy->get<CURLINFO_SSL_VERIFYRESULT>(&facts.verifyResult);
    facts.statusSeen = head.statusSeen();
    facts.headersDone = head.done();
    facts.end = hop->end;
    facts.overTls = hop->url.scheme() == QLatin1String("https");
    facts.closeNotify = m_tlsEnd->closed();
    facts.message = engineMessage(*m_api, m_errorBuffer.data(), curlCode);
    facts.timeLimitSeconds = std::chrono::ceil<std::chrono::seconds>(m_timeLimit).count();
    facts.maxHeaderBytes = MaxHeaderBytes;
    if (Failure failure = transferFailure(facts); failure.isFailure()) {
        fail(std::move(failure));
        return;
    }
    Result result;
    result.body = std::move(hop->body);
    result.contentType = head.contentType();
    finish(std::move(result));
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
    m_sockets.forgetClosed();
}

void HttpClient::closeConnections()
{
    m_warm.reset();
    detachTransfer();
    m_hop.reset();
    if (m_driver)
        m_driver->close();
    m_sockets.forgetClosed();
}

int HttpClient::openSockets() const
{
    return m_sockets.count() + (m_warm && m_warm->holdsSocket() ? 1 : 0);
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
    if (!isHttpAddress(url) || isInvalidName(url))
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

// After each transfer, as an answer may set fifty. What stays is put back
// through libcurl's own parser, in the same order.
QString HttpClient::boundCookies(const QUrl &url)
{
    const QList<QByteArray> held = cookies();
    const QList<QByteArray> kept = cookiesToKeep(held, url.host(QUrl::FullyEncoded).toLatin1());
    if (kept.size() == held.size())
        return {};
    // Through a handle of its own on the same share: libcurl takes no more
    // cookies, not even ones put back by hand, on a handle whose last answer
    // set fifty.
    CurlEasy scratch(*m_api);
    if (!scratch.isValid())
        return QStringLiteral("curl_easy_init failed");
    bool set = scratch.set<CURLOPT_SHARE>(static_cast<void *>(m_share->handle())) &&
               scratch.set<CURLOPT_COOKIELIST>("ALL");
    for (qsizetype i = 0; set && i < kept.size(); ++i)
        set = scratch.set<CURLOPT_COOKIELIST>(kept.at(i).constData());
    return set ? QString() : scratch.lastError();
}
