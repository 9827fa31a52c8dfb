#pragma once

#include <QByteArrayView>

// UTF-8 read strictly, as Unicode's Table 3-7 has it: no overlong forms, no
// surrogates, nothing past U+10FFFF, no sequence cut short. Qt's decoders
// say whether bytes are well formed; these also say where they stop being
// so, for a message that names the byte.
namespace utf8 {

// Length of the well-formed sequence at bytes[at], or 0 for a stray byte.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype at);

// Where the first stray byte is, or -1 when the bytes are well formed.
qsizetype firstStrayByte(QByteArrayView bytes);

} // namespace utf8
