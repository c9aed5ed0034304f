// TalvionOrbisLauncher: started by the desktop at login (the application's login item), it starts
// the application unless that already runs. Links Qt Core and Qt D-Bus only.
#include <QCoreApplication>
#include <QDBusConnection>

#include "AppDelegate.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    orbis::launcher::AppDelegate delegate(QStringLiteral(ORBIS_LAUNCHER_IDENTIFIER),
                                          QCoreApplication::applicationFilePath(), QDBusConnection::sessionBus());
    if (const auto status = delegate.applicationDidFinishLaunching()) return *status;
    return application.exec();
}
