// first_paint: starts a program on the current X display and reports how long
// it took until the first pixels landed in one of its windows.
//
// Watched from outside, through the X server: every top-level window created
// on the display gets a DAMAGE object, and the first damage report (the first
// drawing request that changed a window's contents) ends the clock. Qt's
// windows have no background pixmap, so mapping alone draws nothing; the first
// damage is the first flush of the program's own painting.
//
//   first_paint [--timeout-ms N] [--hold-ms N] -- PROGRAM [ARGS...]
//
// Prints "paint_ms=X map_ms=Y cpu_ms=Z" (Z: the program's CPU time up to the
// paint, steadier than X on a busy machine) and, with --hold-ms, "rss_kib=N":
// the program's resident memory after it has sat for that long past its first
// paint. The program is then ended. Exit status 0 only when a paint was seen.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long residentKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// CPU time of all the program's threads so far, from the scheduler's own
// nanosecond accounting.
double cpuMs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR *dir = ::opendir(tasks.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
            double ns = 0;
            if (stat >> ns)
                total += ns / 1e6;
        }
        ::closedir(dir);
    }
    return total;
}

// SIGTERM first, as a session ending would; SIGKILL if it lingers.
void endChild(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: first_paint [--timeout-ms N] [--hold-ms N] -- PROGRAM [ARGS...]\n");
    std::exit(2);
}

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

int main(int argc, char *argv[])
{
    int timeoutMs = 20000;
    int holdMs = 0;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (first + 1 >= argc)
            usage();
        if (arg == "--timeout-ms")
            timeoutMs = std::atoi(argv[++first]);
        else if (arg == "--hold-ms")
            holdMs = std::atoi(argv[++first]);
        else
            usage();
    }
    if (first >= argc || timeoutMs <= 0 || holdMs < 0)
        usage();

    int screenNumber = 0;
    xcb_connection_t *conn = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "first_paint: cannot open the X display\n");
        return 2;
    }
    const xcb_query_extension_reply_t *damageExt = xcb_get_extension_data(conn, &xcb_damage_id);
    if (!damageExt || !damageExt->present) {
        std::fprintf(stderr, "first_paint: the X server has no DAMAGE extension\n");
        return 2;
    }
    // The version must be negotiated before any other DAMAGE request.
    Reply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
        conn, xcb_damage_query_version(conn, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    if (!version) {
        std::fprintf(stderr, "first_paint: DAMAGE version query failed\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, root, XCB_CW_EVENT_MASK, &rootMask);
    // A round trip: the server has the selection before the program starts.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));

    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("first_paint: fork");
        return 2;
    }
    if (child == 0) {
        ::close(xcb_get_file_descriptor(conn));
        ::execvp(argv[first], argv + first);
        std::fprintf(stderr, "first_paint: cannot run %s: %s\n", argv[first], std::strerror(errno));
        ::_exit(127);
    }

    double mapMs = -1;
    double paintMs = -1;
    double paintCpuMs = -1;
    std::vector<xcb_window_t> watched;
    const uint8_t damageNotify = damageExt->first_event + XCB_DAMAGE_NOTIFY;
    pollfd pfd{xcb_get_file_descriptor(conn), POLLIN, 0};
    while (paintMs < 0) {
        const double left = timeoutMs - msSince(start);
        if (left <= 0) {
            std::fprintf(stderr, "first_paint: no paint within %d ms\n", timeoutMs);
            endChild(child);
            return 1;
        }
        if (::waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "first_paint: the program ended before painting\n");
            return 1;
        }
        xcb_generic_event_t *event = xcb_poll_for_event(conn);
        if (!event) {
            if (xcb_connection_has_error(conn)) {
                std::fprintf(stderr, "first_paint: lost the X connection\n");
                endChild(child);
                return 2;
            }
            // Short slices so that an early exit of the program is noticed.
            ::poll(&pfd, 1, std::min(50, int(left) + 1));
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        const double now = msSince(start);
        if (type == XCB_CREATE_NOTIFY) {
            const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
            if (created->parent == root) {
                xcb_damage_create(conn, xcb_generate_id(conn), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(conn);
                watched.push_back(created->window);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            if (mapMs < 0)
                mapMs = now;
        } else if (type == damageNotify) {
            paintMs = now;
            paintCpuMs = cpuMs(child);
        }
        // Errors (response_type 0) come from windows that went away before
        // their damage object was made; nothing to do about those.
        std::free(event);
    }

    std::printf("paint_ms=%.2f map_ms=%.2f cpu_ms=%.2f\n", paintMs, mapMs, paintCpuMs);
    if (holdMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        std::printf("rss_kib=%ld\n", residentKib(child));
    }
    std::fflush(stdout);
    endChild(child);
    xcb_disconnect(conn);
    return 0;
}
