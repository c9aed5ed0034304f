#pragma once

#include <optional>
#include <string>

#include "IkeTunnelKit/VPNOperationError.h"
#include "IkeTunnelKit/VPNState.h"
#include "time/Scheduler.h"

namespace IkeTunnelKit {

// What the engine knows after a state change. While a connect is in progress, server address and
// tag are those of the request being connected; otherwise those saved in the profile (the tag is
// the profile's local identifier), or none.
struct VPNManagerState {
    std::optional<std::string> serverAddress;
    std::optional<std::string> tag;
    VPNState vpnState = VPNState::invalid;
    std::optional<platform::TimePoint> connectedDate;
    // The failure of a profile operation reported together with the state.
    std::optional<VPNOperationError> error;

    bool operator==(const VPNManagerState&) const = default;

    // For log lines: VPNManagerState(serverAddress: 192.0.2.1, tag: 12, vpnState: connected, ...).
    std::string description() const;
};

}  // namespace IkeTunnelKit
