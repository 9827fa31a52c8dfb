#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;

// The program's one HTTP client. Asynchronous: get() returns at once and the
// callback runs on this thread when the request has ended. Redirects are
// followed here rather than by Qt, so the limit of 15 and the status rules
// are exactly ours. One request at a time.
class HttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpClient)

public:
    struct Result
    {
        QByteArray body;
        QByteArray contentType;
        QString error; // empty on success
        bool ok() const { return error.isEmpty(); }
    };
    using Callback = std::function<void(const Result &)>;

    static constexpr std::chrono::milliseconds DefaultTimeLimit{120000};
    static constexpr int MaxRedirects = 15;
    static constexpr qint64 ReadBufferSize = 256 * 1024;
    static const QByteArray Accept;

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    void setUserAgent(const QByteArray &userAgent) { m_userAgent = userAgent; }
    QByteArray userAgent() const { return m_userAgent; }

    // The whole request, redirects included, must end within this time.
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

    // A PEM file of authorities trusted besides the system's.
    void setExtraCaFile(const QString &path);

    // Loads the TLS libraries and settles the TLS settings ahead of the
    // first request. Sends nothing.
    void prepareTls();

    // Starts a GET. A body larger than maxBodyBytes ends the request with an
    // error as soon as the size is known or passed. A request still running
    // is abandoned without its callback.
    void get(const QUrl &url, qint64 maxBodyBytes, Callback done);

    // Closes idle connections; the next request connects afresh.
    void disconnectFromHost();

    // Abandons the running request; its callback never runs.
    void cancel();

    bool isBusy() const { return m_reply != nullptr; }
    QNetworkAccessManager *manager() { return &m_manager; }

private:
    void send(const QUrl &url);
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onDeadline();
    void dropReply();
    void finish(Result result);
    void fail(const QString &message);

    QNetworkAccessManager m_manager;
    // Made on first use: building it loads the TLS libraries.
    std::optional<QSslConfiguration> m_ssl;
    QString m_extraCaFile;
    QByteArray m_userAgent;
    std::chrono::milliseconds m_timeLimit = DefaultTimeLimit;
    QTimer m_deadline;

    QNetworkReply *m_reply = nullptr;
    QUrl m_url;
    QByteArray m_body;
    qint64 m_maxBody = 0;
    int m_redirects = 0;
    qint64 m_received = 0;    // bytes of this hop's body, kept or not
    quint64 m_generation = 0; // tells a stale queued report from a live one
    Callback m_done;
};
