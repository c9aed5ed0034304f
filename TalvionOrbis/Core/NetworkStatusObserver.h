#pragma once

#include <memory>
#include <string>

#include "Core/NetworkStatus.h"
#include "Shared/Retrier.h"
#include "network/ReachabilityMonitor.h"
#include "notification/NotificationCenter.h"
#include "time/Scheduler.h"
#include "wifi/SSIDProviderProtocol.h"

namespace orbis {

// The printed form of a status in log lines: "reachable(ssid: <name>)" (the name as display text,
// "nil" without one), "unknown", "notReachable".
std::string describe(const NetworkStatus& status);

// Turns the platform's reachability into "networkStatusDidChange" (user info "network-status": the
// new NetworkStatus, no sender): reachable with the current Wi-Fi network's name, not reachable, or
// unknown. A report equal to the current status posts nothing. Each change logs "[NetworkStatusObserver]
// Network status did change: <status>".
//
// When the monitor does not start, the start is tried again after the standard retry delays (1...15,
// 15...30, 30...60 s; the retries count over the observer's life), then no more. Made once, on the
// main thread, where everything of it runs (a retried start hops back there).
class NetworkStatusObserver final : public std::enable_shared_from_this<NetworkStatusObserver> {
  public:
    struct Environment {
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
        platform::Scheduler& scheduler = platform::Scheduler::system();
        std::shared_ptr<const RetryPolicyType> retryPolicy = std::make_shared<const RetryPolicy>(RetryPolicy::standard());
    };

    // None, after the line "[NetworkStatusObserver] Failed to initialize `NetworkStatusObserver`
    // because `ReachabilityMonitor` is `nil`", when there is no monitor. Otherwise the observer,
    // which has already asked the monitor to start.
    static std::shared_ptr<NetworkStatusObserver> make(std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
                                                       std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider,
                                                       Environment environment);
    static std::shared_ptr<NetworkStatusObserver> make(std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
                                                       std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider);

    ~NetworkStatusObserver();
    NetworkStatusObserver(const NetworkStatusObserver&) = delete;
    NetworkStatusObserver& operator=(const NetworkStatusObserver&) = delete;

    // Asks the monitor to start: "[NetworkStatusObserver] Did start observing network changes", or
    // two error lines and a retry.
    void startObseringNetworkStatusChanges();
    void handleReachabilityChange(platform::network::Reachability reachability);

    const NetworkStatus& currentStatus() const { return currentStatus_; }
    RetrierType& retrier() const { return *retrier_; }
    platform::network::ReachabilityMonitor& networkReachabilityManager() const { return *monitor_; }

  private:
    NetworkStatusObserver(std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
                          std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider, Environment environment);
    void setUpRetrier();
    void setCurrentStatus(NetworkStatus status);

    std::shared_ptr<platform::network::ReachabilityMonitor> monitor_;
    std::shared_ptr<const platform::wifi::SSIDProviderProtocol> ssidProvider_;
    Environment environment_;
    std::unique_ptr<Retrier> retrier_;
    NetworkStatus currentStatus_ = NetworkStatus::unknown();
};

}  // namespace orbis
