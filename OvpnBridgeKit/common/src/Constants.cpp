#include <mutex>

#include "OvpnBridgeKit/Constants.h"

namespace OvpnBridgeKit {
namespace {
std::mutex gMutex;
std::string gServiceName, gExecutableName, gBundleId;
}  // namespace

std::string Constants::helperServiceName() {
    std::lock_guard lock(gMutex);
    return gServiceName;
}
std::string Constants::mainExecutableName() {
    std::lock_guard lock(gMutex);
    return gExecutableName;
}
std::string Constants::mainExecutableBundleId() {
    std::lock_guard lock(gMutex);
    return gBundleId;
}
void Constants::setHelperServiceName(std::string v) {
    std::lock_guard lock(gMutex);
    gServiceName = std::move(v);
}
void Constants::setMainExecutableName(std::string v) {
    std::lock_guard lock(gMutex);
    gExecutableName = std::move(v);
}
void Constants::setMainExecutableBundleId(std::string v) {
    std::lock_guard lock(gMutex);
    gBundleId = std::move(v);
}

std::optional<DriverState> driverStateFromValue(std::int64_t value) {
    if (value < 0 || value > 4) return std::nullopt;
    return static_cast<DriverState>(value);
}

const char* toString(DriverState state) {
    switch (state) {
        case DriverState::connected: return "connected";
        case DriverState::disconnected: return "disconnected";
        case DriverState::reconnecting: return "reconnecting";
        case DriverState::error: return "error";
        case DriverState::disconnecting: return "disconnecting";
    }
    return "unknown";
}

}  // namespace OvpnBridgeKit
