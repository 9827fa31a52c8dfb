#include "standardstreams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace cli::streams {
namespace {

// The standard descriptors the program was started without: a program for
// the window subsystem, started from Explorer or a shortcut, has none.
bool s_missing[3] = {};

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool isConsole(int fd)
{
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(fd), &mode) != 0;
}

// A console gives UTF-16 only; its own code page would turn most of the
// world's letters into question marks.
qint64 readConsole(char *into, qint64 room)
{
    // A surrogate pair split between two reads is rejoined.
    static wchar_t pending = 0;
    const DWORD capacity = DWORD(std::min<qint64>(room / 3, 16384));
    wchar_t wide[16384 + 1];
    DWORD had = 0;
    if (pending) {
        wide[had++] = pending;
        pending = 0;
    }
    DWORD got = 0;
    if (!::ReadConsoleW(handleOf(0), wide + had, capacity - had, &got, nullptr))
        return -EIO;
    got += had;
    // Ctrl+Z at the start of a line ends the input, as in every console tool.
    if (got > 0 && wide[0] == 0x1A)
        return 0;
    if (got > 1 && wide[got - 1] >= 0xD800 && wide[got - 1] < 0xDC00)
        pending = wide[--got];
    const QByteArray bytes = QString::fromWCharArray(wide, int(got)).toUtf8();
    std::memcpy(into, bytes.constData(), size_t(bytes.size()));
    return bytes.size();
}

} // namespace

qint64 readInput(char *into, qint64 room)
{
    if (isConsole(0))
        return readConsole(into, room);
    for (;;) {
        const int got = ::_read(0, into, unsigned(std::min<qint64>(room, INT_MAX)));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -errno;
    }
}

int write(FILE *stream, const QByteArray &bytes)
{
    std::fflush(stream);
    const int fd = ::_fileno(stream);
    for (qsizetype done = 0; done < bytes.size();) {
        const int written =
            ::_write(fd, bytes.constData() + done,
                     unsigned(std::min<qsizetype>(bytes.size() - done, INT_MAX / 2)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        done += written;
    }
    return 0;
}

int writeText(FILE *stream, const QString &text)
{
    const int fd = ::_fileno(stream);
    if (!isConsole(fd))
        return write(stream, text.toUtf8());
    std::fflush(stream);
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    for (qsizetype done = 0; done < text.size();) {
        DWORD written = 0;
        const DWORD piece = DWORD(std::min<qsizetype>(text.size() - done, 8192));
        if (!::WriteConsoleW(handleOf(fd), wide + done, piece, &written, nullptr) || written == 0)
            return EIO;
        done += written;
    }
    return 0;
}

bool isTerminal(FILE *stream)
{
    return isConsole(::_fileno(stream));
}

void holdClosed()
{
    for (int fd = 0; fd < 3; ++fd) {
        const intptr_t handle = ::_get_osfhandle(fd);
        // -2: the C runtime's mark for a stream a windowed program lacks.
        if (handle == -1 || handle == -2 || handle == 0) {
            s_missing[fd] = true;
            // Held the wrong way round, as a closed stream fails.
            const int held = ::_open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
            if (held >= 0 && held != fd) {
                ::_dup2(held, fd);
                ::_close(held);
            }
            continue;
        }
        // Bytes as they are: no CR before LF, no end at Ctrl+Z. A PNG on
        // standard output must arrive whole.
        ::_setmode(fd, _O_BINARY);
    }
}

void useParentConsole()
{
    if (!(s_missing[0] || s_missing[1] || s_missing[2]))
        return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    for (int fd = 0; fd < 3; ++fd) {
        if (!s_missing[fd])
            continue;
        const int console = fd == 0 ? ::_open("CONIN$", _O_RDONLY | _O_BINARY)
                                    : ::_open("CONOUT$", _O_WRONLY | _O_BINARY);
        if (console >= 0 && console != fd) {
            ::_dup2(console, fd);
            ::_close(console);
        }
        s_missing[fd] = false;
    }
}

} // namespace cli::streams
