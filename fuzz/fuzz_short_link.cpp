// The short-link service's body is the one piece of its answer we show and
// copy, so whatever it sends must either become a clean http(s) link or an
// error, never both, never a crash.
//
// Input: an optional content type up to the first NUL byte, then the body.
// Without a NUL the whole input is the body and there is no content type.

#include "answers.h"
#include "fuzzcheck.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

bool isForbidden(char32_t ucs4)
{
    if (isLoneSurrogate(ucs4))
        return true;
    switch (QChar::category(ucs4)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray contentType;
    QByteArray body = input;
    const qsizetype nul = input.indexOf('\0');
    if (nul >= 0) {
        contentType = input.left(nul);
        body = input.mid(nul + 1);
    }

    const ShortLinkAnswer answer = readShortLink(body, contentType);

    fuzzCheck(answer.link.isEmpty() || !answer.failure.isFailure(), "both a link and a failure",
              answer.link);
    // Nothing at all is reserved for a body with nothing in it; anything else
    // has to be either accepted or refused, or the command ends silently.
    if (answer.link.isEmpty() && !answer.failure.isFailure())
        fuzzCheck(body.isEmpty() || body == "\n" || body == "\r\n",
                  "a non-empty body gave neither link nor error", QString::fromLatin1(body));
    if (answer.link.isEmpty())
        return 0;

    const QString &link = answer.link;
    fuzzCheck(link.size() <= MaxShortLinkLength, "link longer than the field holds", link);
    fuzzCheck(link.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                  link.startsWith(QLatin1String("https://"), Qt::CaseInsensitive),
              "link is not http(s)://", link);
    forEachCodePoint(link, [&](char32_t ucs4) {
        fuzzCheck(!isForbidden(ucs4), "control, format, space or broken character in link", link);
    });
    // Scheme and host come back in lower case, as a browser opens them.
    const qsizetype authorityStart = link.indexOf(QLatin1String("://")) + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < link.size() && link.at(authorityEnd) != u'/' &&
           link.at(authorityEnd) != u'?' && link.at(authorityEnd) != u'#')
        ++authorityEnd;
    const QString opened = link.left(authorityEnd);
    fuzzCheck(opened == opened.toLower(), "scheme or host not in lower case", link);
    // With no charset the body is UTF-8 and must come back unchanged apart
    // from that, the one line break the service ends it with and a byte order
    // mark, which the decoder drops.
    if (contentType.isEmpty()) {
        QByteArray expected = body;
        if (expected.startsWith("\xEF\xBB\xBF"))
            expected.remove(0, 3);
        if (expected.endsWith("\r\n"))
            expected.chop(2);
        else if (expected.endsWith('\n'))
            expected.chop(1);
        const QString sent = QString::fromUtf8(expected);
        fuzzCheck(sent.size() == link.size() &&
                      sent.left(authorityEnd).compare(opened, Qt::CaseInsensitive) == 0 &&
                      QStringView(sent).mid(authorityEnd) == QStringView(link).mid(authorityEnd),
                  "link differs from the body", link);
    }
    return 0;
}
