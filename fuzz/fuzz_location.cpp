// A short link's answer says where it leads; the Location comes straight
// from the server, is resolved and normalised by hand, and is named in a
// message when it leads elsewhere. Whatever it holds, the check must end,
// say yes to the very address sent, and name a target only in printable
// ASCII of bounded length.
//
// Input: the address sent, a NUL, then the Location as received.

#include "fuzzcheck.h"
#include "linkcheck.h"
#include "uri.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype nul = input.indexOf('\0');
    const QByteArray sent = nul < 0 ? input : input.left(nul);
    const QByteArray location = nul < 0 ? input : input.mid(nul + 1);
    const QString link = QStringLiteral("https://sho.rt/x/y");

    const QByteArray normal = uri::normalized(location);
    fuzzCheck(uri::normalized(normal) == normal, "normalising twice changes the address",
              QString::fromLatin1(normal));

    LinkAnswer answer;
    answer.status = 301;
    answer.statusLine = QStringLiteral("HTTP/1.1 301 Moved Permanently");
    answer.location = location;
    const Failure failure = checkLinkAnswer(QString::fromUtf8(sent), link, answer);
    if (failure.kind == Failure::Kind::LinkLeadsElsewhere) {
        fuzzCheck(failure.detail.size() <= MaxShownAddress + 2, "target shown too long",
                  failure.detail);
        for (const QChar c : failure.detail)
            fuzzCheck(c.unicode() > 0x20 && c.unicode() < 0x7F, "target not printable ASCII",
                      failure.detail);
    }
    // An absolute address, answered as itself, leads where it was sent.
    const QString text = QString::fromUtf8(location);
    if (nul < 0 && text.toUtf8() == location &&
        (location.startsWith("https://") || location.startsWith("http://"))) {
        const Failure self = checkLinkAnswer(text, link, answer);
        fuzzCheck(self.kind == Failure::Kind::None || self.kind == Failure::Kind::LinkLoops,
                  "an address does not lead to itself", text);
    }
    return 0;
}
