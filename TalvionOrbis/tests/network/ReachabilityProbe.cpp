// Runs the network status observer over the machine's reachability monitor, as the application
// chooses it, in the namespace the probe starts in, and writes each posted status to standard
// output as "status <printed form>". Without NetworkManager on a system bus that is the rtnetlink
// watch of the default route.
#include <QCoreApplication>

#include <cstdio>

#include "Core/NetworkStatusObserver.h"
#include "Core/NotificationNames.h"
#include "network/QtReachabilityMonitor.h"
#include "network/RouteReachabilityMonitor.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    auto& center = platform::NotificationCenter::defaultCenter();
    auto observation = platform::observe(
        center, orbis::NotificationName::networkStatusDidChange, nullptr, [](const platform::Notification& n) {
            const auto* status = n.value<orbis::NetworkStatus>(orbis::NotificationUserInfoKey::networkStatus);
            std::printf("status %s\n", status != nullptr ? orbis::describe(*status).c_str() : "<none>");
            std::fflush(stdout);
        });
    auto monitor = platform::network::makeSystemReachabilityMonitor();
    if (!dynamic_cast<platform::network::RouteReachabilityMonitor*>(monitor.get())) {
        std::printf("not the rtnetlink watch\n");
        return 3;
    }
    auto observer = orbis::NetworkStatusObserver::make(monitor, nullptr, {center});
    if (!observer) return 2;
    std::printf("observing\n");
    std::fflush(stdout);
    return application.exec();
}
