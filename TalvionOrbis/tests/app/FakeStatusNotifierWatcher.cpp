// A StatusNotifier watcher with a host, as a panel that starts provides it on the session bus: it
// owns org.kde.StatusNotifierWatcher, says that a host is registered and takes the items that
// register, printing "registered <service> <sender>" for each on standard output ("ready" once
// it owns the name). It ends when killed, and its name goes with it.
//
// With --host-later the host comes after the watcher, as when a panel's watcher starts before its
// tray: IsStatusNotifierHostRegistered is false ("host asked" is printed at each read of it) until
// a line "host" on standard input, which registers the host and sends StatusNotifierHostRegistered.
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <cstring>

class Watcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

  public:
    bool host = true;

    bool isStatusNotifierHostRegistered() const {
        std::printf("host asked\n");
        std::fflush(stdout);
        return host;
    }
    void registerHost() {
        host = true;
        emit StatusNotifierHostRegistered();
    }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const { return items_; }

  public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        items_ << service;
        std::printf("registered %s %s\n", qPrintable(service), qPrintable(message.service()));
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    QStringList items_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Watcher watcher;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    if (argc > 1 && std::strcmp(argv[1], "--host-later") == 0) {
        watcher.host = false;
        QObject::connect(&input, &QSocketNotifier::activated, &watcher, [&] {
            char line[64] = {};
            const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
            if (n <= 0) {
                input.setEnabled(false);
                return;
            }
            if (std::strncmp(line, "host", 4) == 0) watcher.registerHost();
        });
    } else {
        input.setEnabled(false);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "cannot own org.kde.StatusNotifierWatcher\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "FakeStatusNotifierWatcher.moc"
