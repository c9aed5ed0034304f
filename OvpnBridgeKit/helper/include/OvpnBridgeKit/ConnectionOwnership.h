#pragma once

#include <sys/types.h>

namespace OvpnBridgeKit {

// Who may see and control the helper's VPN connection: the one rule the helper applies to every
// request and every event. A connection belongs to the uid that started it. Its owner and root see
// its state, identifier, connected date and events; nobody else learns anything of it. While its
// openvpn holds the tunnel (from launch until that process has been reaped) only they may replace
// or end it; after that, anyone may.
struct ConnectionOwnership {
    static constexpr bool sees(uid_t owner, uid_t caller) { return caller == 0 || caller == owner; }
    static constexpr bool mayControl(uid_t owner, bool holdsTunnel, uid_t caller) {
        return !holdsTunnel || sees(owner, caller);
    }
};

}  // namespace OvpnBridgeKit
