/*
 * Runs a dbus-daemon as a child process for tests and reads its address from the first line it
 * prints. The constructor also opens a connection of its own, which hasOwner() uses to question
 * the bus.
 */
#include "loginitem/testing/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <atomic>
#include <stdexcept>

namespace platform::loginitem::testing {

struct PrivateSessionBus::Private {
    QProcess daemon;
    QString connectionName;
};

PrivateSessionBus::PrivateSessionBus() : d_(std::make_unique<Private>()) {
    static std::atomic<int> counter{0};
    d_->daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!d_->daemon.waitForStarted(10000)) throw std::runtime_error("cannot start dbus-daemon");
    // Waits for a complete line, since a part of the address would be useless. If the daemon ends
    // or stays silent for ten seconds the loop stops, and the empty address below raises the
    // error.
    while (!d_->daemon.canReadLine() && d_->daemon.waitForReadyRead(10000)) {
    }
    address_ = d_->daemon.readLine().trimmed().toStdString();
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
    d_->connectionName = QStringLiteral("orbis-test-bus-%1").arg(++counter);
    if (!QDBusConnection::connectToBus(QString::fromStdString(address_), d_->connectionName).isConnected())
        throw std::runtime_error("cannot connect to the private bus");
}

PrivateSessionBus::~PrivateSessionBus() {
    QDBusConnection::disconnectFromBus(d_->connectionName);
    d_->daemon.kill();
    // Lets the process end before its QProcess is destroyed.
    d_->daemon.waitForFinished();
}

bool PrivateSessionBus::hasOwner(const std::string& name) const {
    QDBusConnection bus(d_->connectionName);
    return bus.interface()->isServiceRegistered(QString::fromStdString(name)).value();
}

}  // namespace platform::loginitem::testing
