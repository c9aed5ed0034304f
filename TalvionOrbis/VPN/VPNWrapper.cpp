/*
 * Holds one process-wide logger behind a mutex; the three line methods fetch it through logger()
 * and forward their text.
 */
#include "VPN/VPNWrapper.h"

#include <mutex>

namespace orbis {
namespace {
std::mutex gMutex;
std::shared_ptr<VPNWrapperLogger> gLogger;
}  // namespace

void VPNWrapper::setLogger(std::shared_ptr<VPNWrapperLogger> logger) {
    std::lock_guard lock(gMutex);
    gLogger = std::move(logger);
}

std::shared_ptr<VPNWrapperLogger> VPNWrapper::logger() {
    std::lock_guard lock(gMutex);
    return gLogger;
}

void VPNWrapper::info(const std::string& text) {
    // logger() returns a counted copy and has released the lock, so a logger replaced meanwhile
    // stays alive for this call.
    if (auto l = logger()) l->info(text);
}

void VPNWrapper::debug(const std::string& text) {
    if (auto l = logger()) l->debug(text);
}

void VPNWrapper::error(const std::string& text) {
    if (auto l = logger()) l->error(text);
}

}  // namespace orbis
