// The reason phrase of a failed request comes straight from the server and is
// shown in the window, so the message built from it must stay one short line
// free of invisible or direction-changing characters.
//
// Input: the status line as the engine hands it over.

#include "fuzzcheck.h"
#include "statusline.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray statusLine(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString message = statusLineMessage(statusLine);

    // Version (8) and code (3) in printable ASCII, then at most 120 of reason.
    constexpr int MaxReasonLength = 120;
    fuzzCheck(message.size() <= 8 + 1 + 3 + 1 + MaxReasonLength, "message too long", message);
    fuzzCheck(message == message.trimmed(), "message not trimmed", message);
    forEachCodePoint(message, [&](char32_t ucs4) {
        const auto category = QChar::category(ucs4);
        fuzzCheck(category != QChar::Other_Control && category != QChar::Other_Format,
                  "control or format character in message", message);
        fuzzCheck(!isLoneSurrogate(ucs4) && ucs4 != QChar::ReplacementCharacter,
                  "broken character in message", message);
    });
    // A well-formed start survives whatever follows.
    if (statusLine.startsWith("HTTP/1.1 404 ") || statusLine == "HTTP/1.1 404")
        fuzzCheck(message.startsWith(QStringLiteral("HTTP/1.1 404")), "status lost", message);
    return 0;
}
