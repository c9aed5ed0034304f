/*
 * Keeps one process-wide logger behind a mutex; callers get a shared pointer, so replacing the
 * logger cannot end one still in use.
 */
#include "OvpnBridgeKit/OvpnBridgeKitLogger.h"

#include <mutex>

namespace OvpnBridgeKit {
namespace {
std::mutex gMutex;
std::shared_ptr<OvpnBridgeKitLogger> gLogger;
}  // namespace

void set(std::shared_ptr<OvpnBridgeKitLogger> logger) {
    std::lock_guard lock(gMutex);
    gLogger = std::move(logger);
}

std::shared_ptr<OvpnBridgeKitLogger> logger() {
    std::lock_guard lock(gMutex);
    return gLogger;
}

}  // namespace OvpnBridgeKit
