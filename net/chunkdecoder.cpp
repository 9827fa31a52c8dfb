/*
 * Undoes chunked transfer coding incrementally. feed takes the body in pieces of any size, appends
 * each chunk's data to decoded, and keeps its place between calls in the step, size and
 * trailer-line members. It stops at the first fault, which is recorded for faultText, or once the
 * final line end is read; bytes after that point are not consumed.
 */
#include "chunkdecoder.h"

#include <QString>

#include <algorithm>
#include <limits>

namespace {

// libcurl's CHUNK_MAXNUM_LEN for a 64-bit curl_off_t.
constexpr int MaxHexDigits = 16;
// libcurl's DYN_H1_TRAILER: its buffer for one trailer line, line end and a
// terminating NUL included.
constexpr qsizetype TrailerBuffer = 4096;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Records the fault and sets the state, so every later feed returns Broken without reading.
ChunkDecoder::State ChunkDecoder::broken(Fault fault)
{
    m_fault = fault;
    return m_state = State::Broken;
}

// Step by step as Curl_httpchunk_read, whose leniencies are kept: anything
// between a size and its line's end (extensions or not), CRs before a
// chunk's LF, bare LFs for CRLFs.
ChunkDecoder::State ChunkDecoder::feed(const char *data, qsizetype size, QByteArray &decoded)
{
    qsizetype i = 0;
    while (i < size && m_state == State::Reading) {
        const char c = data[i];
        switch (m_step) {
        case Step::Size:
            if (const int digit = hexValue(c); digit >= 0) {
                // Sixteen hex digits fill 64 bits, so the size cannot wrap; a seventeenth digit is
                // refused.
                if (m_hexDigits == MaxHexDigits)
                    return broken(Fault::HexTooLong);
                m_size = m_size * 16 + quint64(digit);
                ++m_hexDigits;
                ++i;
                break;
            }
            // The first non-hex byte ends the size without being consumed. A size with no digits,
            // or one over qint64's maximum, is refused.
            if (m_hexDigits == 0 || m_size > quint64(std::numeric_limits<qint64>::max()))
                return broken(Fault::IllegalHex);
            m_step = Step::SizeLineEnd;
            break;
        // Everything up to and including the LF is skipped: "1a;ext\r\n" gives size 26, then Data.
        case Step::SizeLineEnd:
            if (c == '\n')
                m_step = m_size == 0 ? Step::Trailer : Step::Data;
            ++i;
            break;
        case Step::Data: {
            // Takes as much of the chunk as this piece holds, so a chunk split across feeds
            // resumes in the next call.
            const qsizetype piece = qsizetype(std::min<quint64>(m_size, quint64(size - i)));
            decoded.append(data + i, piece);
            m_size -= quint64(piece);
            i += piece;
            if (m_size == 0)
                m_step = Step::DataEnd;
            break;
        }
        case Step::DataEnd:
            if (c == '\n') {
                m_step = Step::Size;
                // m_size is already 0 here, so only the digit count needs resetting.
                m_hexDigits = 0;
            } else if (c != '\r') {
                return broken(Fault::BadChunk);
            }
            ++i;
            break;
        case Step::Trailer:
            if (c == '\r' || c == '\n') {
                // A line end with no trailer text before it is left unread for TrailerEnd to take
                // as the last line. After a trailer line, a CR is consumed and TrailerLf must then
                // see an LF, while an LF is left for TrailerLf to read.
                if (m_trailerLine == 0) {
                    // No trailer line (left): the final line end.
                    m_step = Step::TrailerEnd;
                    break;
                }
                // The line, its line end and a NUL must fit within TrailerBuffer; a longer line is
                // refused.
                if (m_trailerLine + 3 > TrailerBuffer)
                    return broken(Fault::LongTrailer);
                m_trailerLine = 0;
                m_step = Step::TrailerLf;
                if (c == '\n')
                    break; // read again as the LF it waits for
            } else {
                if (m_trailerLine + 2 > TrailerBuffer)
                    return broken(Fault::LongTrailer);
                ++m_trailerLine;
            }
            ++i;
            break;
        case Step::TrailerLf:
            if (c != '\n')
                return broken(Fault::BadChunk);
            m_step = Step::TrailerEnd;
            ++i;
            break;
        case Step::TrailerEnd:
            // Trace for "0\r\n\r\n": after the size line, Trailer passes the CR on unread, it is
            // consumed here, and LastLf takes the LF.
            if (c != '\r' && c != '\n') {
                m_step = Step::Trailer; // another trailer line
                break;
            }
            if (c == '\r')
                ++i;
            m_step = Step::LastLf;
            break;
        case Step::LastLf:
            if (c != '\n')
                return broken(Fault::BadChunk);
            ++i;
            m_state = State::Done;
            break;
        }
    }
    return m_state;
}

QString ChunkDecoder::faultText() const
{
    switch (m_fault) {
    case Fault::None:
        return {};
    case Fault::HexTooLong:
        return QStringLiteral("Too long hexadecimal number in chunked-encoding");
    case Fault::IllegalHex:
        return QStringLiteral("Illegal or missing hexadecimal sequence in chunked-encoding");
    case Fault::BadChunk:
        return QStringLiteral("Malformed encoding found in chunked-encoding");
    case Fault::LongTrailer:
        return QStringLiteral("Out of memory in chunked-encoding");
    }
    return {};
}
