#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

namespace OvpnBridgeKit {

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
    // The OpenVPN service's messages. Another duty of the helper adds its own messages to the
    // same interface in makeInterface(), each with the permission it needs.
    void addOpenVPNService(platform::ipc::Interface& iface);
    void sendToOwner(uid_t owner, const std::string& selector, const nlohmann::json& args);

    std::shared_ptr<Helper> helper_;
    std::shared_ptr<platform::ipc::Interface> interface_;
    std::set<std::shared_ptr<platform::ipc::Connection>> connections_;
    platform::SerialQueue connectionHelperQueue_;
};

}  // namespace OvpnBridgeKit
