#include "Unit1.h"
#include "useragent.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before Qt starts, so it needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("brevora " BREVORA_VERSION);
        return 0;
    }
    QApplication application(argc, argv);
    // Lets Wayland desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.brevora.Brevora"));
    seedRandomUserAgent(
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                   std::chrono::system_clock::now().time_since_epoch().count()));

    TForm1 Form1;
    Form1.show();
    return application.exec();
}
