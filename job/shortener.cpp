#include "shortener.h"

#include "answers.h"
#include "httpclient.h"
#include "linkcheck.h"
#include "png.h"
#include "statusline.h"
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
            failure.limit = longAddress.at(i).unicode();
            // Enough of what stands before it to find it by.
            constexpr qsizetype Before = 24;
            const qsizetype from = std::max<qsizetype>(0, i - Before);
            failure.detail = longAddress.mid(from, i - from);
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
    m_sent = longAddress;
    m_verified = false;
    m_heldPicture.reset();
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
    Q_EMIT waiting(Failure::Service::Shortener);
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
    if (m_verify) {
        verify(answer.link);
    } else {
        if (!emitLive([&] { Q_EMIT linkReady(answer.link); }))
            return;
        m_verified = true;
        if (m_steps == Steps::LinkOnly) {
            end();
            return;
        }
    }
    if (m_steps == Steps::LinkAndPicture)
        m_client->get(
            services::qrUrl(m_services.qr, answer.link), MaxPictureBody,
            [this](const HttpClient::Result &result) {
                onPictureOutcome({result.body, ofService(result.failure, Failure::Service::Qr)});
            });
    // While the link is checked, the check is what the command waits for.
    Q_EMIT waiting(m_verify ? Failure::Service::Verification : Failure::Service::Qr);
}

// The short link itself, asked once where it leads, as the browser the
// command poses as would ask it: its identity and cookies, redirects not
// followed, every limit of the other requests.
void Shortener::verify(const QString &link)
{
    if (!m_verifier) {
        m_verifier = new HttpClient(this);
        m_verifier->setExtraCaFile(m_services.extraCaFile);
        m_verifier->shareCookiesWith(*m_client);
    }
    m_verifier->setUserAgent(m_client->userAgent());
    m_verifier->setTimeLimit(m_timeLimit);
    const QUrl url = QUrl::fromEncoded(link.toUtf8());
    m_verifier->get(
        url, MaxShortLinkBody,
        [this, link](const HttpClient::Result &result) {
            if (!result.ok()) {
                onVerified(link, ofService(result.failure, Failure::Service::Verification));
                return;
            }
            LinkAnswer answer;
            answer.status = result.status;
            answer.statusLine = statusLineMessage(result.statusLine);
            answer.location = result.location;
            onVerified(link, checkLinkAnswer(m_sent, link, answer));
        },
        HttpClient::Redirects::Report);
}

void Shortener::onVerified(const QString &link, const Failure &failure)
{
    if (failure.isFailure()) {
        // The picture of a link that is not given is not given either.
        m_client->cancel();
        fail(failure);
        return;
    }
    m_verified = true;
    if (!emitLive([&] { Q_EMIT linkReady(link); }))
        return;
    if (m_steps == Steps::LinkOnly) {
        end();
        return;
    }
    if (m_heldPicture)
        onPictureOutcome(*std::exchange(m_heldPicture, std::nullopt));
    else
        Q_EMIT waiting(Failure::Service::Qr);
}

void Shortener::onPictureOutcome(const PictureOutcome &outcome)
{
    if (!m_verified) {
        m_heldPicture = outcome;
        return;
    }
    if (outcome.failure.isFailure())
        fail(outcome.failure);
    else
        onPicture(outcome.png);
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
    if (m_verifier)
        m_verifier->disconnectFromHost();
    m_running = false;
    Q_EMIT finished();
}

void Shortener::cancel()
{
    ++m_command;
    m_client->cancel();
    m_client->disconnectFromHost();
    if (m_verifier) {
        m_verifier->cancel();
        m_verifier->disconnectFromHost();
    }
    m_running = false;
}

void Shortener::prepare()
{
    m_client->prepareTls();
}

void Shortener::setTimeLimit(std::chrono::milliseconds limit)
{
    m_timeLimit = limit;
    m_client->setTimeLimit(limit);
}

int Shortener::openConnections() const
{
    return m_client->openSockets() + (m_verifier ? m_verifier->openSockets() : 0);
}

bool Shortener::connectsQrHostEarly()
{
    return HttpClient::warmUpAvailable();
}
