#pragma once

#include <string_view>

namespace IkeTunnelKit {

// The library's connection state. The numbers are those of the profile layer's statuses; 6 has no
// status of its own.
enum class VPNState { invalid = 0, disconnected = 1, connecting = 2, connected = 3, reasserting = 4, disconnecting = 5, error = 6 };

// 1 to 6 give the state of that number, every other number gives invalid.
constexpr VPNState vpnStateFromRawValue(long long raw) {
    return raw >= 1 && raw <= 6 ? static_cast<VPNState>(raw) : VPNState::invalid;
}

std::string_view caseName(VPNState state);

}  // namespace IkeTunnelKit
