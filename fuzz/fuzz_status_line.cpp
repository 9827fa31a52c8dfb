// The reason phrase of a failed request comes straight from the server and is
// shown in the window, so the message built from it must stay one short line
// free of invisible or direction-changing characters.
//
// Input: two bytes of status code (big-endian, signed), then the reason phrase.

#include "answers.h"
#include "fuzzcheck.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int statusCode = std::int16_t(std::uint16_t(data[0] << 8 | data[1]));
    const QByteArray reason(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const QString message = statusLineMessage(statusCode, reason);

    const QString prefix = QStringLiteral("HTTP/1.1 ") + QString::number(statusCode);
    fuzzCheck(message.startsWith(prefix), "message does not start with the status line", message);
    constexpr int MaxReasonLength = 120;
    fuzzCheck(message.size() <= prefix.size() + 1 + MaxReasonLength, "message too long", message);
    if (message.size() > prefix.size()) {
        fuzzCheck(message.at(prefix.size()) == QLatin1Char(' '),
                  "no space between status and reason", message);
        const QString shownReason = message.mid(prefix.size() + 1);
        fuzzCheck(!shownReason.isEmpty() && shownReason == shownReason.trimmed(),
                  "reason empty or not trimmed", message);
    }
    forEachCodePoint(message, [&](char32_t ucs4) {
        const auto category = QChar::category(ucs4);
        fuzzCheck(category != QChar::Other_Control && category != QChar::Other_Format,
                  "control or format character in message", message);
        fuzzCheck(!isLoneSurrogate(ucs4) && ucs4 != QChar::ReplacementCharacter,
                  "broken character in message", message);
    });
    return 0;
}
