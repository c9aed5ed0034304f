/*
 * Runs a private dbus-daemon and sends logind's manager signals over it. The constructor starts
 * the daemon, reads its address and opens two named connections, of which only the first may own
 * logind's name. The prepare methods go through sendSignal(), which picks a connection by name and
 * waits until the daemon has handled the signal.
 */
#include "power/testing/FakeLogind.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QVariant>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace platform::power::testing {

struct FakeLogind::Private {
    QProcess daemon;
    QString logindName;
    QString impostorName;
};

FakeLogind::FakeLogind(bool ownName) : d_(std::make_unique<Private>()) {
    // Connection names are shared by the whole process, so the number keeps several instances
    // apart.
    static std::atomic<int> counter{0};
    const int n = ++counter;
    // --nofork keeps the daemon as this QProcess's own child, so kill() reaches it; the address is
    // printed on standard output.
    d_->daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!d_->daemon.waitForStarted(10000)) throw std::runtime_error("cannot start dbus-daemon");
    // Waits for a whole line. If the daemon exits or stays silent for ten seconds the loop ends,
    // and an empty address is caught below.
    while (!d_->daemon.canReadLine() && d_->daemon.waitForReadyRead(10000)) {
    }
    address_ = d_->daemon.readLine().trimmed().toStdString();
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");

    d_->logindName = QStringLiteral("fake-login1-%1").arg(n);
    d_->impostorName = QStringLiteral("fake-login1-impostor-%1").arg(n);
    auto logind = QDBusConnection::connectToBus(QString::fromStdString(address_), d_->logindName);
    auto impostor = QDBusConnection::connectToBus(QString::fromStdString(address_), d_->impostorName);
    if (!logind.isConnected() || !impostor.isConnected()) throw std::runtime_error("cannot connect to the private bus");
    if (ownName && !logind.registerService(QStringLiteral("org.freedesktop.login1")))
        throw std::runtime_error("cannot own org.freedesktop.login1");
}

FakeLogind::~FakeLogind() {
    QDBusConnection::disconnectFromBus(d_->logindName);
    QDBusConnection::disconnectFromBus(d_->impostorName);
    d_->daemon.kill();
    // Waits for the killed process to end before QProcess is destroyed.
    d_->daemon.waitForFinished();
}

void FakeLogind::prepareForSleep(bool start) { sendSignal("PrepareForSleep", {QVariant(start)}); }

void FakeLogind::prepareForShutdown(bool start) { sendSignal("PrepareForShutdown", {QVariant(start)}); }

void FakeLogind::sendSignal(const std::string& member, const std::vector<QVariant>& arguments, bool asImpostor) {
    auto message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                              QStringLiteral("org.freedesktop.login1.Manager"),
                                              QString::fromStdString(member));
    // The signal's signature follows from the QVariant types: a bool gives "b", an int "i", no
    // arguments an empty signature.
    for (const auto& argument : arguments) message << argument;
    QDBusConnection bus(asImpostor ? d_->impostorName : d_->logindName);
    // send() only queues the message, so success here does not yet mean that the daemon has seen
    // it.
    if (!bus.send(message)) throw std::runtime_error("cannot send " + member);
    // The daemon handles one connection's messages in order: once this call is answered, the
    // signal has been routed.
    if (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).isValid())
        throw std::runtime_error("the private bus does not answer");
}

}  // namespace platform::power::testing
