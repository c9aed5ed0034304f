#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "OvpnBridgeKit/ConnectionStateDelegate.h"
#include "OvpnBridgeKit/Helper.h"
#include "OvpnBridgeKit/HelperSettings.h"
#include "dispatch/DispatchQueue.h"
#include "ipc/Connection.h"
#include "ipc/Interface.h"
#include "ipc/Listener.h"

namespace OvpnBridgeKit {

// The listener's delegate: admits only root and the helper's operators (the members of its
// operator group, looked up at each admission), running a process that nobody traces or loads
// code into (CallerAdmission) from an executable signed like the helper; exports the Helper to them, and sends every event of the VPN connection to the accepted
// connections of the connection's owner on the serial sync queue.
class ConnectionHandler : public ConnectionStateDelegate, public std::enable_shared_from_this<ConnectionHandler> {
public:
    // Sends a one-way message to the accepted connections that may see `owner`'s connection
    // (ConnectionOwnership::sees), on the serial sync queue.
    using SendToOwner = std::function<void(uid_t owner, const std::string& selector, const nlohmann::json& args)>;
    // Another duty of the helper: adds its entries to the exported interface, after the OpenVPN
    // service's, so that they sit behind the same caller admission; keeps `sendToOwner` for its
    // events. Called once, from start().
    using InterfaceExtension = std::function<void(platform::ipc::Interface& iface, SendToOwner sendToOwner)>;

    explicit ConnectionHandler(HelperSettings settings);
    ~ConnectionHandler() override;
    // Set before start(); none by default.
    void setInterfaceExtension(InterfaceExtension extension) { extension_ = std::move(extension); }
    void start();  // makes itself the helper's delegate

    // Refuses a caller that is not an operator with the notice notOperator; every other refusal
    // closes the socket without a word.
    platform::ipc::Listener::Verdict shouldAcceptNewConnection(const platform::ipc::PeerCredentials& peer);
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
    // The OpenVPN service's messages. Another duty of the helper adds its own messages to the
    // same interface through the extension, each with the permission it needs.
    void addOpenVPNService(platform::ipc::Interface& iface);
    void sendToOwner(uid_t owner, const std::string& selector, const nlohmann::json& args);

    std::string operatorGroup_;  // before helper_, which takes the settings
    std::shared_ptr<Helper> helper_;
    InterfaceExtension extension_;
    std::shared_ptr<platform::ipc::Interface> interface_;
    std::set<std::shared_ptr<platform::ipc::Connection>> connections_;
    platform::SerialQueue connectionHelperQueue_;
};

}  // namespace OvpnBridgeKit
