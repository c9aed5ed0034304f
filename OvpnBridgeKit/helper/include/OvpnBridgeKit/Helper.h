#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OvpnBridgeKit/ConnectionStateDelegate.h"
#include "OvpnBridgeKit/Driver.h"
#include "OvpnBridgeKit/ErrorObject.h"
#include "OvpnBridgeKit/HelperSettings.h"
#include "dispatch/DispatchQueue.h"

namespace OvpnBridgeKit {

// The helper's exported object: carries out the service messages by creating and stopping
// Drivers. Connect, disconnect and the two queries with a reply run on the serial helper queue;
// `state` and `connectionIdentifier` answer at once. There is at most one VPN connection; it
// belongs to the uid that started it from the launch of its openvpn until that process has
// exited and been reaped, whatever state it reports meanwhile. Only that uid (or root) sees it,
// its connected date included, and can replace or end it (ConnectionOwnership holds the rule).
class Helper : public std::enable_shared_from_this<Helper> {
public:
    using ConnectReply = std::function<void(const ErrorObject& error)>;

    explicit Helper(HelperSettings settings);
    ~Helper();

    void setDelegate(std::weak_ptr<ConnectionStateDelegate> delegate) { delegate_ = std::move(delegate); }

    // For `caller`: the current connection's state and identifier, or 1 and "" when there is none
    // or it belongs to someone else.
    DriverState state(uid_t caller) const;
    std::string connectionIdentifier(uid_t caller) const;
    // For `caller`: when its VPN connection last reached `connected`.
    void connectionConnectedDate(uid_t caller,
                                 std::function<void(std::optional<std::chrono::system_clock::time_point>)> reply);
    void helperVersion(std::function<void(const std::string&)> reply);
    // `reply` runs only when the start fails.
    void connect(FileAccess caller, std::string identifier, std::string resourcesPath, std::string configPath,
                 std::vector<std::string> dns, std::string username, std::optional<std::string> password,
                 ConnectReply reply);
    void disconnect(uid_t caller);
    // Ends the VPN connection and refuses every later connect (the helper is stopping).
    void stop();
    // Whether `caller` may replace or end the current VPN connection: root always; anyone when
    // there is none or its openvpn has ended; else only its owner.
    bool mayControl(uid_t caller) const;
    // Whether `caller` may start a VPN connection: it may control the current one, and no tunnel
    // of another uid (of either kind, MachineTunnel) holds the machine.
    bool mayStart(uid_t caller) const;
    // Makes the machine's tunnel record ask this helper whether its tunnel still exists. Once,
    // after construction (ConnectionHandler::start).
    void attachToMachineTunnel();

    // The driver's state and identifier for a newly accepted connection of `caller`, if any.
    std::optional<std::pair<DriverState, std::string>> currentFor(uid_t caller) const;
    // Waits until everything queued so far on the helper queue has run (tests, shutdown).
    void drain();

private:
    class Reporter;
    void disconnectNow();
    // Ends `driver` when it is still the current one (a reconnect limit armed for it).
    void disconnectDriver(const std::weak_ptr<Driver>& driver);
    std::shared_ptr<Driver> currentDriver() const;

    HelperSettings settings_;  // settings_.machineTunnel is never null
    std::weak_ptr<ConnectionStateDelegate> delegate_;
    mutable std::mutex mutex_;
    std::shared_ptr<Driver> driver_;
    std::shared_ptr<Reporter> reporter_;
    std::optional<std::chrono::system_clock::time_point> connectedDate_;
    uid_t connectedDateOwner_ = 0;
    bool stopped_ = false;  // helper queue only
    platform::SerialQueue helperQueue_;
};

}  // namespace OvpnBridgeKit
