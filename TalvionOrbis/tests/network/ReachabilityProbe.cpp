// Runs the network status observer over the rtnetlink watch of the namespace it starts in and
// writes each posted status to standard output as "status <printed form>".
#include <QCoreApplication>

#include <cstdio>

#include "Core/NetworkStatusObserver.h"
#include "Core/NotificationNames.h"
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
    auto observer = orbis::NetworkStatusObserver::make(std::make_shared<platform::network::RouteReachabilityMonitor>(),
                                                       nullptr, {center});
    if (!observer) return 2;
    std::printf("observing\n");
    std::fflush(stdout);
    return application.exec();
}
