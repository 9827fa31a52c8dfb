/*
 * Maps a declared charset label to a Charset and decodes bytes to text strictly: any byte that is
 * not part of a character gives nothing rather than a replacement character. charsetForLabel trims
 * ASCII whitespace and matches the label, ignoring case, against a fixed table. decodeCharset
 * first lets a leading byte order mark override the declared charset and strips it. It then sends
 * the rest to the UTF-8, UTF-16, ASCII or Latin-1 decoder, or to decodeSingleByte with one of the
 * tables from charsettable.h, which give the upper 128 code units of each single-byte charset.
 */
#include "charsets.h"
#include "charsettable.h"
#include "utf8.h"

#include <QStringDecoder>

#include <algorithm>
#include <iterator>

namespace {

// One row of the lookup table; several rows may name the same charset, and each name is written in
// lower case.
struct Label
{
    const char *name;
    Charset charset;
};

// The WHATWG Encoding Standard's labels of the encodings we read. It reads
// the ASCII and Latin-1 labels as windows-1252, as browsers must for old
// pages; a service that says ISO-8859-1 gets true Latin-1 here, whose 0x80 to
// 0x9F are controls and refused as such, and one that says US-ASCII gets
// ASCII alone.
constexpr Label Labels[] = {
    {"unicode-1-1-utf-8", Charset::Utf8},
    {"unicode11utf8", Charset::Utf8},
    {"unicode20utf8", Charset::Utf8},
    {"utf-8", Charset::Utf8},
    {"utf8", Charset::Utf8},
    {"x-unicode20utf8", Charset::Utf8},
    {"csunicode", Charset::Utf16LE},
    {"iso-10646-ucs-2", Charset::Utf16LE},
    {"ucs-2", Charset::Utf16LE},
    {"unicode", Charset::Utf16LE},
    {"unicodefeff", Charset::Utf16LE},
    {"utf-16", Charset::Utf16LE},
    {"utf-16le", Charset::Utf16LE},
    {"unicodefffe", Charset::Utf16BE},
    {"utf-16be", Charset::Utf16BE},
    {"ansi_x3.4-1968", Charset::Ascii},
    {"ascii", Charset::Ascii},
    {"us-ascii", Charset::Ascii},
    {"cp819", Charset::Latin1},
    {"csisolatin1", Charset::Latin1},
    {"ibm819", Charset::Latin1},
    {"iso-8859-1", Charset::Latin1},
    {"iso-ir-100", Charset::Latin1},
    {"iso8859-1", Charset::Latin1},
    {"iso88591", Charset::Latin1},
    {"iso_8859-1", Charset::Latin1},
    {"iso_8859-1:1987", Charset::Latin1},
    {"l1", Charset::Latin1},
    {"latin1", Charset::Latin1},
    {"cp1251", Charset::Windows1251},
    {"windows-1251", Charset::Windows1251},
    {"x-cp1251", Charset::Windows1251},
    {"cp1252", Charset::Windows1252},
    {"windows-1252", Charset::Windows1252},
    {"x-cp1252", Charset::Windows1252},
    {"cskoi8r", Charset::Koi8R},
    {"koi", Charset::Koi8R},
    {"koi8", Charset::Koi8R},
    {"koi8-r", Charset::Koi8R},
    {"koi8_r", Charset::Koi8R},
    {"koi8-ru", Charset::Koi8U},
    {"koi8-u", Charset::Koi8U},
    {"866", Charset::Ibm866},
    {"cp866", Charset::Ibm866},
    {"csibm866", Charset::Ibm866},
    {"ibm866", Charset::Ibm866},
    {"csisolatincyrillic", Charset::Iso8859_5},
    {"cyrillic", Charset::Iso8859_5},
    {"iso-8859-5", Charset::Iso8859_5},
    {"iso-ir-144", Charset::Iso8859_5},
    {"iso8859-5", Charset::Iso8859_5},
    {"iso88595", Charset::Iso8859_5},
    {"iso_8859-5", Charset::Iso8859_5},
    {"iso_8859-5:1988", Charset::Iso8859_5},
    {"csisolatin9", Charset::Iso8859_15},
    {"iso-8859-15", Charset::Iso8859_15},
    {"iso8859-15", Charset::Iso8859_15},
    {"iso885915", Charset::Iso8859_15},
    {"iso_8859-15", Charset::Iso8859_15},
    {"l9", Charset::Iso8859_15},
    {"x-mac-cyrillic", Charset::MacCyrillic},
    {"x-mac-ukrainian", Charset::MacCyrillic},
};

// The standard's ASCII whitespace.
bool isAsciiWhitespace(char c)
{
    // Only these five are trimmed; a vertical tab (0x0B) stays in the label, which then matches no
    // row.
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Bytes below 0x80 become the same code unit. A byte from 0x80 up indexes upperHalf at b - 0x80,
// so byte 0xC0 reads upperHalf[0x40]. A zero entry marks a byte the charset leaves undefined and
// fails the whole decode.
std::optional<QString> decodeSingleByte(const char16_t (&upperHalf)[128], QByteArrayView bytes)
{
    // Each byte yields exactly one UTF-16 unit, so the string is sized once, and every slot is
    // written before it is returned.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        char16_t c = b;
        if (b >= 0x80) {
            c = upperHalf[b - 0x80];
            if (c == 0)
                return std::nullopt;
        }
        *out++ = QChar(c);
    }
    return text;
}

// Strict UTF-8: Qt's decoder once no byte is stray. A byte order mark
// here is text: the signature was taken already.
std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // A non-negative result is taken as the place of a byte that starts or continues no valid
    // sequence. Qt's decoder then runs statelessly, so nothing is carried between calls, and a
    // second byte order mark stays in the text as U+FEFF.
    if (utf8::firstStrayByte(bytes) >= 0)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return QString(decoder(bytes));
}

// No odd byte and no lone surrogate, a byte order mark kept as above.
std::optional<QString> decodeUtf16(QByteArrayView bytes, QStringDecoder::Encoding encoding)
{
    // Three checks follow the decode: the decoder's own error, an odd byte count, and
    // isValidUtf16, which fails on an unpaired surrogate such as a lone 0xD800 unit.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless |
                                         QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError() || bytes.size() % 2 != 0 || !QStringView(text).isValidUtf16())
        return std::nullopt;
    return text;
}

} // namespace

// For example, " UTF-8\t" is trimmed to "UTF-8" and matches the "utf-8" row, giving Utf8. The
// search is linear and the first match wins.
std::optional<Charset> charsetForLabel(QByteArrayView label)
{
    while (!label.isEmpty() && isAsciiWhitespace(label.front()))
        label = label.sliced(1);
    while (!label.isEmpty() && isAsciiWhitespace(label.back()))
        label.chop(1);
    const auto *const found =
        std::find_if(std::begin(Labels), std::end(Labels), [label](const Label &l) {
            return label.compare(QByteArrayView(l.name), Qt::CaseInsensitive) == 0;
        });
    if (found == std::end(Labels))
        return std::nullopt;
    return found->charset;
}

// The marks are tested before the charset, so a body declared windows-1251 that starts FF FE is
// read as UTF-16LE from its third byte. Empty input gives an empty string, not nothing.
std::optional<QString> decodeCharset(Charset charset, QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        charset = Charset::Utf8;
        bytes = bytes.sliced(3);
    } else if (bytes.startsWith("\xFE\xFF")) {
        charset = Charset::Utf16BE;
        bytes = bytes.sliced(2);
    } else if (bytes.startsWith("\xFF\xFE")) {
        charset = Charset::Utf16LE;
        bytes = bytes.sliced(2);
    }

    switch (charset) {
    case Charset::Utf8:
        return decodeUtf8(bytes);
    case Charset::Utf16LE:
        return decodeUtf16(bytes, QStringDecoder::Utf16LE);
    case Charset::Utf16BE:
        return decodeUtf16(bytes, QStringDecoder::Utf16BE);
    case Charset::Ascii:
        // Any byte from 0x80 up fails; fromLatin1 then maps each remaining byte to the same code
        // point.
        if (std::any_of(bytes.begin(), bytes.end(),
                        [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; }))
            return std::nullopt;
        return QString::fromLatin1(bytes);
    // Every byte is defined here, so this case never fails; 0x80 to 0x9F come out as C1 controls.
    case Charset::Latin1:
        return QString::fromLatin1(bytes);
    case Charset::Windows1251:
        return decodeSingleByte(charsettable::Windows1251, bytes);
    case Charset::Windows1252:
        return decodeSingleByte(charsettable::Windows1252, bytes);
    case Charset::Koi8R:
        return decodeSingleByte(charsettable::Koi8R, bytes);
    case Charset::Koi8U:
        return decodeSingleByte(charsettable::Koi8U, bytes);
    case Charset::Ibm866:
        return decodeSingleByte(charsettable::Ibm866, bytes);
    case Charset::Iso8859_5:
        return decodeSingleByte(charsettable::Iso8859_5, bytes);
    case Charset::Iso8859_15:
        return decodeSingleByte(charsettable::Iso8859_15, bytes);
    case Charset::MacCyrillic:
        return decodeSingleByte(charsettable::MacCyrillic, bytes);
    }
    // Reached only for a value outside the enumerators handled above.
    return std::nullopt;
}
