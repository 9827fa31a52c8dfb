// Which cookies the client keeps: a browser's bounds, the asked host's own
// last to go.
#include "cookiebounds.h"

#include <QTest>

class CookieBoundsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cookiesToKeep_newestAndTheAskedHostsFirst_data();
    void cookiesToKeep_newestAndTheAskedHostsFirst();
};

void CookieBoundsTest::cookiesToKeep_newestAndTheAskedHostsFirst_data()
{
    QTest::addColumn<QList<QByteArray>>("held"); // as libcurl lists them
    QTest::addColumn<QByteArray>("host");        // the host just asked
    QTest::addColumn<QList<QByteArray>>("kept");

    // `count` cookies of one domain, as libcurl writes them: named
    // <tag><i>, the domain as given (a leading dot for a domain cookie).
    const auto cookies = [](const QByteArray &domain, const QByteArray &tag, int count,
                            int from = 0) {
        QList<QByteArray> lines;
        for (int i = from; i < from + count; ++i)
            lines.append(domain + "\tTRUE\t/\tFALSE\t0\t" + tag + QByteArray::number(i) + "\tv");
        return lines;
    };
    const QByteArray host = "x.sho.rt";

    const QList<QByteArray> few = cookies("sho.rt", "a", 3) + cookies("qr.example", "b", 2);
    QTest::newRow("under both limits") << few << host << few;

    QTest::newRow("51 of one domain: the oldest goes")
        << cookies("sho.rt", "a", 51) << host << cookies("sho.rt", "a", 50, 1);

    // The dot of a domain cookie, httpOnly's mark and case make no other
    // domain.
    const QList<QByteArray> spelled = cookies("sho.rt", "a", 20) + cookies(".SHO.rt", "b", 20) +
                                      cookies("#HttpOnly_.sho.rt", "c", 20);
    QTest::newRow("one domain however spelled") << spelled << host << spelled.mid(10);

    // Five domains of fifty: 250, past the total by fifty.
    QList<QByteArray> others;
    for (const char *domain : {"a.example", "b.example", "c.example", "d.example"})
        others += cookies(domain, domain, 50);
    const QList<QByteArray> own = cookies("x.sho.rt", "own", 50);
    QTest::newRow("past the total: other hosts' oldest first")
        << own + others << host << own + others.mid(50);
    QTest::newRow("a parent domain's cookies are the host's own")
        << cookies(".sho.rt", "own", 50) + others << host
        << cookies(".sho.rt", "own", 50) + others.mid(50);
    QTest::newRow("a name that only ends alike is another host")
        << cookies("sho.rt", "near", 50) + others << QByteArray("xsho.rt") << others;

    // Only the host's own are left to go: its oldest.
    QList<QByteArray> allOwn;
    for (const char *domain : {"rt", "sho.rt", "x.sho.rt", "y.x.sho.rt", "z.y.x.sho.rt"})
        allOwn += cookies(domain, domain, 50);
    QTest::newRow("past the total with the host's own alone")
        << allOwn << QByteArray("z.y.x.sho.rt") << allOwn.mid(50);
    QTest::newRow("others go whole before the host's own")
        << cookies("qr.example", "q", 10) + allOwn << QByteArray("Z.Y.X.SHO.RT") << allOwn.mid(50);
}

void CookieBoundsTest::cookiesToKeep_newestAndTheAskedHostsFirst()
{
    QFETCH(QList<QByteArray>, held);
    QFETCH(QByteArray, host);
    QFETCH(QList<QByteArray>, kept);
    QCOMPARE(cookiesToKeep(held, host), kept);
}

QTEST_GUILESS_MAIN(CookieBoundsTest)
#include "tst_cookiebounds.moc"
