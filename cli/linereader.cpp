#include "linereader.h"

#include "utf8.h"

#include <algorithm>
#include <utility>

namespace cli {

LineReader::LineReader(Read read, qsizetype maxLine)
    : m_read(std::move(read))
    , m_maxLine(maxLine)
{}

LineReader::Line LineReader::next()
{
    for (;;) {
        const qsizetype newline = m_buffer.indexOf('\n', m_scanned);
        if (newline >= 0) {
            const qsizetype start = m_start;
            m_start = m_scanned = newline + 1;
            if (m_skipping) {
                m_skipping = false;
                continue;
            }
            QByteArray line = withoutCarriageReturn(m_buffer.mid(start, newline - start));
            if (line.size() <= m_maxLine)
                return line;
            // The same answer as for a line still arriving.
            return tooLong(line);
        }
        if (m_skipping) {
            m_buffer.clear();
            m_start = 0;
        } else if (m_buffer.size() - m_start > m_maxLine + 1) {
            // Refused while it still arrives: these bytes alone are more
            // than any line may hold (one more for a final '\r').
            m_skipping = true;
            const TooLong refused = tooLong(m_buffer.mid(m_start, ShownPrefix + 4));
            m_buffer.clear();
            m_start = 0;
            m_scanned = 0;
            return refused;
        }
        m_scanned = m_buffer.size();
        if (m_atEnd) {
            const QByteArray rest = withoutCarriageReturn(m_buffer.mid(m_start));
            m_buffer.clear();
            m_start = m_scanned = 0;
            if (m_skipping || rest.isEmpty())
                return End{};
            if (rest.size() > m_maxLine)
                return tooLong(rest);
            return rest;
        }
        if (const int error = fill())
            return error == Utf16Broken ? Line(BrokenUtf16{}) : Line(ReadError{error});
    }
}

// The line's first bytes for the message, cut between characters.
LineReader::TooLong LineReader::tooLong(const QByteArray &line)
{
    qsizetype shown = 0;
    while (shown < ShownPrefix && shown < line.size()) {
        const qsizetype length = std::max<qsizetype>(1, utf8::sequenceLength(line, shown));
        if (shown + length > ShownPrefix)
            break;
        shown += length;
    }
    return TooLong{line.left(shown)};
}

QByteArray LineReader::withoutCarriageReturn(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// One read into the buffer, as UTF-8; 0, the errno that ended it, or
// Utf16Broken.
int LineReader::fill()
{
    // Lines already taken go now, so the buffer holds at most one line
    // and one piece.
    m_buffer.remove(0, m_start);
    m_scanned -= m_start;
    m_start = 0;
    QByteArray piece(Piece, Qt::Uninitialized);
    const qint64 got = m_read(piece.data(), Piece);
    if (got < 0)
        return int(-got);
    piece.resize(got);
    m_atEnd = got == 0;
    if (m_encoding == Encoding::NotYetKnown) {
        m_head += piece;
        if (m_head.size() < 4 && !m_atEnd)
            return 0;
        piece = takeSignature(std::exchange(m_head, {}));
    }
    if (m_encoding == Encoding::Utf8) {
        m_buffer += piece;
        return 0;
    }
    // Windows writes UTF-16 by default (PowerShell 5.1's ">", cmd /u);
    // its lines become the UTF-8 the rest reads, never other text.
    m_utf16Bytes += piece.size();
    // A pair may straddle two reads: its first half waits for the next.
    QString text = std::exchange(m_pendingHalf, {});
    text += QString(m_decoder(piece));
    if (!m_atEnd && !text.isEmpty() && text.back().isHighSurrogate()) {
        m_pendingHalf = text.back();
        text.chop(1);
    }
    // A lone half would turn into another character in UTF-8.
    if (m_decoder.hasError() || !QStringView(text).isValidUtf16() ||
        (m_atEnd && m_utf16Bytes % 2 != 0))
        return Utf16Broken;
    m_buffer += text.toUtf8();
    return 0;
}

// The encoding's signature, a byte order mark, is no part of the first
// line: it says how the rest is written. UTF-16 without one shows by
// its zero bytes (addresses are mostly ASCII); anything else is UTF-8.
QByteArray LineReader::takeSignature(QByteArray head)
{
    const auto at = [&head](qsizetype i) { return i < head.size() ? head.at(i) : '\x01'; };
    if (head.startsWith("\xef\xbb\xbf")) {
        m_encoding = Encoding::Utf8;
        return head.mid(3);
    }
    qsizetype mark = 0;
    if (head.startsWith("\xff\xfe")) {
        m_encoding = Encoding::Utf16LE;
        mark = 2;
    } else if (head.startsWith("\xfe\xff")) {
        m_encoding = Encoding::Utf16BE;
        mark = 2;
    } else if (at(0) != 0 && at(1) == 0 && at(2) != 0 && at(3) == 0) {
        m_encoding = Encoding::Utf16LE;
    } else if (at(0) == 0 && at(1) != 0 && at(2) == 0 && at(3) != 0) {
        m_encoding = Encoding::Utf16BE;
    } else {
        m_encoding = Encoding::Utf8;
        return head;
    }
    m_decoder = QStringDecoder(m_encoding == Encoding::Utf16LE ? QStringDecoder::Utf16LE
                                                               : QStringDecoder::Utf16BE);
    return head.mid(mark);
}

} // namespace cli
