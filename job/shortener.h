#pragma once

#include "failure.h"
#include "services.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class HttpClient;

// The shorten command with no window: a fresh browser identity, the
// shortening request, the answer check, the QR request, the picture check
// and decode, and every connection closed at the end, whatever happened. It
// reports by signals and never touches a widget, the clipboard or a box. One
// command at a time.
class Shortener final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Shortener)

public:
    using Services = ServiceConfiguration;

    enum class Steps { LinkOnly, LinkAndPicture };

    // Largest answers taken from the two services.
    static constexpr qint64 MaxShortLinkBody = 64 * 1024;
    static constexpr qint64 MaxPictureBody = 8 * 1024 * 1024;
    // Longest address sent, as it stands percent-encoded in the request.
    static constexpr qint64 MaxEncodedAddress = 64 * 1024;

    explicit Shortener(const Services &services, QObject *parent = nullptr);
    ~Shortener() override;

    // Where an address comes from. What the user types into the window's
    // field is sent as typed; what comes from outside (an argument, dropped
    // text, a line of standard input) may be a file manager's path and is
    // sent only when it is a web address.
    enum class AddressSource { Typed, Given };

    // The address in what the user gave: what nobody sees around it is no
    // part of it: white space of any script (spaces, tabs, line breaks
    // pasted from a chat or a document, no-break and ideographic spaces) and
    // Unicode's default-ignorable characters (zero-width spaces, a byte
    // order mark, a soft hyphen).
    static QString addressOf(const QString &text);
    // The failure for text no command would send, the address being
    // addressOf(text): AddressEmpty; AddressControl or AddressInvisible for
    // a control, a line or paragraph separator or a default-ignorable inside
    // (bidirectional controls among them); from outside, AddressLocal for a
    // path or anything that exists here as a file or folder and for file:,
    // AddressOtherScheme for a scheme but http and https; AddressNoScheme
    // for an address without one ("example.com/a"), whose scheme the service
    // would choose; AddressTooLong.
    static Failure checkAddress(const QString &text, AddressSource source = AddressSource::Typed);

    // Whether each short link is asked, before it counts, where it leads:
    // one more GET, to the link itself, redirects not followed. Off unless
    // set; takes effect from the next command.
    void setVerifying(bool verify) { m_verify = verify; }
    bool isVerifying() const { return m_verify; }

    // Starts a command for the address in text, from source; its outcome
    // comes as linkReady, then pictureReady (with Steps::LinkAndPicture), or
    // failed, and always finished. An empty
    // answer from the service is the failure EmptyAnswer. When verifying,
    // the check and the QR request run side by side, and linkReady (then the
    // picture or its failure) comes only once the link is verified; a failed
    // check is the one failure reported. A command already running is left
    // alone and this one is refused.
    bool start(const QString &text, Steps steps = Steps::LinkAndPicture,
               AddressSource source = AddressSource::Typed);
    // Abandons the running command without a further report, also from a
    // slot of one of its signals.
    void cancel();
    bool isRunning() const { return m_running; }

    // Loads the TLS library ahead of the first command; sends nothing.
    void prepare();
    // The whole of each request, redirects included; DefaultTimeLimit until set.
    static const std::chrono::milliseconds DefaultTimeLimit;
    void setTimeLimit(std::chrono::milliseconds limit);

    // What tests hold a command to, with no way into the HTTP engine: the
    // sockets still open (a connection opened ahead included), and whether
    // the QR host is connected while the link is made (not on Windows with
    // a libcurl before 8.0).
    int openConnections() const;
    static bool connectsQrHostEarly();

Q_SIGNALS:
    void linkReady(const QString &link);
    // The decoded picture, and the PNG exactly as the service sent it.
    void pictureReady(const QImage &picture, const QByteArray &png);
    void failed(const Failure &failure);
    void finished();
    // The command has begun to wait for a service's answer: the shortener's
    // first, then the short link's own (when verifying), then the QR
    // service's, unless its answer is already in.
    void waiting(Failure::Service service);

private:
    void onShortLink(const QByteArray &body, const QByteArray &contentType);
    void onPicture(const QByteArray &png);
    // The QR request's outcome: its PNG, or the failure as reported.
    struct PictureOutcome
    {
        QByteArray png;
        Failure failure;
    };
    void onPictureOutcome(const PictureOutcome &outcome);
    void verify(const QString &link);
    void onVerified(const QString &link, const Failure &failure);
    void fail(const Failure &failure);
    void end();
    // Emits; false when a listener ended the command (or the job) meanwhile.
    bool emitLive(const std::function<void()> &emitSignal);

    HttpClient *m_client;
    HttpClient *m_verifier = nullptr; // made for the first check, with the same cookies
    Services m_services;
    bool m_verify = false;
    std::chrono::milliseconds m_timeLimit = DefaultTimeLimit;
    QString m_sent; // the running command's address, as sent
    // While a check runs: the QR request's outcome, held until it is known.
    bool m_verified = false;
    std::optional<PictureOutcome> m_heldPicture;
    Steps m_steps = Steps::LinkAndPicture;
    bool m_running = false;
    quint64 m_command = 0; // tells a stale queued report from a live one
};
