/*
 * Turns command-line address bytes into text only when the UTF-8 round-trips exactly, names the
 * first stray byte when it does not, and escapes addresses and messages so each stays on one line.
 * Byte input goes through the same escaping as text, with stray bytes shown as \xNN.
 */
#include "addresstext.h"

#include "utf8.h"

#include <QStringDecoder>

namespace cli {
namespace {

// Well-formed UTF-8 to text, a leading byte order mark kept as a character.
QString decodeWellFormed(const QByteArray &bytes)
{
    // Stateless keeps each call independent, so printable() can decode separate slices without
    // state carrying over.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

} // namespace

QString escapeControls(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

std::optional<QString> exactText(const QByteArray &bytes)
{
    if (!bytes.isValidUtf8())
        return std::nullopt;
    QString text = decodeWellFormed(bytes);
    // A kept byte order mark re-encodes to the same three bytes, so only a decoder change to the
    // text fails here.
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

Failure notText(const QByteArray &bytes)
{
    const qsizetype stray = utf8::firstStrayByte(bytes);
    Failure failure(
        Failure::Kind::AddressNotUtf8,
        stray < 0
            ? QStringLiteral("?")
            : QStringLiteral("%1").arg(uchar(bytes.at(stray)), 2, 16, QLatin1Char('0')).toUpper());
    // One-based position of the stray byte, for example "ab\xff" gives "FF" with count 3; no stray
    // byte gives count 0.
    failure.count = stray + 1;
    return failure;
}

QString printable(const QString &address)
{
    if (address.isEmpty())
        return QStringLiteral("\"\"");
    return escapeControls(address);
}

QString printable(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("\"\"");
    QString text;
    qsizetype run = 0; // start of the well-formed bytes not yet shown
    for (qsizetype i = 0; i < bytes.size();) {
        if (const qsizetype length = utf8::sequenceLength(bytes, i)) {
            i += length;
            continue;
        }
        // The pending well-formed run is shown before the stray byte, then the run restarts just
        // after it.
        text += escapeControls(decodeWellFormed(bytes.mid(run, i - run)));
        text += QStringLiteral("\\x") +
                QStringLiteral("%1").arg(uchar(bytes.at(i)), 2, 16, QLatin1Char('0')).toUpper();
        run = ++i;
    }
    return text + escapeControls(decodeWellFormed(bytes.mid(run)));
}

} // namespace cli
