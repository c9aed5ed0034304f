#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wifi/SSIDProviderProtocol.h"

namespace platform::wifi {

// The current Wi-Fi network and a watch of it. Use a source on the thread that made it (the main
// thread): reads are answered there, and handlers are called there, from its event loop.
class WiFiNetworkSource : public SSIDProviderProtocol {
public:
    // Why no watch could be started.
    enum class WatchError {
        noBus,              // the bus that carries the network service cannot be reached
        noNetworkManager,   // the network service is not on that bus
        devicesUnreadable,  // the service did not give its device list, or its signals cannot be followed
    };

    // Called with the current SSID (read after the change) each time the watch sees a change.
    using Handler = std::function<void(const std::optional<std::string>& ssid)>;
    using HandlerId = std::uint64_t;

    struct WatchResult {
        HandlerId id = 0;  // 0 when the watch could not be started
        std::optional<WatchError> error;
    };

    // Starts the watch when none runs, then adds the handler. A watch that cannot start adds
    // nothing and says why; the next call tries again. The watch reports a change of the active
    // access point of any Wi-Fi device, a Wi-Fi device that appears or goes, and the network
    // service that stops or starts. A report may repeat the SSID of the one before it.
    virtual WatchResult addChangeHandler(Handler handler) = 0;
    // A handler removed while a change is being reported is not called after this returns.
    // Unknown ids are ignored.
    virtual void removeChangeHandler(HandlerId id) = 0;

    // The interface names of the Wi-Fi devices the watch follows, in the service's order; empty
    // while no watch runs.
    virtual std::vector<std::string> watchedInterfaces() const = 0;
};

}  // namespace platform::wifi
