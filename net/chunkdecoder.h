#pragma once

#include <QByteArray>
#include <QString>

// A chunked body (RFC 9112 §7.1) undone exactly as libcurl 7.88 undoes it
// (http_chunks.c), so that what this takes libcurl takes and what this
// refuses libcurl refuses. The client turns libcurl's own decoding off:
// libcurl still reads the chunks to find where the body ends, but hands
// them over as they came, before it reads them itself. So a broken chunk is
// a fact found here, not one read out of libcurl's message. Pure.
class ChunkDecoder
{
public:
    enum class State { Reading, Done, Broken };
    enum class Fault {
        None,
        HexTooLong,  // a size of more than 16 hex digits
        IllegalHex,  // no size where one belongs, or one past 63 bits
        BadChunk,    // bytes where a line's end belongs
        LongTrailer, // a trailer line past libcurl's 4 KiB
    };

    // Reads the next bytes of the body as sent and appends the chunks' data
    // to `decoded`. Bytes after the body's end are not the body's: libcurl
    // drops them, and so does this.
    State feed(const char *data, qsizetype size, QByteArray &decoded);
    State state() const { return m_state; }
    Fault fault() const { return m_fault; }
    // libcurl's words for the fault, as its message gives them.
    QString faultText() const;

private:
    enum class Step { Size, SizeLineEnd, Data, DataEnd, Trailer, TrailerLf, TrailerEnd, LastLf };
    State broken(Fault fault);

    State m_state = State::Reading;
    Fault m_fault = Fault::None;
    Step m_step = Step::Size;
    int m_hexDigits = 0;
    quint64 m_size = 0; // of the chunk being read, then what is left of it
    qsizetype m_trailerLine = 0;
};
