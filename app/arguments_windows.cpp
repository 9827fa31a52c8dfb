#include "arguments.h"

#include <windows.h>

#include <shellapi.h>

namespace {

// UTF-16 to UTF-8, a lone surrogate kept as its own three bytes (WTF-8):
// the address check then refuses it as not UTF-8 rather than take an address
// with a replacement character in it.
QByteArray wideToBytes(const wchar_t *wide)
{
    QByteArray bytes;
    for (const wchar_t *p = wide; *p; ++p) {
        char32_t c = char16_t(*p);
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (char16_t(*++p) - 0xDC00);
        if (c < 0x80) {
            bytes += char(c);
        } else if (c < 0x800) {
            bytes += char(0xC0 | c >> 6);
            bytes += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += char(0xE0 | c >> 12);
            bytes += char(0x80 | (c >> 6 & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        } else {
            bytes += char(0xF0 | c >> 18);
            bytes += char(0x80 | (c >> 12 & 0x3F));
            bytes += char(0x80 | (c >> 6 & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

} // namespace

// Windows gives main() the arguments in the local code page, which cannot
// hold every address; the wide command line can.
QList<QByteArray> commandLineArguments(int, char *[])
{
    QList<QByteArray> arguments;
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; ++i)
        arguments.append(wideToBytes(wide[i]));
    ::LocalFree(wide);
    return arguments;
}
