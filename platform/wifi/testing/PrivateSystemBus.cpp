/*
 * Runs a dbus-daemon as a child process on a socket in its own folder, and reads the address to
 * connect to from the daemon's output. The constructor returns only once that address is known, so
 * clients can connect straight away.
 */
#include "wifi/testing/PrivateSystemBus.h"

#include <QProcess>

#include <fstream>
#include <stdexcept>

namespace platform::wifi::testing {

PrivateSystemBus::PrivateSystemBus() : daemon_(std::make_unique<QProcess>()) {
    const auto config = folder_.path() / "system.conf";
    const auto socket = folder_.path() / "system_bus_socket";
    {
        // The block closes the stream, which flushes the configuration to disk before the daemon
        // reads it.
        std::ofstream out(config);
        out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
        if (!out) throw std::runtime_error("cannot write " + config.string());
    }
    // With --nofork the daemon stays the process started here, so the destructor's kill() reaches
    // it.
    daemon_->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(10000)) throw std::runtime_error("cannot start dbus-daemon");
    // Output may come in pieces, so this waits for a whole line. If the daemon exits or stays
    // silent for ten seconds, the loop ends and an empty address throws below.
    while (!daemon_->canReadLine() && daemon_->waitForReadyRead(10000)) {
    }
    address_ = daemon_->readLine().trimmed().toStdString();
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

PrivateSystemBus::~PrivateSystemBus() {
    daemon_->kill();
    daemon_->waitForFinished();
}

}  // namespace platform::wifi::testing
