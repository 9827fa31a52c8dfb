#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The charsets a server may declare for text it sends, read by tables of our
// own: the same on every platform, whatever converters Qt was built with, and
// never by the system's code page.

enum class Charset {
    Utf8,
    Utf16LE,
    Utf16BE,
    Ascii,
    Latin1,
    Windows1251,
    Windows1252,
    Koi8R,
    Koi8U,
    Ibm866,
    Iso8859_5,
    Iso8859_15,
    MacCyrillic,
};

// The charset a label names, with the labels of the WHATWG Encoding Standard;
// ASCII case and surrounding whitespace do not count. Nothing for any other
// label: "Locale" or "System" say nothing about the bytes.
std::optional<Charset> charsetForLabel(QByteArrayView label);

// The text of bytes in charset. A byte order mark at the start is the text's
// signature, not part of it, and wins over the charset, as browsers read it.
// Nothing when a byte is not part of a character: one the charset leaves
// undefined, a byte past 0x7F in ASCII, a broken or cut-off UTF-8 sequence,
// an odd byte or a lone surrogate in UTF-16.
std::optional<QString> decodeCharset(Charset charset, QByteArrayView bytes);
