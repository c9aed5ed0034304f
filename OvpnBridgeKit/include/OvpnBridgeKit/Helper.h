#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OvpnBridgeKit/Driver.h"
#include "OvpnBridgeKit/OpenVPNManagerStatus.h"
#include "dispatch/DispatchQueue.h"
#include "ipc/Connection.h"
#include "ipc/Interface.h"
#include "ipc/Listener.h"

namespace OvpnBridgeKit {

// Everything the helper needs to know at start; nothing here comes from a request.
struct HelperSettings {
    std::string socketPath;  // the listening socket (production: HelperInterface::kDefaultSocketPath)
    HelperPaths paths;
    std::string version;     // answered to the version query
};

// What the Helper hands to the connection handler. `owner` is the uid the event's VPN connection
// belongs to; the handler passes events only to that user's connections (and root's).
class ConnectionStateDelegate {
public:
    virtual ~ConnectionStateDelegate() = default;
    virtual void ovpnStateChanged(DriverState state, const std::string& identifier, uid_t owner) = 0;
    virtual void ovpnFailedToConnect(uid_t owner) = 0;
    virtual void ovpnDataUsage(std::int64_t bytesIn, std::int64_t bytesOut, uid_t owner) = 0;
    virtual void ovpnAssignIp(const std::string& ip, const std::string& identifier, uid_t owner) = 0;
    virtual void ovpnRawOutput(const std::string& output, uid_t owner) = 0;
};

// The helper's exported object: carries out the service messages by creating and stopping
// Drivers. Connect, disconnect and the two queries with a reply run on the serial helper queue;
// `state` and `connectionIdentifier` answer at once. There is at most one VPN connection; it
// belongs to the uid that started it from the launch of its openvpn until that process has
// exited and been reaped, whatever state it reports meanwhile. Only that uid (or root) sees it,
// its connected date included, and can replace or end it. The rule lives in sees() and
// mayControl(), and nowhere else.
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

    // The driver's state and identifier for a newly accepted connection of `caller`, if any.
    std::optional<std::pair<DriverState, std::string>> currentFor(uid_t caller) const;
    // Waits until everything queued so far on the helper queue has run (tests, shutdown).
    void drain();

private:
    class Reporter;
    // Whether `caller` sees `driver`'s state, identifier and connected date: its owner and root.
    static bool sees(const Driver& driver, uid_t caller);
    void disconnectNow();
    // Ends `driver` when it is still the current one (a reconnect limit armed for it).
    void disconnectDriver(const std::weak_ptr<Driver>& driver);
    std::shared_ptr<Driver> currentDriver() const;

    HelperSettings settings_;
    std::weak_ptr<ConnectionStateDelegate> delegate_;
    mutable std::mutex mutex_;
    std::shared_ptr<Driver> driver_;
    std::shared_ptr<Reporter> reporter_;
    std::optional<std::chrono::system_clock::time_point> connectedDate_;
    uid_t connectedDateOwner_ = 0;
    bool stopped_ = false;  // helper queue only
    platform::SerialQueue helperQueue_;
};

// The listener's delegate: admits only callers whose executable is signed like the helper,
// exports the Helper to them, and sends every event of the VPN connection to the accepted
// connections of the connection's owner on the serial sync queue.
class ConnectionHandler : public ConnectionStateDelegate, public std::enable_shared_from_this<ConnectionHandler> {
public:
    explicit ConnectionHandler(HelperSettings settings);
    ~ConnectionHandler() override;
    void start();  // makes itself the helper's delegate

    bool shouldAcceptNewConnection(const platform::ipc::PeerCredentials& peer);
    void accept(const std::shared_ptr<platform::ipc::Connection>& connection);

    const std::shared_ptr<Helper>& helper() const { return helper_; }
    std::size_t connectionCount();

    void ovpnStateChanged(DriverState state, const std::string& identifier, uid_t owner) override;
    void ovpnFailedToConnect(uid_t owner) override;
    void ovpnDataUsage(std::int64_t bytesIn, std::int64_t bytesOut, uid_t owner) override;
    void ovpnAssignIp(const std::string& ip, const std::string& identifier, uid_t owner) override;
    void ovpnRawOutput(const std::string& output, uid_t owner) override;

private:
    std::shared_ptr<platform::ipc::Interface> makeInterface();
    void sendToOwner(uid_t owner, const std::string& selector, const nlohmann::json& args);

    std::shared_ptr<Helper> helper_;
    std::shared_ptr<platform::ipc::Interface> interface_;
    std::set<std::shared_ptr<platform::ipc::Connection>> connections_;
    platform::SerialQueue connectionHelperQueue_;
};

// The helper side's entry object.
class OpenVPNHelper {
public:
    // Stores the names in Constants.
    OpenVPNHelper(const std::string& helperServiceName, const std::string& appName, const std::string& appBundleId,
                  HelperSettings settings);
    ~OpenVPNHelper();
    // Cleans up leftovers of an earlier run, listens, and serves on the calling thread until
    // stop(). Returns 0, or 1 when the socket could not be created.
    int start();
    void stop();

private:
    HelperSettings settings_;
    std::shared_ptr<ConnectionHandler> handler_;
    std::unique_ptr<platform::ipc::Listener> listener_;
    std::mutex mutex_;
    bool stopRequested_ = false;
};

}  // namespace OvpnBridgeKit
