#include "commandline.h"
#include "environment.h"
#include "mainwindow.h"
#include "useragent.h"

#include <QApplication>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    // Decided before any application object exists: only the window may
    // need a display.
    const cli::Options options = cli::parse(argumentsOf(argc, argv));
    switch (options.mode) {
    case cli::Options::Mode::Help:
        cli::print(stdout, cli::helpText());
        return 0;
    case cli::Options::Mode::Version:
        cli::print(stdout, QStringLiteral("brevora " BREVORA_VERSION "\n"));
        return 0;
    case cli::Options::Mode::UsageError:
        cli::print(stderr, QStringLiteral("brevora: ") + options.error +
                               QStringLiteral("\nПодробнее: brevora --help\n"));
        return 2;
    case cli::Options::Mode::Print:
    case cli::Options::Mode::Window:
    case cli::Options::Mode::WindowWithAddress:
        break;
    }

    seedRandomUserAgent(
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                   std::chrono::system_clock::now().time_since_epoch().count()));

    const ServiceConfiguration services = configurationFromEnvironment();
    if (options.mode == cli::Options::Mode::Print) {
        QCoreApplication application(argc, argv);
        return cli::runPrint(options, services);
    }

    // Brevora keeps no settings. Qt's file dialog would keep its history in
    // the user's QtProject.conf through QSettings; give it nowhere to write.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    QApplication application(argc, argv);
    // Lets Wayland desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.brevora.Brevora"));
    int status = 0;
    {
        MainWindow window(services);
        window.show();
        if (options.mode == cli::Options::Mode::WindowWithAddress)
            QTimer::singleShot(0, &window, [&window, address = options.addresses.constFirst()] {
                window.shorten(address);
            });
        status = QApplication::exec();
    }
    // Qt 6.4's Wayland plugin can hang now and then while it shuts its event
    // thread down, leaving an invisible process behind. Nothing is left to
    // save by then, so the process ends here.
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
