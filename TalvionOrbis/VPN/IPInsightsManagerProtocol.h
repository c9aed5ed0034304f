#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/IPInsight.h"
#include "Shared/Promise.h"

namespace orbis {

// Asks the backend where the member appears to be: fulfilled with the member's insight (null when
// the answer holds none) or rejected with the request's error.
class IPInsightsManagerProtocol {
public:
    virtual ~IPInsightsManagerProtocol() = default;
    virtual Promise<std::shared_ptr<BackendClientKit::IPInsight>> getIPInsights() = 0;
};

// The IP-insights request a driver has under way, and the action that makes its late answer be
// dropped.
struct IPInsightsTask {
    Promise<std::shared_ptr<BackendClientKit::IPInsight>> promise;
    std::function<void()> cancel;
};

// Starts a driver's IP-insights task: cancels `current` when there is one, then asks `manager`
// (none: no request, and `current` becomes none). When the answer arrives on the main queue and the
// task was not cancelled, `completion` gets the insight's address (none when the insight or its
// address is absent). A rejected request calls nothing.
void startIPInsightsTask(std::optional<IPInsightsTask>& current, const std::shared_ptr<IPInsightsManagerProtocol>& manager,
                         std::function<void(std::optional<std::string>)> completion);

}  // namespace orbis
