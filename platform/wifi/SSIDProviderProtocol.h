#pragma once

#include <optional>
#include <string>

namespace platform::wifi {

// The name of the Wi-Fi network the machine is on.
class SSIDProviderProtocol {
public:
    virtual ~SSIDProviderProtocol() = default;

    // The SSID of the network the machine's Wi-Fi is associated with, as the bytes the access
    // point sends (up to 32, not necessarily UTF-8: SsidText.h has the text to show for them).
    // None when the machine has no Wi-Fi device, is not associated, or the source cannot be asked.
    virtual std::optional<std::string> ssid() const = 0;
};

}  // namespace platform::wifi
