/*
 * Runs libcurl's multi interface from the Qt event loop. open() creates the multi handle and
 * registers onSocket and onTimer, which only arm QSocketNotifiers and the single-shot timer. When
 * a notifier, the timer or the sweep fires, act() calls curl_multi_socket_action, and readEnded()
 * passes each finished transfer to the Ended callback. close() tears everything down, and the next
 * add() reopens. The sweep polls sockets directly on platforms where notifiers may miss events.
 */
#include "curldriver.h"
#include "curlhandles.h"
#include "platform.h"

#include <QSocketNotifier>

#include <algorithm>
#include <climits>
#include <type_traits>
#include <utility>

namespace {

// Off at once, so a closed socket is never polled; deleted later, as it may
// be the one whose signal is being handled.
void retire(QSocketNotifier *&notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

QString multiError(const CurlApi &api, const char *call, CURLMcode code)
{
    return QString::fromLatin1(call) + QStringLiteral(": ") +
           QString::fromUtf8(api.multi_strerror(code));
}

} // namespace

CurlDriver::CurlDriver(const CurlApi &api, Ended ended, Broken broken, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_ended(std::move(ended))
    , m_broken(std::move(broken))
{
    m_timer.setSingleShot(true);
    // CURL_SOCKET_TIMEOUT tells libcurl to run its timeouts rather than act on a socket.
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    // Fires every 50 ms while sockets are watched, but watch() only starts it where the platform
    // says notifiers may miss events.
    m_sweep.setInterval(50);
    connect(&m_sweep, &QTimer::timeout, this, &CurlDriver::sweep);
}

CurlDriver::~CurlDriver()
{
    close();
}

bool CurlDriver::open(QString *error)
{
    // Already open: a later add reuses the handle and the connections it keeps.
    if (m_multi)
        return true;
    m_multi = m_api.multi_init();
    if (!m_multi) {
        *error = QStringLiteral("curl_multi_init failed");
        return false;
    }
    const bool set = setOption<CURLMOPT_SOCKETFUNCTION>(&CurlDriver::onSocket, error) &&
                     setOption<CURLMOPT_SOCKETDATA>(static_cast<void *>(this), error) &&
                     setOption<CURLMOPT_TIMERFUNCTION>(&CurlDriver::onTimer, error) &&
                     setOption<CURLMOPT_TIMERDATA>(static_cast<void *>(this), error);
    if (!set) {
        // Cleans up the half-configured handle so the next call starts afresh; error already holds
        // the failed option's reason.
        close();
        return false;
    }
    return true;
}

bool CurlDriver::add(CURL *easy, QString *error)
{
    if (!open(error))
        return false;
    const CURLMcode code = m_api.multi_add_handle(m_multi, easy);
    if (code != CURLM_OK) {
        *error = multiError(m_api, "curl_multi_add_handle", code);
        return false;
    }
    return true;
}

void CurlDriver::remove(CURL *easy)
{
    if (m_multi)
        m_api.multi_remove_handle(m_multi, easy);
}

void CurlDriver::close()
{
    if (m_multi) {
        // m_multi is null before cleanup runs, so any act() triggered meanwhile returns at once.
        m_api.multi_cleanup(std::exchange(m_multi, nullptr));
        m_timer.stop();
    }
    for (auto &pair : m_notifiers) {
        retire(pair[0]);
        retire(pair[1]);
    }
    m_notifiers.clear();
    m_sweep.stop();
}

template <CURLMoption Option, typename Value>
bool CurlDriver::setOption(Value value, QString *error)
{
    // A function pointer must match the option's declared callback type; anything else must go to
    // an option that takes a pointer, checked when compiling.
    if constexpr (std::is_pointer_v<Value> && std::is_function_v<std::remove_pointer_t<Value>>)
        static_assert(std::is_same_v<Value, typename curlopt::Callback<Option>::type>,
                      "not this option's callback type");
    else
        static_assert(curlopt::takesPointer(Option), "this option takes no pointer");
    const CURLMcode code = m_api.multi_setopt(m_multi, Option, value);
    if (code == CURLM_OK)
        return true;
    *error = multiError(m_api, "curl_multi_setopt", code);
    return false;
}

int CurlDriver::onSocket(CURL *, curl_socket_t socket, int what, void *driver, void *)
{
    static_cast<CurlDriver *>(driver)->watch(socket, what);
    return 0;
}

int CurlDriver::onTimer(CURLM *, long timeoutMs, void *driver)
{
    QTimer &timer = static_cast<CurlDriver *>(driver)->m_timer;
    // A negative timeout means libcurl wants no timer, and zero fires on the next loop pass.
    // Anything longer than INT_MAX ms is clamped to what QTimer takes.
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(int(std::min(timeoutMs, long(INT_MAX))));
    return 0;
}

void CurlDriver::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        auto it = m_notifiers.find(socket);
        if (it != m_notifiers.end()) {
            retire((*it)[0]);
            retire((*it)[1]);
            m_notifiers.erase(it);
        }
        if (m_notifiers.isEmpty())
            m_sweep.stop();
        return;
    }
    if (netplatform::NotifiersMayMissEvents && !m_sweep.isActive())
        m_sweep.start();
    // operator[] makes an empty pair for a new socket, so a first CURL_POLL_IN creates only the
    // read notifier.
    auto &pair = m_notifiers[socket];
    const bool want[2] = {what == CURL_POLL_IN || what == CURL_POLL_INOUT,
                          what == CURL_POLL_OUT || what == CURL_POLL_INOUT};
    for (int i = 0; i < 2; ++i) {
        // Drops a direction libcurl no longer wants. Going from INOUT to IN, for example, retires
        // the write notifier and keeps the read one.
        if (!want[i]) {
            retire(pair[i]);
        } else if (!pair[i]) {
            const auto type = i == 0 ? QSocketNotifier::Read : QSocketNotifier::Write;
            pair[i] = new QSocketNotifier(qintptr(socket), type, this);
            const int flag = i == 0 ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            connect(pair[i], &QSocketNotifier::activated, this,
                    [this, socket, flag] { act(socket, flag); });
        }
    }
}

void CurlDriver::sweep()
{
    // act() may change the watched set; each socket is looked up afresh.
    const QList<curl_socket_t> sockets = m_notifiers.keys();
    for (const curl_socket_t socket : sockets) {
        const auto it = m_notifiers.constFind(socket);
        if (it == m_notifiers.constEnd())
            continue;
        const netplatform::Readiness ready = netplatform::readyNow(
            netplatform::Socket(socket), (*it)[0] != nullptr, (*it)[1] != nullptr);
        // A socket ready both ways gives CURL_CSELECT_IN | CURL_CSELECT_OUT in one call.
        const int flags = (ready.read ? CURL_CSELECT_IN : 0) | (ready.write ? CURL_CSELECT_OUT : 0);
        if (flags)
            act(socket, flags);
    }
}

void CurlDriver::act(curl_socket_t socket, int flags)
{
    if (!m_multi)
        return;
    int running = 0;
    // The call requires running, but it is unused here; ended transfers are found through
    // multi_info_read instead.
    const CURLMcode code = m_api.multi_socket_action(m_multi, socket, flags, &running);
    if (code != CURLM_OK) {
        m_broken(multiError(m_api, "curl_multi_socket_action", code));
        return;
    }
    readEnded();
}

// Each report may close the multi handle, or start the next transfer.
void CurlDriver::readEnded()
{
    while (m_multi) {
        int left = 0;
        CURLMsg *message = m_api.multi_info_read(m_multi, &left);
        if (!message)
            return;
        if (message->msg == CURLMSG_DONE)
            m_ended(message->easy_handle, message->data.result);
    }
}
