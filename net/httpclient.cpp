#include "httpclient.h"

#include "answerhead.h"
#include "chainprobe.h"
#include "chunkdecoder.h"
#include "curlapi.h"
#include "curlcookies.h"
#include "curldriver.h"
#include "curlhandles.h"
#include "curltrust.h"
#include "redirects.h"
#include "statusline.h"
#include "tlsendwatch.h"
#include "transferfailure.h"

const QByteArray HttpClient::Accept =
    QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");

using Kind = Failure::Kind;

// One transfer: one request and its answer, interim answers skipped.
struct HttpClient::Hop
{
    QUrl url;
    AnswerHead head;
    BodyEnd end = BodyEnd::None; // known once the headers are done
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
    m_cookies.reset();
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
        m_cookies.reset();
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
    if (m_cookieSource) {
        if (!m_cookieSource->m_cookies)
            m_cookieSource->m_cookies = std::make_shared<CurlCookies>(*m_api);
        m_cookies = m_cookieSource->m_cookies;
    } else if (!m_cookies) {
        m_cookies = std::make_shared<CurlCookies>(*m_api);
    }
    if (!m_cookies->attach(easy))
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
        m_sockets.install(easy) &&
        easy.set<CURLOPT_ERRORBUFFER>(static_cast<void *>(m_errorBuffer.data())) &&
        easy.set<CURLOPT_SSL_VERIFYPEER>(1L) && easy.set<CURLOPT_SSL_VERIFYHOST>(2L);
    if (!set)
        return false;
    // Without a watch on close_notify, an answer whose end only it could
    // tell is refused at its head.
    m_tlsEnd->install(*m_api, easy);
    return setTrust(easy, *m_api->info, m_extraCaFile);
}

void HttpClient::shareCookiesWith(HttpClient &other)
{
    m_cookieSource = &other;
}

void HttpClient::get(const QUrl &url, qint64 maxBodyBytes, Callback done, Redirects redirects)
{
    cancel();
    m_done = std::move(done);
    m_maxBody = maxBodyBytes;
    m_redirects = 0;
    m_redirectRule = redirects;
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
    m_resolve->clear();
    m_sockets.newTransfer();
    const QByteArray warmEntry = m_sockets.warmEntryFor(url);
    bool set =
        (warmEntry.isEmpty() || m_resolve->append(warmEntry)) &&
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
bool HttpClient::keepBody(Hop &hop, const char *data, qsizetype size) const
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
    if (m_probe && easy == m_probe->handle()) {
        onProbeDone(curlCode);
        return;
    }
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
    if (m_sockets.tookWarm() && hop->headerBytes == 0 && isLostConnection(curlCode) && !m_retried) {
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
        if (m_redirectRule == Redirects::Report &&
            step.action != RedirectStep::Action::NotRedirect) {
            // Every check of the answer has passed; only the next hop is not taken.
            Result result;
            result.status = head.status();
            result.statusLine = head.statusLine();
            result.location = head.location();
            finish(std::move(result));
            return;
        }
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
    facts.message = engineMessage(m_errorBuffer.data(), m_api->easy_strerror(CURLcode(curlCode)));
    facts.timeLimitSeconds = std::chrono::ceil<std::chrono::seconds>(m_timeLimit).count();
    facts.maxHeaderBytes = MaxHeaderBytes;
    facts.systemVerifies = netplatform::SystemChecksCertificates;
    if (facts.systemVerifies && facts.overTls &&
        (curlCode == CURLE_PEER_FAILED_VERIFICATION || curlCode == CURLE_SSL_CONNECT_ERROR) &&
        probeChain(hop->url, facts))
        return;
    if (Failure failure = transferFailure(facts); failure.isFailure()) {
        fail(std::move(failure));
        return;
    }
    Result result;
    result.body = std::move(hop->body);
    result.contentType = head.contentType();
    result.status = head.status();
    result.statusLine = head.statusLine();
    finish(std::move(result));
}

// The refused transfer's failure waits for the probe's facts, within the
// request's time limit and a few seconds of its own: past them it is named
// without them.
bool HttpClient::probeChain(const QUrl &url, const TransferFacts &facts)
{
    constexpr std::chrono::milliseconds Least{500};
    constexpr std::chrono::milliseconds Most{10000};
    const std::chrono::milliseconds left{m_deadline.remainingTime()};
    if (left < Least)
        return false;
    m_sockets.newTransfer();
    m_probe = ChainProbe::make(*m_api, m_sockets, url, std::min(left - Least / 2, Most));
    QString error;
    if (!m_probe || !m_driver->add(m_probe->handle(), &error)) {
        m_probe.reset();
        return false;
    }
    m_probed = std::make_unique<TransferFacts>(facts);
    return true;
}

void HttpClient::onProbeDone(int curlCode)
{
    TransferFacts facts = std::move(*m_probed);
    facts.chain = m_probe->facts(curlCode, authorityBundle(*m_api->info, m_extraCaFile));
    dropProbe();
    fail(transferFailure(facts));
}

void HttpClient::dropProbe()
{
    if (m_probe)
        m_driver->remove(m_probe->handle());
    m_probe.reset();
    m_probed.reset();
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
            // After each transfer, as an answer may set fifty.
            m_cookieError =
                m_cookies->bound(*m_easy, m_hop->url.host(QUrl::FullyEncoded).toLatin1());
    }
    m_sockets.forgetClosed();
}

void HttpClient::closeConnections()
{
    dropProbe();
    m_sockets.dropWarm();
    detachTransfer();
    m_hop.reset();
    if (m_driver)
        m_driver->close();
    m_sockets.forgetClosed();
}

int HttpClient::openSockets() const
{
    return m_sockets.openSockets();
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
    m_sockets.dropWarm();
    if (warmUpAvailable() && isHttpAddress(url) && !isInvalidName(url))
        m_sockets.warmUp(url);
}

bool HttpClient::isWarm() const
{
    return m_sockets.isWarm();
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
    return m_easy ? m_cookies->lines(*m_easy) : QList<QByteArray>();
}
