/*
 * Checks UTF-8 strictly, one sequence at a time: sequenceLength narrows the allowed range of the
 * second byte according to the lead byte, and firstStrayByte steps through the bytes by the
 * lengths it returns until one is 0.
 */
#include "utf8.h"

namespace utf8 {

qsizetype sequenceLength(QByteArrayView bytes, qsizetype at)
{
    // A read past the end gives 0, below every continuation range, so a sequence cut short gives
    // 0.
    const auto byte = [&bytes](qsizetype k) { return k < bytes.size() ? uchar(bytes[k]) : 0U; };
    const uint lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uint low = 0x80;
    uint high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 80 80 would be an overlong form of U+0000; its second byte is below A0, so it gives
        // 0.
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k)
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF)
            return 0;
    return length;
}

qsizetype firstStrayByte(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = sequenceLength(bytes, i);
        if (length == 0)
            return i;
        i += length;
    }
    return -1;
}

} // namespace utf8
