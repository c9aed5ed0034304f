#pragma once

#include <string_view>

namespace IkeTunnelKit {

// One on-demand rule of the IKEv2 profile. A rule matches every network; its action says what
// the profile layer does while it is the first matching rule: bring the tunnel up (connect) or
// leave the tunnel as it is (ignore: neither start nor stop it).
struct OnDemandRule {
    enum class Action { connect, ignore };

    Action action = Action::ignore;

    static OnDemandRule connect() { return {Action::connect}; }
    static OnDemandRule ignore() { return {Action::ignore}; }

    bool operator==(const OnDemandRule&) const = default;
};

constexpr std::string_view caseName(OnDemandRule::Action action) {
    return action == OnDemandRule::Action::connect ? "connect" : "ignore";
}

}  // namespace IkeTunnelKit
