#pragma once

#include "failure.h"
#include "platform.h"
#include "socketsupply.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

struct CurlApi;
struct TransferFacts;
class ChainProbe;
class CurlDriver;
class CurlEasy;
class CurlCookies;
class CurlSlist;
class TlsEndWatch;

// The program's one HTTP client, on libcurl's multi interface driven by this
// thread's event loop (CurlDriver): no thread of its own and no nested event
// loop. get() returns at once and the callback runs from the event loop when
// the request has ended. This class wires libcurl to the rules, which are
// ours rather than libcurl's and live apart as pure units: redirects
// (redirects.h), the answer's head and framing (answerhead.h,
// answerframing.h, chunkdecoder.h), the names of failures
// (transferfailure.h) and the cookies kept (cookiebounds.h). One request at
// a time.
class HttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpClient)

public:
    struct Result
    {
        QByteArray body;
        QByteArray contentType;
        Failure failure;       // none on success
        int status = 0;        // of the final answer
        QByteArray statusLine; // as received
        QByteArray location;   // of a redirect reported, not followed
        bool ok() const { return !failure.isFailure(); }
    };
    using Callback = std::function<void(const Result &)>;

    // Whether a redirect is followed, or is itself the result (its
    // Location as sent, its body dropped).
    enum class Redirects { Follow, Report };

    static constexpr std::chrono::milliseconds DefaultTimeLimit{120000};
    // Status line and header fields of one answer, interim answers included.
    static constexpr qint64 MaxHeaderBytes = 256 * 1024;
    // Of a redirect's or an error page's body, read and dropped so the
    // connection stays usable; past this the connection is closed instead.
    static constexpr qint64 MaxDiscardedBody = 64 * 1024;
    // Longest request address. libcurl 7.88 stops sending a request over TLS
    // after 128 KiB and waits for the answer; this keeps the whole request,
    // cookies included, below that.
    static constexpr qint64 MaxUrlBytes = 96 * 1024;
    static const QByteArray Accept;

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    void setUserAgent(const QByteArray &userAgent) { m_userAgent = userAgent; }
    QByteArray userAgent() const { return m_userAgent; }

    // The whole request, redirects included, must end within this time.
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

    // A PEM file of authorities trusted besides the system's.
    void setExtraCaFile(const QString &path) { m_extraCaFile = path; }

    // Loads and initialises libcurl and its TLS library ahead of the first
    // request. Sends nothing.
    void prepareTls();

    // Starts a GET. A body larger than maxBodyBytes ends the request with an
    // error as soon as the size is known or passed. A request still running
    // is abandoned without its callback.
    void get(const QUrl &url, qint64 maxBodyBytes, Callback done,
             Redirects redirects = Redirects::Follow);

    // Takes other's cookies as its own, both ways, before its first request:
    // two clients of one command run side by side as one browser would.
    void shareCookiesWith(HttpClient &other);

    // Resolves url's host and opens a TCP connection to it ahead of a request
    // there, so that the request starts on a connected socket rather than
    // paying the name lookup and the TCP handshake then. Sends nothing. A
    // warm-up that failed, or has not finished when the request is ready, is
    // closed quietly and the request connects as usual.
    void warmUp(const QUrl &url);
    // Whether warmUp() does anything here: not on Windows with a libcurl
    // before 8.0, which cannot take a connected socket there
    // (netplatform::SecondConnectFails).
    static bool warmUpAvailable();
    bool isWarm() const; // a warm connection is ready, not yet taken

    // Closes every connection, a warm one too; the next request connects
    // afresh.
    void disconnectFromHost();

    // Abandons the running request and closes its connection; its callback
    // never runs.
    void cancel();

    bool isBusy() const { return bool(m_done); }

    // Cookies live in libcurl's engine for the life of the client, bounded
    // as cookiebounds.h says. The cookies held, one line each in libcurl's
    // Netscape format.
    QList<QByteArray> cookies() const;
    // Sockets held open, connected or not: libcurl's and a warm one.
    int openSockets() const;

private:
    struct Hop; // the state of one transfer

    bool ensureHandles();
    bool configure(CurlEasy &easy);
    void send(const QUrl &url);
    void onTransferEnded(void *easy, int curlCode);
    void onTransferDone(int curlCode);
    bool probeChain(const QUrl &url, const TransferFacts &facts);
    void onProbeDone(int curlCode);
    void dropProbe();
    void onDeadline();
    void detachTransfer();
    void closeConnections();
    void fail(Failure failure);
    void finish(Result result);

    friend struct CurlGlue; // libcurl's callbacks, in the .cpp
    size_t onHeaderLine(const char *data, size_t size);
    size_t onBodyData(const char *data, size_t size);
    bool keepBody(Hop &hop, const char *data, qsizetype size) const;

    const CurlApi *m_api = nullptr; // loaded on first need
    // Ahead of the handles, so that no connection outlives them.
    std::unique_ptr<TlsEndWatch> m_tlsEnd;
    SocketSupply m_sockets; // fresh ones and the warm one
    std::array<char, 256> m_errorBuffer{};
    std::unique_ptr<CurlSlist> m_headers;
    std::unique_ptr<CurlSlist> m_resolve;
    std::shared_ptr<CurlCookies> m_cookies; // maybe shared with another client
    HttpClient *m_cookieSource = nullptr;
    std::unique_ptr<CurlEasy> m_easy;
    std::unique_ptr<CurlDriver> m_driver;
    // Where the system checks certificates: the second handshake that tells
    // why it refused one, and the refused transfer's facts meanwhile.
    std::unique_ptr<ChainProbe> m_probe;
    std::unique_ptr<TransferFacts> m_probed;
    bool m_attached = false;
    QString m_cookieError;  // from bounding the cookies after the last transfer
    bool m_retried = false; // the request was sent again after a dead warm socket

    QString m_extraCaFile;
    QByteArray m_userAgent;
    std::chrono::milliseconds m_timeLimit = DefaultTimeLimit;
    QTimer m_deadline;

    std::unique_ptr<Hop> m_hop;
    qint64 m_maxBody = 0;
    int m_redirects = 0;
    Redirects m_redirectRule = Redirects::Follow;
    quint64 m_generation = 0; // tells a stale queued report from a live one
    Callback m_done;
};
