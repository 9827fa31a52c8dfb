// The certificates a server sent, as libcurl lists them and as a bundle
// file holds them, for Windows' own check of the chain.
#include "chainprobe.h"
#include "testserver.h"

#include <QSslCertificate>
#include <QTest>

#include <curl/curl.h>

#include <vector>

class ChainProbeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void certificatesOf_takesEachCertField();
};

// The certificates of CURLINFO_CERTINFO, as libcurl lists them: fields of
// each, the certificate itself in "Cert:" as PEM without line ends.
void ChainProbeTest::certificatesOf_takesEachCertField()
{
    const TestPki &pki = TestPki::instance();
    const QByteArray leaf = QSslCertificate(pki.server.certPem).toDer();
    const QByteArray authority = QSslCertificate(pki.authority.certPem).toDer();
    QVERIFY(!leaf.isEmpty() && !authority.isEmpty());
    const auto pem = [](const QByteArray &der, const char *lineEnd) -> QByteArray {
        QByteArray text = "-----BEGIN CERTIFICATE-----" + QByteArray(lineEnd);
        const QByteArray base64 = der.toBase64();
        for (qsizetype at = 0; at < base64.size(); at += 64)
            text += base64.mid(at, 64) + lineEnd;
        return text + "-----END CERTIFICATE-----" + lineEnd;
    };
    std::vector<QByteArray> lines = {
        "Subject:CN = localhost",
        "Cert:" + pem(leaf, ""),
        "Issuer:CN = Brevora Test Authority",
        "Cert:" + pem(authority, "\r\n"),
        "Cert:-----BEGIN CERTIFICATE-----@@not base64@@-----END CERTIFICATE-----",
        "Cert:-----BEGIN CERTIFICATE-----" + authority.toBase64(), // cut short
    };
    curl_slist nodes[6];
    for (size_t i = 0; i < lines.size(); ++i)
        nodes[i] = {lines[i].data(), i + 1 < lines.size() && i != 1 ? &nodes[i + 1] : nullptr};
    // Two certificates' fields: the leaf's first two lines, then the rest.
    curl_slist *perCertificate[] = {&nodes[0], &nodes[2]};
    const curl_certinfo info{2, perCertificate};
    QCOMPARE(certificatesOf(&info), (std::vector<QByteArray>{leaf, authority}));

    // A bundle file as people write it: text around the blocks.
    QCOMPARE(pemCertificates("# the test authority\n" + pem(authority, "\n") + "\nthe end\n" +
                             pem(leaf, "\n")),
             (std::vector<QByteArray>{authority, leaf}));
    QCOMPARE(pemCertificates(QByteArray()), std::vector<QByteArray>());
}

QTEST_GUILESS_MAIN(ChainProbeTest)
#include "tst_chainprobe.moc"
