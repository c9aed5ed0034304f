#pragma once

#include <optional>
#include <vector>

#include "IkeTunnelKit/OnDemandRule.h"

namespace orbis {

// The on-demand part of the IKEv2 profile for one try: the caller's rules (none means the profile
// keeps no rules) and whether on-demand is on. A connect run turns it on with its caller's rules;
// the profile install writes no rules and leaves it off.
struct OnDemandConfig {
    std::optional<std::vector<IkeTunnelKit::OnDemandRule>> rules;
    bool enable = false;

    bool operator==(const OnDemandConfig&) const = default;
};

}  // namespace orbis
