#include "httpclient.h"

#include "answers.h"

#include <QNetworkReply>
#include <QNetworkRequest>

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

QString tooLarge(qint64 limit)
{
    return limit >= 1024 * 1024
               ? QStringLiteral("Ответ сервера больше %1 МиБ").arg(limit / (1024 * 1024))
               : QStringLiteral("Ответ сервера больше %1 КиБ").arg(limit / 1024);
}

} // namespace

HttpClient::HttpClient(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &HttpClient::onDeadline);
}

HttpClient::~HttpClient()
{
    m_done = nullptr;
    dropReply();
}

void HttpClient::setExtraCaFile(const QString &path)
{
    m_extraCaFile = path;
    m_ssl.reset();
}

void HttpClient::prepareTls()
{
    if (m_ssl)
        return;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The file overload keeps Qt's on-demand lookup of the system's
    // authorities; a list would replace them and make every connection
    // parse all of them.
    if (!m_extraCaFile.isEmpty())
        ssl.addCaCertificates(m_extraCaFile);
    m_ssl = ssl;
}

void HttpClient::get(const QUrl &url, qint64 maxBodyBytes, Callback done)
{
    cancel();
    m_done = std::move(done);
    m_maxBody = maxBodyBytes;
    m_redirects = 0;
    m_deadline.start(m_timeLimit);
    if (!url.isValid() || !isHttpScheme(url.scheme()) || url.host().isEmpty()) {
        // Report from the event loop, as every other outcome is.
        QTimer::singleShot(0, this, [this, generation = m_generation] {
            if (generation == m_generation)
                fail(QStringLiteral("Неверный адрес сервиса"));
        });
        return;
    }
    send(url);
}

void HttpClient::send(const QUrl &url)
{
    m_url = url;
    m_body.clear();
    m_received = 0;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Accept", Accept);
    request.setRawHeader("User-Agent", m_userAgent);
    // Plain bodies only: the size limit then counts what is held in memory.
    request.setRawHeader("Accept-Encoding", "identity");
    if (url.scheme() == QLatin1String("https")) {
        prepareTls();
        request.setSslConfiguration(*m_ssl);
    }

    m_reply = m_manager.get(request);
    // Unbounded by default: a fast server could fill memory before we see a
    // byte. With a cap, Qt stops reading and TCP holds the server back.
    m_reply->setReadBufferSize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpClient::onMetaDataChanged);
    connect(m_reply, &QIODevice::readyRead, this, &HttpClient::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &HttpClient::onFinished);
}

void HttpClient::onMetaDataChanged()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (isSuccess(status) && length.isValid() && length.toLongLong() > m_maxBody)
        fail(tooLarge(m_maxBody));
}

void HttpClient::onReadyRead()
{
    // Bodies of redirects and error pages are read and dropped, so the
    // connection stays usable; they count against the same limit.
    if (m_received + m_reply->bytesAvailable() > m_maxBody) {
        fail(tooLarge(m_maxBody));
        return;
    }
    const QByteArray chunk = m_reply->readAll();
    m_received += chunk.size();
    if (isSuccess(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
        m_body += chunk;
}

void HttpClient::onFinished()
{
    QNetworkReply *reply = m_reply;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    const bool success = statusAttribute.isValid() && isSuccess(status);
    // A failure on the wire (closed mid-body, TLS) outranks a status that
    // had already arrived, unless that status was an error of its own.
    if (reply->error() != QNetworkReply::NoError && (!statusAttribute.isValid() || success)) {
        fail(reply->errorString());
        return;
    }
    if (!statusAttribute.isValid()) {
        fail(QStringLiteral("Сервер не прислал ответ HTTP"));
        return;
    }

    if (success) {
        onReadyRead();
        if (!m_reply)
            return;
        Result result;
        result.body = std::move(m_body);
        result.contentType = reply->rawHeader("Content-Type");
        dropReply();
        finish(std::move(result));
        return;
    }

    const QByteArray location = reply->rawHeader("Location");
    if (status >= 300 && status < 400 && status != 304 && !location.isEmpty()) {
        ++m_redirects;
        if (m_redirects >= MaxRedirects) {
            // The end of an over-long chain counts as an empty answer.
            dropReply();
            finish({});
            return;
        }
        const QUrl target = m_url.resolved(QUrl::fromEncoded(location.trimmed()));
        if (!target.isValid() || !isHttpScheme(target.scheme()) || target.host().isEmpty()) {
            fail(QStringLiteral("Сервер перенаправил запрос на недопустимый адрес"));
            return;
        }
        if (m_url.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http")) {
            // Without TLS anyone on the path could answer in the service's name.
            fail(QStringLiteral("Сервер перенаправил защищённый запрос на незащищённый адрес "
                                "(HTTP), перенаправление отклонено"));
            return;
        }
        dropReply();
        send(target);
        return;
    }

    fail(statusLineMessage(
        status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()));
}

void HttpClient::onDeadline()
{
    if (!m_reply && !m_done)
        return;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(m_timeLimit).count();
    fail(QStringLiteral("Сервер не ответил за %1 с").arg(seconds));
}

void HttpClient::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    // abort() emits finished at once; nothing of ours must hear it. A reply
    // that already holds an error (an error status) is closed by deleting it.
    reply->disconnect(this);
    if (reply->error() == QNetworkReply::NoError)
        reply->abort();
    reply->deleteLater();
}

void HttpClient::fail(const QString &message)
{
    dropReply();
    Result result;
    result.error = message;
    finish(std::move(result));
}

void HttpClient::finish(Result result)
{
    m_deadline.stop();
    m_body.clear();
    m_body.squeeze();
    Callback done = std::exchange(m_done, nullptr);
    if (done)
        done(result);
}

void HttpClient::disconnectFromHost()
{
    m_manager.clearConnectionCache();
}

void HttpClient::cancel()
{
    ++m_generation;
    m_deadline.stop();
    m_done = nullptr;
    dropReply();
    m_body.clear();
}
