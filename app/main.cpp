#include "addresstext.h"
#include "arguments.h"
#include "displaystart.h"
#include "environment.h"
#include "errorbox.h"
#include "failure.h"
#include "mainwindow.h"
#include "options.h"
#include "printrun.h"
#include "sessionbus.h"
#include "standardstreams.h"
#include "useragent.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Standard output as the last word of a command: a lost --help or version
// is a failure, said on standard error.
int printOrFail(const QString &text)
{
    if (const int error = cli::streams::writeText(stdout, text)) {
        cli::streams::writeText(
            stderr, QStringLiteral("brevora: ") +
                        errorBoxText({failureText(
                            Failure(Failure::Kind::OutputWrite, cli::streams::reason(error)))}) +
                        QLatin1Char('\n'));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Decided before any application object exists: only the window may
    // need a display.
    cli::streams::holdClosed();
    const cli::Options options = cli::parse(commandLineArguments(argc, argv));
    if (options.mode != cli::Options::Mode::Window &&
        options.mode != cli::Options::Mode::WindowWithAddress)
        cli::streams::useParentConsole();
    switch (options.mode) {
    case cli::Options::Mode::Help:
        return printOrFail(cli::helpText());
    case cli::Options::Mode::Version:
        return printOrFail(QStringLiteral("brevora " BREVORA_VERSION "\n"));
    case cli::Options::Mode::UsageError:
        cli::streams::writeText(stderr, QStringLiteral("brevora: ") + options.error +
                                            QStringLiteral("\nПодробнее: brevora --help\n"));
        return 2;
    case cli::Options::Mode::Print:
    case cli::Options::Mode::Window:
    case cli::Options::Mode::WindowWithAddress:
        break;
    }
    // The window takes text; bytes that are not UTF-8 would reach it changed.
    QString address;
    if (options.mode == cli::Options::Mode::WindowWithAddress) {
        const QByteArray &bytes = options.addresses.constFirst();
        const std::optional<QString> text = cli::exactText(bytes);
        if (!text) {
            cli::streams::writeText(stderr, cli::printable(bytes) + QStringLiteral(": ") +
                                                errorBoxText({failureText(cli::notText(bytes))}) +
                                                QLatin1Char('\n'));
            return 1;
        }
        address = *text;
    }

    seedRandomUserAgent(
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                   std::chrono::system_clock::now().time_since_epoch().count()));

    const ServiceConfiguration services = configurationFromEnvironment();
    if (options.mode == cli::Options::Mode::Print) {
        QCoreApplication application(argc, argv);
        return cli::runPrint(options, services);
    }

    keepSessionBusFromAutolaunching();
    std::optional<DisplayStart> start(std::in_place);
    QApplication application(argc, argv);
    start.reset();
    // Brevora keeps no settings. What Qt keeps through QSettings, the file
    // dialog's history in QtProject.conf among it, goes to a folder of this
    // process's own, removed at exit. Should no such folder be made, the
    // path lies under the program's own file, where no folder can be made
    // either. (The registry, QSettings' native format on Windows, goes
    // nowhere else: the window asks Windows' own dialog there.)
    QTemporaryDir qtSettings(QDir::tempPath() + QStringLiteral("/brevora-XXXXXX"));
    const QString settingsPath = qtSettings.isValid() ? qtSettings.path()
                                                      : QCoreApplication::applicationFilePath() +
                                                            QStringLiteral("/settings");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settingsPath);
    // Lets Wayland desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.brevora.Brevora"));
    int status = 0;
    {
        MainWindow window(services);
        window.setVerifying(options.verify);
        window.show();
        if (options.mode == cli::Options::Mode::WindowWithAddress)
            QTimer::singleShot(0, &window, [&window, address] { window.shorten(address); });
        status = QApplication::exec();
    }
    // Qt 6.4's Wayland plugin can hang now and then while it shuts its event
    // thread down, leaving an invisible process behind. Nothing is left to
    // save by then, so the process ends here.
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        qtSettings.remove();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
