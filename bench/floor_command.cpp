// floor_command: the shorten command as a plain program would do it, the
// floor the window's command is held against. One libcurl handle, reused
// across commands; the short link, then the QR picture, decoded with Qt's
// image reader.
//
//   floor_command [--commands N]
//
// Uses the same BREVORA_* variables as the program and prints the same
// key=value lines as command_probe. Exit status 1 if a command failed.

#include "commandreport.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

size_t append(char *data, size_t size, size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "floor_command: %s\n", message.c_str());
    std::exit(1);
}

std::string escaped(CURL *curl, const std::string &value)
{
    char *text = curl_easy_escape(curl, value.c_str(), int(value.size()));
    std::string result = text ? text : "";
    curl_free(text);
    return result;
}

// One GET on the shared handle; the body, or exit on any failure.
std::string get(CURL *curl, const std::string &url, bool first, bool last)
{
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A command connects afresh and closes what it used when it ends, as
    // the program does; within a command a connection to the same host is
    // used again.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, first ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, last ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        fail(url + ": " + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        fail(url + ": status " + std::to_string(status));
    return body;
}

} // namespace

int main(int argc, char *argv[])
{
    // Only so that Qt finds its image plugins the usual way.
    QCoreApplication application(argc, argv);
    int commands = 210;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--commands") == 0)
            commands = std::atoi(argv[i + 1]);
    }
    if (commands < 11 || commands > 10000)
        fail("--commands wants a number from 11 to 10000");
    const char *shortener = std::getenv("BREVORA_SHORTENER_URL");
    const char *qr = std::getenv("BREVORA_QR_URL");
    const char *extraCa = std::getenv("BREVORA_EXTRA_CA_CERTS");
    if (!shortener || !qr || !extraCa)
        fail("BREVORA_SHORTENER_URL, BREVORA_QR_URL and BREVORA_EXTRA_CA_CERTS are needed");

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        fail("curl_global_init failed");
    CURL *curl = curl_easy_init();
    if (!curl)
        fail("curl_easy_init failed");
    // Each command ends by closing its connection, as the program does after
    // the picture; the shortening request opens a new one.
    // The system's authorities and the extra one, as the program trusts.
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    curl_easy_setopt(curl, CURLOPT_CAINFO, extraCa);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT,
                     "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0");

    std::vector<double> samples;
    samples.reserve(size_t(commands));
    long rssAfter10 = -1;
    for (int n = 1; n <= commands; ++n) {
        const std::string longAddress =
            "https://www.example.com/articles/2024/05/a-rather-long-path-to-shorten/"
            "index.html?utm_source=newsletter&utm_medium=email&item=" +
            std::to_string(n);
        QElapsedTimer timer;
        timer.start();
        const std::string link = get(
            curl, std::string(shortener) + "/--?url=" + escaped(curl, longAddress), true, false);
        const std::string png =
            get(curl, std::string(qr) + "/qr/?clean=1&text=" + escaped(curl, link), false, true);
        QByteArray bytes = QByteArray::fromRawData(png.data(), qsizetype(png.size()));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        const QImage image = reader.read();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (image.isNull() || link.rfind("https://", 0) != 0)
            fail("a command did not end with a link and a picture");
        samples.push_back(ms);
        if (n == 10)
            rssAfter10 = bench::residentKib();
    }
    const long rssAfterLast = bench::residentKib();
    curl_easy_cleanup(curl);
    curl_global_cleanup();

    bench::printCommandReport(samples, rssAfter10, rssAfterLast);
    return 0;
}
