// The browser identity each request carries: its shape, its bounds, and the
// one generator it is drawn from.
#include "useragent.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <random>

class UserAgentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void randomUserAgent_hasTheBrowserShapeAndBounds();
    void randomUserAgent_drawsAThenBFromOneGenerator();
};

static const QRegularExpression IdentityPattern(QStringLiteral(
    R"(^Mozilla/5\.0 \(Windows NT 10\.0; Win64; x64\) AppleWebKit/537\.36 \(KHTML, like Gecko\) )"
    R"(Chrome/48\.0\.(0|[1-9][0-9]*)\.82 Safari/537\.36 Edge/14\.(-?[1-9][0-9]*|0)$)"));

void UserAgentTest::randomUserAgent_hasTheBrowserShapeAndBounds()
{
    seedRandomUserAgent(12345);
    int negatives = 0;
    QSet<QString> seen;
    constexpr int Draws = 20000;
    for (int i = 0; i < Draws; ++i) {
        const QString identity = RandomUserAgent();
        const QRegularExpressionMatch m = IdentityPattern.match(identity);
        QVERIFY2(m.hasMatch(), qPrintable(identity));
        const qint64 a = m.captured(1).toLongLong();
        const qint64 b = m.captured(2).toLongLong();
        QVERIFY(a >= 0 && a < 0x107A3FFF);
        // b is an unsigned draw below 0xA4C67FFF read as signed 32 bits.
        QVERIFY(b >= -0x80000000LL && b <= 0x7FFFFFFFLL);
        if (b < 0) {
            QVERIFY(b + 0x100000000LL < 0xA4C67FFFLL);
            ++negatives;
        }
        seen.insert(identity);
    }
    // (0xA4C67FFF - 2^31) / 0xA4C67FFF is about 22 %.
    QVERIFY2(negatives > Draws * 0.20 && negatives < Draws * 0.24,
             qPrintable(QString::number(negatives)));
    QVERIFY(seen.size() > Draws - 5);
}

void UserAgentTest::randomUserAgent_drawsAThenBFromOneGenerator()
{
    // The same seed gives the same sequence: one generator, nothing else drawn.
    seedRandomUserAgent(7);
    const QString first = RandomUserAgent();
    const QString second = RandomUserAgent();
    QVERIFY(first != second);
    seedRandomUserAgent(7);
    QCOMPARE(RandomUserAgent(), first);
    QCOMPARE(RandomUserAgent(), second);

    // a is drawn before b: with std::mt19937 seeded 7, uniform draws below the
    // two bounds in that order.
    std::mt19937 engine(7);
    const auto a = std::uniform_int_distribution<std::uint32_t>(0, 0x107A3FFFu - 1)(engine);
    const auto b = std::uniform_int_distribution<std::uint32_t>(0, 0xA4C67FFFu - 1)(engine);
    QVERIFY(first.contains(QStringLiteral("Chrome/48.0.") + QString::number(a) +
                           QStringLiteral(".82")));
    QVERIFY(first.endsWith(QStringLiteral("Edge/14.") + QString::number(std::int32_t(b))));
}

QTEST_GUILESS_MAIN(UserAgentTest)
#include "tst_useragent.moc"
