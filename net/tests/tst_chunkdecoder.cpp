// A chunked body undone as libcurl undoes it, at once and a byte at a time.
#include "chunkdecoder.h"

#include <QTest>

// Each row runs through one decoder fed at once and another fed a byte at a time, and both have to
// agree.
class ChunkDecoderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void chunkDecoder_asLibcurlReadsChunks_data();
    void chunkDecoder_asLibcurlReadsChunks();
};

Q_DECLARE_METATYPE(ChunkDecoder::State)
Q_DECLARE_METATYPE(ChunkDecoder::Fault)

void ChunkDecoderTest::chunkDecoder_asLibcurlReadsChunks_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<ChunkDecoder::State>("state");
    QTest::addColumn<QByteArray>("decoded");
    QTest::addColumn<ChunkDecoder::Fault>("fault");

    using State = ChunkDecoder::State;
    using Fault = ChunkDecoder::Fault;
    // A done row ends in Done with no fault; a broken row ends in Broken, and its decoded bytes go
    // unchecked.
    const auto done = [](const char *name, const QByteArray &sent, const QByteArray &decoded) {
        QTest::newRow(name) << sent << State::Done << decoded << Fault::None;
    };
    const auto broken = [](const char *name, const QByteArray &sent, Fault fault) {
        QTest::newRow(name) << sent << State::Broken << QByteArray() << fault;
    };
    const QByteArray last = "0\r\n\r\n";
    done("one chunk", "5\r\nhello\r\n" + last, "hello");
    done("two chunks, upper-case hex", "3\r\nhel\r\nA\r\nlo, world!\r\n" + last, "hello, world!");
    done("no chunk before the last", last, "");
    // Bare LFs end lines as CRLF does.
    done("bare LFs", "5\nhello\n0\n\n", "hello");
    // libcurl skips whatever follows a size up to the line's end.
    done("extensions", "5;name=\"v\"\r\nhello\r\n0;x=1\r\n\r\n", "hello");
    done("anything after the size", "5 junk\r\nhello\r\n" + last, "hello");
    // Several CRs before the LF that ends a chunk's data are accepted.
    done("CRs before a chunk's LF", "5\r\nhello\r\r\r\n" + last, "hello");
    // Sixteen hex digits, leading zeros included, are the most a size may have; the seventeenth
    // gives HexTooLong.
    done("16 hex digits", "0000000000000005\r\nhello\r\n" + last, "hello");
    done("a trailer", "5\r\nhello\r\n0\r\nExpires: 0\r\n\r\n", "hello");
    done("two trailers, bare LFs", "5\nhello\n0\nA: 1\nB: 2\n\n", "hello");
    // A trailer line of 4093 bytes is accepted; one of 4094 gives LongTrailer.
    done("a trailer line of 4093 bytes", "5\r\nhello\r\n0\r\n" + QByteArray(4093, 't') + "\r\n\r\n",
         "hello");
    // Decoding stops at Done, so what follows adds nothing to the decoded bytes.
    done("bytes after the end are no body's", "5\r\nhello\r\n" + last + "HTTP/1.1 200 OK\r\n",
         "hello");

    // Size a is 10 but only five bytes came: the state is Reading, and those five are already out.
    QTest::newRow("cut amid a chunk")
        << QByteArray("a\r\nhello") << State::Reading << QByteArray("hello") << Fault::None;
    QTest::newRow("last chunk without its line end")
        << QByteArray("5\r\nhello\r\n0\r\n") << State::Reading << QByteArray("hello")
        << Fault::None;
    // 0x7fffffffffffffff, the largest signed 64-bit size, is read; 8000000000000000 is IllegalHex.
    QTest::newRow("the largest size") << QByteArray("7fffffffffffffff\r\nab") << State::Reading
                                      << QByteArray("ab") << Fault::None;

    broken("size zz", "zz\r\nhello\r\n" + last, Fault::IllegalHex);
    // A sign is not a hex digit.
    broken("size -10", "-10\r\nhello\r\n" + last, Fault::IllegalHex);
    broken("no size", "\r\nhello\r\n" + last, Fault::IllegalHex);
    broken("size past 63 bits", "8000000000000000\r\nhello\r\n" + last, Fault::IllegalHex);
    broken("17 hex digits", "00000000000000005\r\nhello\r\n" + last, Fault::HexTooLong);
    broken("20 hex digits", "ffffffffffffffffffff\r\nhello\r\n" + last, Fault::HexTooLong);
    // After five bytes of data the decoder expects the line end, so "!" there is BadChunk.
    broken("data longer than its size", "5\r\nhello!\r\n" + last, Fault::BadChunk);
    broken("a whole chunk, then no size", "5\r\nhello\r\nzz\r\n", Fault::IllegalHex);
    // Within trailers a CR has to be followed by LF.
    broken("a trailer's CR without LF", "0\r\nA: 1\rB: 2\r\n\r\n", Fault::BadChunk);
    broken("the last CR without LF", "0\r\n\rX", Fault::BadChunk);
    broken("a trailer line of 4094 bytes", "0\r\n" + QByteArray(4094, 't') + "\r\n\r\n",
           Fault::LongTrailer);
}

void ChunkDecoderTest::chunkDecoder_asLibcurlReadsChunks()
{
    QFETCH(QByteArray, sent);
    QFETCH(ChunkDecoder::State, state);
    QFETCH(QByteArray, decoded);
    QFETCH(ChunkDecoder::Fault, fault);
    // At once, and a byte at a time as a slow server sends it.
    ChunkDecoder whole;
    QByteArray wholeOut;
    // feed returns the state after these bytes; the bytewise run's returns are ignored and only
    // its final state is compared.
    QCOMPARE(whole.feed(sent.constData(), sent.size(), wholeOut), state);
    ChunkDecoder bytewise;
    QByteArray bytewiseOut;
    for (const char c : std::as_const(sent))
        bytewise.feed(&c, 1, bytewiseOut);
    QCOMPARE(bytewise.state(), state);
    QCOMPARE(whole.fault(), fault);
    QCOMPARE(bytewise.fault(), fault);
    if (state != ChunkDecoder::State::Broken) {
        QCOMPARE(wholeOut, decoded);
        QCOMPARE(bytewiseOut, decoded);
    }
    // faultText is empty exactly when no fault was recorded.
    QCOMPARE(whole.faultText().isEmpty(), fault == ChunkDecoder::Fault::None);
}

QTEST_GUILESS_MAIN(ChunkDecoderTest)
#include "tst_chunkdecoder.moc"
