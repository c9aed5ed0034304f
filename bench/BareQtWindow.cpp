// The yardstick of the start benchmark (StartBench.cpp): the least a Qt 6 Widgets program does to
// put a window on screen. An application that starts within a small multiple of this has little
// left to cut.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(400, 300);
    window.show();
    return QApplication::exec();
}
