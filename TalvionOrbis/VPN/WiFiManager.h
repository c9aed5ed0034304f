#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VPN/WiFiManagerDelegate.h"
#include "bundle/Bundle.h"
#include "wifi/SSIDProviderProtocol.h"
#include "wifi/WiFiNetworkSource.h"

namespace orbis {

// The application's source of the current Wi-Fi network's name, for the protocol picker and the
// connection log. It starts watching the network when made and tells its delegate of each change.
// Made and used on the main thread, where the delegate is called.
class WiFiManager final : public platform::wifi::SSIDProviderProtocol {
public:
    // `source` is the platform's Wi-Fi network (NetworkManager on a real machine); `bundle` names
    // the application (the main bundle).
    explicit WiFiManager(std::shared_ptr<platform::wifi::WiFiNetworkSource> source,
                         const platform::Bundle& bundle = platform::Bundle::main());
    ~WiFiManager() override;
    WiFiManager(const WiFiManager&) = delete;
    WiFiManager& operator=(const WiFiManager&) = delete;

    std::weak_ptr<WiFiManagerDelegate> delegate;

    std::optional<std::string> ssid() const override;

    // Starts the watch; a failure is logged once and leaves the manager without a watch (its name
    // is still read). Without the application's bundle identifier: "[WiFiManager] failed to read
    // CFBundleIdentifier"; without a system bus or NetworkManager: "[WiFiManager] failed to create
    // SCDynamicStore session"; when the device list cannot be read or followed: "[WiFiManager]
    // failed to set SCDynamicStore keys". Does nothing while a watch runs.
    void observeDynamicStore();

    // Whether the watch runs.
    bool isObserving() const { return handlerId_ != 0; }

private:
    std::shared_ptr<platform::wifi::WiFiNetworkSource> source_;
    const platform::Bundle& bundle_;
    platform::wifi::WiFiNetworkSource::HandlerId handlerId_ = 0;
};

}  // namespace orbis
