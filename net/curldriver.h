#pragma once

#include "curlapi.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

class QSocketNotifier;

// libcurl's multi handle driven by this thread's event loop, in the shape of
// curl's own multi-uv.c: libcurl's socket and timer callbacks only arm
// socket notifiers and one timer; the loop calls curl_multi_socket_action
// when they fire and then reads what transfers have ended. No libcurl call
// is made from inside a libcurl callback.
class CurlDriver final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CurlDriver)

public:
    // A transfer ended, with libcurl's result.
    using Ended = std::function<void(CURL *easy, CURLcode result)>;
    // The multi handle itself failed; its transfers are lost.
    using Broken = std::function<void(const QString &reason)>;

    CurlDriver(const CurlApi &api, Ended ended, Broken broken, QObject *parent = nullptr);
    ~CurlDriver() override;

    // Runs a transfer; opens the multi handle first if need be. False, with
    // libcurl's reason, when it could not.
    bool add(CURL *easy, QString *error);
    void remove(CURL *easy);
    // Closes the multi handle and with it every connection it keeps; the
    // next add() opens a new one.
    void close();

private:
    bool open(QString *error);
    template <CURLMoption Option, typename Value> bool setOption(Value value, QString *error);
    static int onSocket(CURL *, curl_socket_t socket, int what, void *driver, void *);
    static int onTimer(CURLM *, long timeoutMs, void *driver);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int flags);
    void readEnded();
    void sweep();

    const CurlApi &m_api;
    CURLM *m_multi = nullptr;
    QHash<curl_socket_t, std::array<QSocketNotifier *, 2>> m_notifiers;
    QTimer m_timer;
    // Where notifiers may miss an event: asks the sockets while any is
    // watched (started by watch(), stopped when the last one goes).
    QTimer m_sweep;
    Ended m_ended;
    Broken m_broken;
};
