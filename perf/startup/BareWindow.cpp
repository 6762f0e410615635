// The floor for start-up: a bare Qt window of the main window's size, started the same way;
// with a third argument, that text in a label, so the floor also sets up fonts.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdlib>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(argc > 2 ? std::atoi(argv[1]) : 640, argc > 2 ? std::atoi(argv[2]) : 480);
    if (argc > 3)
        new QLabel(QString::fromLocal8Bit(argv[3]), &window);
    window.show();
    return app.exec();
}
