// The start-up and memory floor: the least a Qt Widgets program does to put a
// frameless window of Brevora's size on the screen.
//
//   floor_window          an empty window, the floor proper
//   floor_window --text   the same with one line of text, to show what the
//                         first text costs (font configuration, shaping)

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setFixedSize(570, 330);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        auto *label = new QLabel(QStringLiteral("Сокращённая ссылка"), &window);
        label->move(10, 10);
    }
    window.show();
    return application.exec();
}
