#include "shortener.h"

#include "answers.h"
#include "httpclient.h"
#include "png.h"
#include "useragent.h"

#include <QPointer>
#include <QTimer>

const std::chrono::milliseconds Shortener::DefaultTimeLimit = HttpClient::DefaultTimeLimit;

Shortener::Shortener(const Services &services, QObject *parent)
    : QObject(parent)
    , m_client(new HttpClient(this))
    , m_services(services)
{
    m_client->setExtraCaFile(services.extraCaFile);
}

Shortener::~Shortener() = default;

namespace {

// Whose request failed: the words then name the service, and a failure of
// the picture says the link is there all the same.
Failure ofService(Failure failure, Failure::Service service)
{
    failure.service = service;
    return failure;
}

} // namespace

QString Shortener::addressOf(const QString &text)
{
    return text.trimmed();
}

Failure Shortener::checkAddress(const QString &text)
{
    const QString longAddress = addressOf(text);
    if (longAddress.isEmpty())
        return Failure::Kind::AddressEmpty;
    // A line break or a control inside is no part of an address anyone
    // means; sent, it would shorten something the user cannot see.
    for (qsizetype i = 0; i < longAddress.size(); ++i) {
        if (longAddress.at(i).category() == QChar::Other_Control) {
            Failure failure(Failure::Kind::AddressControl);
            failure.count = i + 1;
            return failure;
        }
    }
    const qint64 encoded = QUrl::toPercentEncoding(longAddress).size();
    if (encoded > MaxEncodedAddress) {
        Failure failure(Failure::Kind::AddressTooLong, {}, MaxEncodedAddress);
        failure.count = encoded;
        return failure;
    }
    return {};
}

bool Shortener::start(const QString &text, Steps steps)
{
    const QString longAddress = addressOf(text);
    if (m_running)
        return false;
    m_running = true;
    m_steps = steps;
    const quint64 command = ++m_command;
    if (const Failure refused = checkAddress(longAddress); refused.isFailure()) {
        // Reported from the event loop, as every other outcome is.
        QTimer::singleShot(0, this, [this, refused, command] {
            if (m_running && command == m_command)
                fail(refused);
        });
        return true;
    }
    // A new identity for every command; both of its requests carry it.
    m_client->setUserAgent(RandomUserAgent().toUtf8());
    m_client->get(services::shortenUrl(m_services.shortener, longAddress), MaxShortLinkBody,
                  [this](const HttpClient::Result &result) {
                      if (!result.ok())
                          fail(ofService(result.failure, Failure::Service::Shortener));
                      else
                          onShortLink(result.body, result.contentType);
                  });
    // The QR service is another host: its name lookup and TCP handshake go
    // on while the shortening runs, off the path to the picture. Nothing is
    // sent to it before the short link exists.
    const QUrl &qr = m_services.qr;
    const QUrl &shortener = m_services.shortener;
    if (steps == Steps::LinkAndPicture &&
        (qr.host() != shortener.host() || qr.port() != shortener.port() ||
         qr.scheme() != shortener.scheme()))
        m_client->warmUp(qr);
    return true;
}

void Shortener::onShortLink(const QByteArray &body, const QByteArray &contentType)
{
    const ShortLinkAnswer answer = readShortLink(body, contentType);
    if (answer.failure.isFailure()) {
        fail(answer.failure);
        return;
    }
    // No link: nothing to draw. The window ends quietly; a script must hear it.
    if (answer.link.isEmpty()) {
        fail(Failure::Kind::EmptyAnswer);
        return;
    }
    if (!emitLive([&] { Q_EMIT linkReady(answer.link); }))
        return;
    if (m_steps == Steps::LinkOnly) {
        end();
        return;
    }
    m_client->get(services::qrUrl(m_services.qr, answer.link), MaxPictureBody,
                  [this](const HttpClient::Result &result) {
                      if (!result.ok())
                          fail(ofService(result.failure, Failure::Service::Qr));
                      else
                          onPicture(result.body);
                  });
}

void Shortener::onPicture(const QByteArray &png)
{
    const DecodedPicture decoded = decodePng(png);
    if (decoded.failure.isFailure()) {
        fail(ofService(decoded.failure, Failure::Service::Qr));
        return;
    }
    if (!emitLive([&] { Q_EMIT pictureReady(decoded.image, png); }))
        return;
    end();
}

// Both run between requests, when the client is idle.
void Shortener::fail(const Failure &failure)
{
    if (!emitLive([&] { Q_EMIT failed(failure); }))
        return;
    end();
}

// A listener may cancel the command, or delete the job, from its slot; what
// the command would have done next is then not done.
bool Shortener::emitLive(const std::function<void()> &emitSignal)
{
    const QPointer<Shortener> alive(this);
    const quint64 command = m_command;
    emitSignal();
    return alive && m_running && command == m_command;
}

void Shortener::end()
{
    // Every connection goes, a warm one too, whatever happened.
    m_client->disconnectFromHost();
    m_running = false;
    Q_EMIT finished();
}

void Shortener::cancel()
{
    ++m_command;
    m_client->cancel();
    m_client->disconnectFromHost();
    m_running = false;
}

void Shortener::prepare()
{
    m_client->prepareTls();
}

void Shortener::setTimeLimit(std::chrono::milliseconds limit)
{
    m_client->setTimeLimit(limit);
}

int Shortener::openConnections() const
{
    return m_client->openSockets();
}

bool Shortener::connectsQrHostEarly()
{
    return HttpClient::warmUpAvailable();
}
