/*
 * Reads what a service answered. readShortLink turns a shortener's body into a link or the
 * NotALink failure, statusCodeOf takes the code from a status line, and statusLineMessage makes a
 * status line fit to show. Each works on its arguments alone, with no shared state.
 */
#include "answers.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

// Gives the charset parameter of a Content-Type with any surrounding quotes dropped, or empty when
// there is none; for "text/plain; charset=\"utf-8\"" it is utf-8. The size test above eight skips
// a bare "charset=".
QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray parameter = part.trimmed();
        if (parameter.size() > 8 && parameter.left(8).toLower() == "charset=") {
            QByteArray value = parameter.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

// Characters that must not stand in an address shown to the user: controls,
// invisible formatting (bidirectional overrides among them), separators and
// anything unassigned or broken.
bool isUnsafe(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return c == QChar::ReplacementCharacter;
    }
}

ShortLinkAnswer notALink()
{
    return {{}, Failure(Failure::Kind::NotALink)};
}

} // namespace

ShortLinkAnswer readShortLink(const QByteArray &body, const QByteArray &contentType)
{
    if (body.isEmpty())
        return {};

    // Only one trailing line end is dropped; a second one, or one inside, stays and is then
    // refused as a control character.
    QByteArray bytes = body;
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.isEmpty())
        return {};

    // Stateless: a character cut off at the end is an error, not a byte
    // held back for input that will never come.
    QStringDecoder decoder(charsetOf(contentType).constData(), QStringDecoder::Flag::Stateless);
    // An unknown or missing charset name falls back to UTF-8.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return notALink();

    if (text.size() > MaxShortLinkLength)
        return notALink();
    // A surrogate pair is judged by its whole code point, against format, private use and
    // unassigned only; a lone surrogate falls through to isUnsafe, which refuses it.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t ucs4 = QChar::surrogateToUcs4(c, text.at(i + 1));
            const auto category = QChar::category(ucs4);
            if (category == QChar::Other_Format || category == QChar::Other_PrivateUse ||
                category == QChar::Other_NotAssigned)
                return notALink();
            ++i;
            continue;
        }
        if (isUnsafe(c))
            return notALink();
    }

    // Strict parsing, a host and http or https are all required, so "mailto:a@b" is refused.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return notALink();
    return {text, {}};
}

int statusCodeOf(const QByteArray &statusLine)
{
    const auto at = [&](qsizetype i) { return i < statusLine.size() ? statusLine.at(i) : '\0'; };
    const auto digit = [&](qsizetype i) { return at(i) >= '0' && at(i) <= '9'; };
    // The line must be "HTTP/", a digit, a dot, a digit, a space and three digits, ending there or
    // followed by a space: "HTTP/1.1 404 Not Found" gives 404. Reads past the end give a NUL, so a
    // short line fails a digit test.
    if (!statusLine.startsWith("HTTP/") || !digit(5) || at(6) != '.' || !digit(7) || at(8) != ' ' ||
        !digit(9) || !digit(10) || !digit(11) || (statusLine.size() > 12 && at(12) != ' '))
        return 0;
    for (qsizetype i = 13; i < statusLine.size(); ++i) {
        const auto c = uchar(at(i));
        if (c != '\t' && (c < 0x20 || c == 0x7f))
            return 0;
    }
    const int code = statusLine.mid(9, 3).toInt();
    // A well-formed code outside 100 to 599, such as 099, also gives 0, the value that means
    // refused.
    return code >= 100 && code <= 599 ? code : 0;
}

QString statusLineMessage(const QByteArray &statusLine)
{
    // "HTTP/x.y NNN reason": the version and code are the engine's to check;
    // whatever they hold, only printable ASCII of a sane length is shown.
    constexpr int MaxReasonLength = 120;
    const auto token = [](const QByteArray &bytes, int maxLength) {
        QString text;
        for (const char c : bytes.left(maxLength))
            if (c > 0x20 && c < 0x7f)
                text += QLatin1Char(c);
        return text;
    };
    const QList<QByteArray> parts = statusLine.trimmed().split(' ');
    const QString version = token(parts.value(0), 8);
    const QString code = token(parts.value(1), 3);

    // The reason starts after the first two words and their two spaces: for "HTTP/1.1 404 Not
    // Found" that is 8 + 3 + 2 = 13, giving "Not Found". With fewer than three words the start
    // lies past the end and the reason is empty.
    const qsizetype reasonStart =
        parts.size() > 2 ? parts.at(0).size() + parts.at(1).size() + 2 : statusLine.size();
    QString reason;
    // Up to four bytes per character are taken, so 120 characters of UTF-8 fit. Controls,
    // formatting, replacement characters and surrogate halves are dropped.
    for (const QChar c :
         QString::fromUtf8(statusLine.trimmed().mid(reasonStart, MaxReasonLength * 4))) {
        if (reason.size() >= MaxReasonLength)
            break;
        if (c.category() == QChar::Other_Format || c.category() == QChar::Other_Control ||
            c == QChar::ReplacementCharacter || c.isSurrogate())
            continue;
        reason += c;
    }
    QStringList pieces;
    for (const QString &piece : {version, code, reason.trimmed()})
        if (!piece.isEmpty())
            pieces.append(piece);
    return pieces.join(QLatin1Char(' '));
}
