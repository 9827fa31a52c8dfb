// command_probe: times the shorten command in the real window, from the press
// of the button to the QR picture on the screen, many times in one window.
//
//   command_probe [--commands N] [--samples FILE]
//
// Needs BREVORA_SHORTENER_URL, BREVORA_QR_URL and BREVORA_EXTRA_CA_CERTS
// (the stand-in's first lines). Prints key=value lines: the first command,
// the median and 90th percentile of the rest, and resident memory after
// command 10 and after the last one. Exit status 1 if a command failed.

#include "commandreport.h"
#include "environment.h"
#include "mainwindow.h"
#include "useragent.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Calls back when a widget begins to paint.
class PaintWatch final : public QObject
{
public:
    std::function<void()> onPaint;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && onPaint)
            onPaint();
        return QObject::eventFilter(watched, event);
    }
};

[[noreturn]] void fail(const char *message)
{
    std::fprintf(stderr, "command_probe: %s\n", message);
    std::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // As main() does.
    seedRandomUserAgent(
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                   std::chrono::system_clock::now().time_since_epoch().count()));

    int commands = 210;
    QString samplesPath;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--commands"))
            commands = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--samples"))
            samplesPath = args[i + 1];
    }
    if (commands < 11 || commands > 10000)
        fail("--commands wants a number from 11 to 10000");
    if (qEnvironmentVariableIsEmpty("BREVORA_SHORTENER_URL"))
        fail("BREVORA_SHORTENER_URL is not set; start the stand-in first");

    MainWindow form(configurationFromEnvironment());
    form.show();
    auto *longField = form.findChild<QLineEdit *>(QStringLiteral("bsSkinEdit1"));
    auto *shortField = form.findChild<QLineEdit *>(QStringLiteral("bsSkinEdit2"));
    auto *button = form.findChild<QPushButton *>(QStringLiteral("bsSkinButton1"));
    auto *picture = form.findChild<QWidget *>(QStringLiteral("Image1"));
    if (!longField || !shortField || !button || !picture)
        fail("the window lacks the expected widgets");

    QElapsedTimer bound;
    bound.start();
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && bound.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!form.windowHandle() || !form.windowHandle()->isExposed())
        fail("the window was never shown");
    // Let the first paint settle before the first press.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    PaintWatch watch;
    picture->installEventFilter(&watch);

    std::vector<double> samples;
    samples.reserve(size_t(commands));
    long rssAfter10 = -1;
    for (int n = 1; n <= commands; ++n) {
        // A new address each time, as a user would paste.
        longField->setText(
            QStringLiteral("https://www.example.com/articles/2024/05/a-rather-long-path-to-shorten/"
                           "index.html?utm_source=newsletter&utm_medium=email&item=%1")
                .arg(n));
        // The pasted address is drawn before the press, as it would be for a
        // user; only the command is timed.
        QCoreApplication::processEvents();
        bool finished = false;
        bool shown = false;
        QEventLoop loop;
        // The picture is painted on the update after the command has ended.
        const QMetaObject::Connection onFinished = QObject::connect(
            &form, &MainWindow::commandFinished, &loop, [&finished] { finished = true; });
        watch.onPaint = [&] {
            if (!finished || shown)
                return;
            shown = true;
            // Back in the event loop, the paint has been flushed to the window.
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        };
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);

        QElapsedTimer timer;
        timer.start();
        button->click();
        loop.exec();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        watch.onPaint = nullptr;
        QObject::disconnect(onFinished);

        if (!shown)
            fail("a command did not end with a picture within 15 s");
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                fail(qPrintable(QStringLiteral("a command failed: ") +
                                static_cast<QMessageBox *>(w)->text()));
        }
        if (!shortField->text().startsWith(QLatin1String("https://")))
            fail("a command ended without a short link");
        samples.push_back(ms);
        if (n == 10)
            rssAfter10 = bench::residentKib();
    }
    const long rssAfterLast = bench::residentKib();

    if (!samplesPath.isEmpty()) {
        QFile out(samplesPath);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (const double s : samples)
                out.write(QByteArray::number(s, 'f', 3) + '\n');
        }
    }
    bench::printCommandReport(samples, rssAfter10, rssAfterLast);
    return 0;
}
