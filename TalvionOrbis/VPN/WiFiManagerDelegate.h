#pragma once

#include <optional>
#include <string>

namespace orbis {

// Hears the Wi-Fi network change; `ssid` is the new network's name (its bytes), none off Wi-Fi.
class WiFiManagerDelegate {
public:
    virtual ~WiFiManagerDelegate() = default;
    virtual void ssidDidChange(const std::optional<std::string>& ssid) = 0;
};

}  // namespace orbis
