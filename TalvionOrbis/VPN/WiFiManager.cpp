/*
 * Passes on the network source's current name and forwards its change reports to the delegate. The
 * constructor starts the watch, handlerId_ keeps its id, with 0 meaning no watch, and the
 * destructor ends it.
 */
#include "VPN/WiFiManager.h"

#include "Logger/AppLogger.h"

namespace orbis {

using platform::wifi::WiFiNetworkSource;

WiFiManager::WiFiManager(std::shared_ptr<WiFiNetworkSource> source, const platform::Bundle& bundle)
    : source_(std::move(source)), bundle_(bundle) {
    observeDynamicStore();
}

WiFiManager::~WiFiManager() {
    // The handler captures a bare `this`, so it must not stay registered once the object is gone.
    if (handlerId_ != 0) source_->removeChangeHandler(handlerId_);
}

std::optional<std::string> WiFiManager::ssid() const { return source_->ssid(); }

void WiFiManager::observeDynamicStore() {
    if (handlerId_ != 0) return;
    const auto identifier = bundle_.identifier();
    if (!identifier || identifier->empty()) {
        LOG_ERROR("[WiFiManager] failed to read CFBundleIdentifier");
        return;
    }
    const auto result = source_->addChangeHandler([this](const std::optional<std::string>& ssid) {
        // The delegate is held weakly; once it is gone, changes are dropped.
        if (auto delegate = this->delegate.lock()) delegate->ssidDidChange(ssid);
    });
    if (!result.error) {
        // Set on success alone, so after a failure a later call can try again.
        handlerId_ = result.id;
        return;
    }
    switch (*result.error) {
        case WiFiNetworkSource::WatchError::noBus:
        case WiFiNetworkSource::WatchError::noNetworkManager:
            LOG_ERROR("[WiFiManager] failed to create SCDynamicStore session");
            return;
        case WiFiNetworkSource::WatchError::devicesUnreadable:
            LOG_ERROR("[WiFiManager] failed to set SCDynamicStore keys");
            return;
    }
}

}  // namespace orbis
