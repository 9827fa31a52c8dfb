#pragma once

#include "certgen.h"
#include "failure.h"
#include "httprequest.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSsl>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;
class QThread;

// For rows about TLS itself, which have nothing to show without it.
#define SKIP_UNLESS_TLS_IS_SERVED()                                                                \
    do {                                                                                           \
        if (!TestServer::canServeTls())                                                            \
            QSKIP("no TLS server under Wine: Qt's Schannel backend needs CertFindChainInStore, "   \
                  "a stub there");                                                                 \
    } while (false)

// One request as it arrived on the wire, read as the stand-in reads it.
using TestRequest = HttpRequest;

// The name test servers are reached by, and another name for the same
// servers that a client takes for another host. On Windows it is localhost:
// Schannel, checking a server against an authority file, matches host names
// only, never an IP address.
QString loopbackName();
QString otherLoopbackName();

// A small HTTP/1.1 server on 127.0.0.1 with a port the system picks, over TLS
// when given an identity. Each request goes to the handler, which answers on
// the socket however the test needs: at once, later, in pieces, or never.
// It may be moved to a thread of its own (see ServerThread).
class TestServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestServer)

public:
    using Handler = std::function<void(const TestRequest &, QTcpSocket *)>;

    explicit TestServer(Handler handler, std::optional<certgen::Identity> tls = std::nullopt,
                        QObject *parent = nullptr);
    ~TestServer() override;

    // Whether servers here can speak TLS: not under Wine, where Qt's
    // Schannel backend cannot take up its certificate (Wine's
    // CertFindChainInStore is a stub). There a server given an identity
    // stops the test.
    static bool canServeTls();
    static bool underWine();
    // The tests' server identity where servers can speak TLS; none (plain
    // HTTP) where they cannot, for rows that are not about TLS.
    static std::optional<certgen::Identity> tlsWherePossible();

    quint16 port() const;
    QUrl baseUrl() const;
    // Safe to call from another thread than the server's.
    QList<TestRequest> requests() const;
    int connectionCount() const;
    // Connections accepted, TLS handshake done or not: a client may connect
    // ahead and speak later.
    int acceptedCount() const;
    int requestCount() const;
    // Long runs count requests without keeping them, so the server's own
    // bookkeeping does not show up as the client's memory.
    void setKeepRequests(bool keep) { m_keepRequests = keep; }
    // Safe to call from another thread than the server's.
    void setHandler(Handler handler);
    // The one TLS version the server speaks from the next connection on.
    void setTlsVersion(QSsl::SslProtocol version);

    static void respond(QTcpSocket *socket, int status, const QByteArray &reason,
                        const QByteArray &body,
                        const QList<std::pair<QByteArray, QByteArray>> &headers = {});

private:
    void onConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer *m_server;   // a child, so moveToThread takes it along
    mutable QMutex m_mutex; // guards what the test thread reads
    bool m_tls = false;
    Handler m_handler;
    QList<TestRequest> m_requests;
    QHash<QTcpSocket *, HttpRequestReader> m_pending;
    int m_connections = 0;
    int m_accepted = 0;
    int m_requestCount = 0;
    bool m_keepRequests = true;
};

// Runs a server in a thread of its own, as a real server runs beside the
// client rather than taking turns with it on one event loop.
class ServerThread final
{
public:
    explicit ServerThread(TestServer *server);
    ~ServerThread();
    TestServer *server() const { return m_server; }

private:
    QThread *m_thread;
    TestServer *m_server;
};

// A valid PNG of the given size, for answers that must decode.
QByteArray makePng(QSize size, QColor color = QColor(20, 20, 20));

// One PNG chunk: length, type, data and its CRC.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data);

// The same PNG with its header claiming another size (the CRC made to match),
// as a decompression bomb would.
QByteArray withDeclaredSize(QByteArray png, quint32 width, quint32 height);

// A zlib stream of the pieces piece(0) … piece(count - 1), each made when
// needed, so data that inflates to hundreds of megabytes costs little to make.
QByteArray zlibStream(int count, const std::function<QByteArray(int)> &piece);

// A PNG from its parts: header fields (no interlace), the chunks that go
// between header and data, and each row's raw bytes (filter type first).
QByteArray rawPng(QSize size, int depth, int colourType, const QByteArray &chunks,
                  const std::function<QByteArray(int)> &row);

// The PNG with the given chunks put right after its header.
QByteArray withChunksAfterHeader(const QByteArray &png, const QByteArray &chunks);

// The PNG with `count` zTXt chunks, each inflating to `inflatedSize` bytes of
// text (libpng's limit for one chunk is 8 MB): a valid picture whose text
// alone asks the reader for gigabytes.
QByteArray makeTextBombPng(const QByteArray &png, int count = 200, int inflatedSize = 7900000);

// makePng's pattern at 16 bits a channel with alpha: small on the wire,
// 8 bytes a pixel once decoded. Made row by row, never whole in memory.
QByteArray makePng16(QSize size, QColor color = QColor(20, 20, 20));

// The authority tests trust and a leaf it signed for 127.0.0.1 and localhost.
struct TestPki
{
    certgen::Identity authority;
    certgen::Identity server;
    static const TestPki &instance();
    // The authority as a PEM file the program can be pointed at.
    QString authorityFile() const;

    // Server identities a client must refuse, for 127.0.0.1 and localhost.
    enum class Bad { SelfSigned, Expired, WrongHost, UntrustedAuthority };
    certgen::Identity badServer(Bad kind) const;
    // Rows of a QTest table with a column "bad" of type TestPki::Bad and
    // "kind", the Failure::Kind the client must report for it.
    static void addBadServerRows();
};

Q_DECLARE_METATYPE(TestPki::Bad)
