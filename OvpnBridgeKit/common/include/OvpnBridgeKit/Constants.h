#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace OvpnBridgeKit {

// Library-wide names, empty until the side's entry object sets them at start; read-only after.
struct Constants {
    static std::string helperServiceName();       // "com.talvion.macos.orbis.helper"
    static std::string mainExecutableName();      // "Talvion Orbis" (helper side only)
    static std::string mainExecutableBundleId();  // "com.talvion.macos.orbis"

    static void setHelperServiceName(std::string value);
    static void setMainExecutableName(std::string value);
    static void setMainExecutableBundleId(std::string value);
};

// The helper's VPN connection state as carried over the helper connection.
enum class DriverState : std::int64_t { connected = 0, disconnected = 1, reconnecting = 2, error = 3, disconnecting = 4 };

std::optional<DriverState> driverStateFromValue(std::int64_t value);
const char* toString(DriverState state);

}  // namespace OvpnBridgeKit
