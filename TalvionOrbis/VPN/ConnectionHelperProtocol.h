#pragma once

#include <memory>
#include <vector>

#include "BackendClientKit/ServerBundle.h"
#include "VPN/VPNStatus.h"

namespace orbis {

// What the application core asks of the VPN layer's single entry point for connections. Called on
// the main thread only.
class ConnectionHelperProtocol {
public:
    virtual ~ConnectionHelperProtocol() = default;

    // The connection manager's current status; invalid until the first status is known.
    virtual VPNStatus status() const = 0;

    // Starts a connect run to the bundle. With `shouldWaitForBeingOnline` and the network not
    // reachable, remembers the bundle and connects once the network is reachable. May show the
    // keychain notice first. No result: the outcome arrives as status notifications.
    virtual void connect(std::shared_ptr<BackendClientKit::ServerBundle> bundle, bool shouldWaitForBeingOnline) = 0;

    // Called when the state turns to disconnecting, with that state's bundle. No bundle: nothing.
    // After a disconnect the member or the application asked for, only clears that mark;
    // otherwise logs the unexpected disconnection and connects again, waiting for the network.
    virtual void reconnectIfDisconnectionIsUnexpected(std::shared_ptr<BackendClientKit::ServerBundle> bundle) = 0;

    // The disconnect the member or the application asked for: marks the next disconnection as
    // expected, stops a connect run in progress and disconnects the active driver with on-demand
    // off. The status then goes disconnecting, then disconnected.
    virtual void disconnect() = 0;
};

// The connection helper as the reconnect observers use it: its own calls, and a connect to the best
// of several gateways.
class BestGatewayConnectionHelper : public ConnectionHelperProtocol {
public:
    // Starts a connect run to the best of `bundles` straight through the connection manager, with
    // one on-demand "ignore" rule and the threat-blocking settings of the moment; unlike connect(),
    // it never waits for the network and never stops at the keychain notice.
    virtual void connectToBestOf(const std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>& bundles) = 0;
};

}  // namespace orbis
