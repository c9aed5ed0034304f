// The application's entry point.
#include <QApplication>

#include "Core/ApplicationMain.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Talvion Orbis");
    QApplication::setDesktopFileName("com.talvion.macos.orbis");
    return orbis::runApplication(application, orbis::ApplicationOptions{});
}
