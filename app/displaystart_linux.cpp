#include "displaystart.h"

#include "standardstreams.h"

#include <QByteArrayList>
#include <QLibrary>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Qt's xcb and Wayland plugins wait for the server's first answer with no
// limit. A watchdog around the whole start could not tell that wait from a
// start that is merely slow (valgrind, sanitizers, a debugger); the server
// alone is timed here, and a live one answers in milliseconds however slow
// this process runs.
constexpr std::chrono::seconds AnswerLimit{5};

// How to close a connection that answered; empty when there is none to close.
using Close = std::function<void()>;

template <typename Function> Function resolved(QLibrary &library, const char *name)
{
    return reinterpret_cast<Function>(library.resolve(name));
}

// The plugins connect through these libraries, so the question is asked
// through them too: the same reading of DISPLAY or WAYLAND_DISPLAY, the same
// sockets in the same order, the same authorisation. Each returns nothing
// when Qt would give that platform up at once and try its next. Loaded at
// run time, as the plugins load them: --print never needs them.
struct XcbConnection;
std::optional<Close> askX11()
{
    QLibrary xcb(QStringLiteral("xcb"), 1);
    const auto connect = resolved<XcbConnection *(*)(const char *, int *)>(xcb, "xcb_connect");
    const auto hasError = resolved<int (*)(XcbConnection *)>(xcb, "xcb_connection_has_error");
    const auto disconnect = resolved<void (*)(XcbConnection *)>(xcb, "xcb_disconnect");
    if (!connect || !hasError || !disconnect)
        return std::nullopt;
    // Returns once the server's setup reply, or its refusal, has come.
    XcbConnection *connection = connect(nullptr, nullptr);
    if (!connection)
        return std::nullopt;
    if (hasError(connection) != 0) {
        disconnect(connection);
        return std::nullopt;
    }
    return Close([disconnect, connection] { disconnect(connection); });
}

struct WaylandDisplay;
std::optional<Close> askWayland()
{
    // A socket the compositor handed over serves one connection, Qt's.
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return Close();
    QLibrary client(QStringLiteral("wayland-client"), 0);
    const auto connect = resolved<WaylandDisplay *(*)(const char *)>(client, "wl_display_connect");
    const auto roundtrip = resolved<int (*)(WaylandDisplay *)>(client, "wl_display_roundtrip");
    const auto disconnect = resolved<void (*)(WaylandDisplay *)>(client, "wl_display_disconnect");
    if (!connect || !roundtrip || !disconnect)
        return std::nullopt;
    WaylandDisplay *display = connect(nullptr);
    if (!display)
        return std::nullopt;
    // wl_display.sync and its callback: the first answer the plugin waits for.
    if (roundtrip(display) < 0) {
        disconnect(display);
        return std::nullopt;
    }
    return Close([disconnect, display] { disconnect(display); });
}

// The platforms Qt 6.4 tries, in its order (QGuiApplicationPrivate::
// createPlatformIntegration): QT_QPA_PLATFORM when set; otherwise Wayland
// first when WAYLAND_DISPLAY is set or the session is Wayland, then xcb.
QByteArrayList platformsToTry()
{
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (!chosen.isEmpty())
        return chosen.split(';');
    QByteArrayList platforms{QByteArrayLiteral("xcb")};
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        platforms.prepend(QByteArrayLiteral("wayland"));
    return platforms;
}

// Stops at the first platform Qt would keep. One with no server to ask
// (offscreen, eglfs, vnc...) ends the questions: Qt takes it, or fails at
// once and says so.
Close askInTurn(const QByteArrayList &platforms)
{
    for (const QByteArray &platform : platforms) {
        QByteArrayList parts = platform.split(':'); // a name, then its arguments
        parts.removeAll(QByteArray());
        if (parts.isEmpty())
            continue;
        const QByteArray name = parts.constFirst().toLower();
        std::optional<Close> kept;
        if (name == "xcb")
            kept = askX11();
        else if (name.startsWith("wayland"))
            kept = askWayland();
        else
            return {};
        if (kept)
            return *kept;
    }
    return {};
}

// Nothing when no answer came within the limit.
std::optional<Close> askWithin(std::chrono::seconds limit)
{
    std::packaged_task<Close(QByteArrayList)> task(askInTurn);
    std::future<Close> answer = task.get_future();
    std::thread asking(std::move(task), platformsToTry());
    if (answer.wait_for(limit) == std::future_status::timeout) {
        // Still in the library's read, which nothing interrupts; the caller
        // ends the process, and the thread with it.
        asking.detach();
        return std::nullopt;
    }
    asking.join();
    return answer.get();
}

} // namespace

struct DisplayStartState
{
    // Standard error back, the one line, status 1.
    [[noreturn]] void fail();
    void restore();

    int stderrCopy = -1; // the real one
    int heldStderr = -1; // in memory
    // The connection that answered, kept until Qt has made its own: a
    // server started with -terminate would end when its last client left.
    Close closeAsked;
};

namespace {

QtMessageHandler s_previous = nullptr;
DisplayStartState *s_state = nullptr;

void failed(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg || !s_state) {
        s_previous(type, context, message);
        return;
    }
    s_state->fail();
}

} // namespace

DisplayStart::DisplayStart()
    : m_state(std::make_unique<DisplayStartState>())
{
    m_state->stderrCopy = ::dup(STDERR_FILENO);
    m_state->heldStderr = ::memfd_create("brevora-stderr", MFD_CLOEXEC);
    if (m_state->stderrCopy >= 0 && m_state->heldStderr >= 0)
        ::dup2(m_state->heldStderr, STDERR_FILENO);
    s_previous = qInstallMessageHandler(failed);
    s_state = m_state.get();
    // Asked while standard error is held: what a library says of a server
    // it could not reach is passed on only if the window starts after all.
    std::optional<Close> asked = askWithin(AnswerLimit);
    if (!asked)
        m_state->fail();
    m_state->closeAsked = std::move(*asked);
}

DisplayStart::~DisplayStart()
{
    qInstallMessageHandler(s_previous);
    s_state = nullptr;
    if (m_state->closeAsked)
        m_state->closeAsked();
    m_state->restore();
    const int held = m_state->heldStderr;
    if (held < 0)
        return;
    char piece[4096];
    ::lseek(held, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(held, piece, sizeof piece)) > 0;)
        std::fwrite(piece, 1, size_t(got), stderr);
    std::fflush(stderr);
    ::close(held);
}

void DisplayStartState::fail()
{
    restore();
    cli::streams::writeText(
        stderr, QStringLiteral("brevora: окну нужен дисплей, а его нет или к нему не "
                               "подключиться; без окна работает brevora --print URL\n"));
    std::_Exit(1);
}

void DisplayStartState::restore()
{
    if (stderrCopy < 0)
        return;
    std::fflush(stderr);
    ::dup2(stderrCopy, STDERR_FILENO);
    ::close(stderrCopy);
    stderrCopy = -1;
}
