/*
 * Reads an answer's status line two ways: statusCodeOf checks it strictly by byte position and
 * yields the code or 0, while statusLineMessage rebuilds a message for display from whatever
 * arrived, filtering each part.
 */
#include "statusline.h"

#include <QList>
#include <QStringList>

int statusCodeOf(const QByteArray &statusLine)
{
    // at yields '\0' past the end, so the positional checks need no length tests: "HTTP/1.1 20"
    // fails at digit(11).
    const auto at = [&](qsizetype i) { return i < statusLine.size() ? statusLine.at(i) : '\0'; };
    const auto digit = [&](qsizetype i) { return at(i) >= '0' && at(i) <= '9'; };
    // "HTTP/1.1 200 OK" passes with digits at 5, 7 and 9 to 11 and spaces at 8 and 12; "HTTP/1.1
    // 200" of 12 bytes passes with no reason at all.
    if (!statusLine.startsWith("HTTP/") || !digit(5) || at(6) != '.' || !digit(7) || at(8) != ' ' ||
        !digit(9) || !digit(10) || !digit(11) || (statusLine.size() > 12 && at(12) != ' '))
        return 0;
    for (qsizetype i = 13; i < statusLine.size(); ++i) {
        const auto c = uchar(at(i));
        // The cast to uchar keeps bytes from 0x80 up above 0x7f, so they and tabs pass while any
        // other control byte or DEL refuses the line.
        if (c != '\t' && (c < 0x20 || c == 0x7f))
            return 0;
    }
    const int code = statusLine.mid(9, 3).toInt();
    // "HTTP/1.1 099 X" reads 99 and so gives 0.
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
    // Splitting on single spaces makes a doubled space an empty part, which token turns into an
    // empty piece that the join leaves out.
    const QList<QByteArray> parts = statusLine.trimmed().split(' ');
    const QString version = token(parts.value(0), 8);
    const QString code = token(parts.value(1), 3);

    // The reason starts after the first two parts and their two spaces; with two parts or fewer it
    // starts past the end and stays empty.
    const qsizetype reasonStart =
        parts.size() > 2 ? parts.at(0).size() + parts.at(1).size() + 2 : statusLine.size();
    QString reason;
    for (const QChar c :
         QString::fromUtf8(statusLine.trimmed().mid(reasonStart, MaxReasonLength * 4))) {
        if (reason.size() >= MaxReasonLength)
            break;
        // Drops format characters, which include the direction marks, control characters,
        // replacement characters left by bad UTF-8, and any surrogate half, so characters outside
        // the Basic Multilingual Plane go too.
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
