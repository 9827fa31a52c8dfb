#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslConfiguration>
#include <QTcpServer>

// A loopback stand-in for the link-shortening and QR services, for tests and
// demos. HTTP/1.1 with keep-alive, optionally over TLS.
class StandIn : public QTcpServer
{
public:
    struct Options
    {
        bool tls = true;
        QSslConfiguration ssl;
        int failShorten = 0; // answer this status to every shortening request
        int failQr = 0;      // likewise for QR requests
        // The host the short links name ("clck.ru": https://clck.ru/code)
        // instead of the stand-in's own address; their codes still work here.
        QByteArray linkHost;
        // How a GET of a short link is answered: a 301 to its long address,
        // a 301 to another one, or a page, so tests can show a check fail.
        enum class LinkAnswer { Redirect, Elsewhere, Page };
        LinkAnswer linkAnswer = LinkAnswer::Redirect;
    };

    // Where --short-link-answer elsewhere sends every short link.
    static constexpr const char *ElsewhereAddress = "https://elsewhere.invalid/not-yours";

    struct Response
    {
        int status = 200;
        QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8");
        QByteArray body;
        QByteArray location;
    };

    explicit StandIn(Options options, QObject *parent = nullptr);

    // "https://127.0.0.1:PORT" (or http) once listening.
    QByteArray baseUrl() const;

    // Routes one request; `target` is the raw request-target.
    Response route(const QByteArray &target);

    static QByteArray reasonPhrase(int status);
    static Response plain(int status, const QByteArray &text);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Response shorten(const QByteArray &query);
    Response qr(const QByteArray &query);
    Response follow(const QByteArray &code) const;

    Options m_options;
    QHash<QByteArray, QByteArray> m_codeByAddress;
    QHash<QByteArray, QByteArray> m_addressByCode;
    quint64 m_issued = 0;
};

// Writes `line` plus a newline to stdout and flushes, so a reader sees each line at once.
void emitLine(const QByteArray &line);

// Escapes control characters as \xNN so a value cannot break a log line.
QByteArray escapeControls(const QByteArray &value);

// A PNG of a QR code (level M, 4-module quiet zone) for `text`; empty if it does not fit.
QByteArray qrPng(const QByteArray &text);
