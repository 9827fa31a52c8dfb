#include "standardstreams.h"
#include "systemreason.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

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
        return -qint64(::GetLastError());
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

int writeConsole(int fd, const QString &text)
{
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    for (qsizetype done = 0; done < text.size();) {
        DWORD written = 0;
        const DWORD piece = DWORD(std::min<qsizetype>(text.size() - done, 8192));
        if (!::WriteConsoleW(handleOf(fd), wide + done, piece, &written, nullptr))
            return int(::GetLastError());
        if (written == 0)
            return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

// The code page text takes in a file or a pipe, as cmd and Windows' own
// tools write it there: the console's, when the program runs in one.
// UTF-8 when it has none, or when the console itself is UTF-8 (chcp 65001).
UINT textCodePage()
{
    const UINT codePage = ::GetConsoleOutputCP();
    return codePage == 0 ? CP_UTF8 : codePage;
}

QByteArray inCodePage(const QString &text, UINT codePage)
{
    if (codePage == CP_UTF8 || text.isEmpty())
        return text.toUtf8();
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int size =
        ::WideCharToMultiByte(codePage, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return text.toUtf8();
    QByteArray bytes(size, Qt::Uninitialized);
    ::WideCharToMultiByte(codePage, 0, wide, int(text.size()), bytes.data(), size, nullptr,
                          nullptr);
    return bytes;
}

} // namespace

qint64 readInput(char *into, qint64 room)
{
    if (s_missing[0])
        return -qint64(ERROR_INVALID_HANDLE);
    if (isConsole(0))
        return readConsole(into, room);
    DWORD got = 0;
    if (::ReadFile(handleOf(0), into, DWORD(std::min<qint64>(room, 1 << 30)), &got, nullptr))
        return got;
    const DWORD error = ::GetLastError();
    // The writing end of a pipe is gone: that is the input's end.
    return error == ERROR_BROKEN_PIPE ? 0 : -qint64(error);
}

int write(FILE *stream, const QByteArray &bytes)
{
    std::fflush(stream);
    const int fd = ::_fileno(stream);
    if (fd < 0 || fd > 2 || s_missing[fd])
        return ERROR_INVALID_HANDLE;
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD written = 0;
        const DWORD piece = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (!::WriteFile(handleOf(fd), bytes.constData() + done, piece, &written, nullptr))
            return int(::GetLastError());
        if (written == 0)
            return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

namespace {

// Text to a console as UTF-16, which shows every character; to anything else
// as bytes in codePage.
int writeIn(FILE *stream, const QString &text, UINT codePage)
{
    const int fd = ::_fileno(stream);
    if (!isConsole(fd))
        return write(stream, inCodePage(text, codePage));
    std::fflush(stream);
    return writeConsole(fd, text);
}

} // namespace

int writeText(FILE *stream, const QString &text)
{
    return writeIn(stream, text, textCodePage());
}

int writeExact(FILE *stream, const QString &text)
{
    return writeIn(stream, text, CP_UTF8);
}

std::optional<QString> consoleText(const QByteArray &line)
{
    // A pipe or a file alike: Wine's cmd passes a pipe's text through a
    // file, and Windows' own tools read both in the console's code page.
    if (s_missing[0])
        return std::nullopt;
    const UINT codePage = textCodePage();
    if (codePage == CP_UTF8 || line.isEmpty())
        return std::nullopt;
    const int size = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, line.constData(),
                                           int(line.size()), nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::wstring wide(size_t(size), L'\0');
    ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, line.constData(), int(line.size()),
                          wide.data(), size);
    return QString::fromWCharArray(wide.data(), size);
}

QString reason(int error)
{
    return windowsReason(DWORD(error));
}

bool isTerminal(FILE *stream)
{
    return isConsole(::_fileno(stream));
}

int terminalColumns(FILE *stream)
{
    const HANDLE console = handleOf(::_fileno(stream));
    CONSOLE_SCREEN_BUFFER_INFO buffer = {};
    DWORD mode = 0;
    if (!::GetConsoleScreenBufferInfo(console, &buffer) || !::GetConsoleMode(console, &mode))
        return 0;
    // Lines wrap at the buffer's width, and, unless told to wait, the
    // console moves on the moment the last column is written: a line that
    // fills it would be followed by an empty one.
    const bool wrapsAtOnce =
        (mode & ENABLE_WRAP_AT_EOL_OUTPUT) && !(mode & DISABLE_NEWLINE_AUTO_RETURN);
    const int inBuffer = buffer.dwSize.X - (wrapsAtOnce ? 1 : 0);
    const int inWindow = buffer.srWindow.Right - buffer.srWindow.Left + 1;
    return std::max(0, std::min(inBuffer, inWindow));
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
