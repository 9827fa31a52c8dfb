#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <functional>
#include <variant>

namespace cli {

// Standard input, read by hand in bounded pieces: a line that outgrows any
// address is refused as soon as it does and skipped to its end, so memory
// stays small whatever arrives (one endless line too). Its first bytes tell
// how the rest is written: UTF-8, or UTF-16 as Windows writes it, whose
// lines come out as UTF-8 too. It reads through the function it is given,
// so any bytes can be fed to it.
class LineReader
{
public:
    // One read of at most `room` bytes into `into`: the bytes read (0 at the
    // end), or -error (errno on POSIX, a Windows error code on Windows).
    using Read = std::function<qint64(char *into, qint64 room)>;

    struct TooLong
    {
        QByteArray start; // the line's first bytes, for the message
    };
    struct ReadError
    {
        int error;
    };
    struct BrokenUtf16 // a lone half of a surrogate pair, or an odd last byte
    {};
    struct End
    {};
    // A line without its line end ("\n" or "\r\n").
    using Line = std::variant<QByteArray, TooLong, ReadError, BrokenUtf16, End>;

    // Lines longer than maxLine bytes are TooLong.
    LineReader(Read read, qsizetype maxLine);

    Line next();

    // How much of a line too long the message shows, at most.
    static constexpr qsizetype ShownPrefix = 60;
    // The most one read asks for.
    static constexpr qsizetype Piece = 64 * 1024;

private:
    static constexpr int Utf16Broken = -1; // fill()'s word for it, beside errno values

    // How standard input is written, told by its first bytes.
    enum class Encoding { NotYetKnown, Utf8, Utf16LE, Utf16BE };

    static TooLong tooLong(const QByteArray &line);
    static QByteArray withoutCarriageReturn(QByteArray line);
    int fill();
    QByteArray takeSignature(QByteArray head);

    Read m_read;
    qsizetype m_maxLine;
    QByteArray m_buffer; // UTF-8, or bytes as they came
    QByteArray m_head;   // the first bytes, until they tell the encoding
    Encoding m_encoding = Encoding::NotYetKnown;
    QStringDecoder m_decoder; // for UTF-16
    qint64 m_utf16Bytes = 0;
    QString m_pendingHalf;   // a surrogate pair's first half, read last
    qsizetype m_start = 0;   // where the line not yet taken begins
    qsizetype m_scanned = 0; // up to here m_buffer holds no '\n' past m_start
    bool m_skipping = false; // inside a refused line
    bool m_atEnd = false;
};

} // namespace cli
