#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "OvpnBridgeKit/Constants.h"

namespace OvpnBridgeKit {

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

}  // namespace OvpnBridgeKit
