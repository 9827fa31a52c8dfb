#include "standardstreams.h"
#include "systemreason.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli::streams {
namespace {

// After a call on fd failed with errno: true when it is worth trying again,
// an interruption, or a non-blocking descriptor now ready for `events`
// (waited for, never spun on).
bool worthRetrying(int fd, short events)
{
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    pollfd ready{fd, events, 0};
    return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

} // namespace

qint64 readInput(char *into, qint64 room)
{
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, into, size_t(room));
        if (got >= 0)
            return got;
        if (!worthRetrying(STDIN_FILENO, POLLIN))
            return -errno;
    }
}

int write(FILE *stream, const QByteArray &bytes)
{
    // Straight to the descriptor: a full disk or a closed stream must not
    // pass for a printed link or picture.
    std::fflush(stream);
    const int fd = ::fileno(stream);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && worthRetrying(fd, POLLOUT))
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        done += written;
    }
    return 0;
}

int writeText(FILE *stream, const QString &text)
{
    return write(stream, text.toUtf8());
}

int writeExact(FILE *stream, const QString &text)
{
    return write(stream, text.toUtf8());
}

std::optional<QString> consoleText(const QByteArray &)
{
    return std::nullopt;
}

QString reason(int error)
{
    return systemReason(error);
}

bool isTerminal(FILE *stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

int terminalColumns(FILE *stream)
{
    winsize size = {};
    return ::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void holdClosed()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Opened the wrong way round on purpose: the slot is taken, and a
        // read from stdin or a write to stdout fails as on a closed one.
        const int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

void useParentConsole() {}

} // namespace cli::streams
