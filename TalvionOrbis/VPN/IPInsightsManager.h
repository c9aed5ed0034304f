#pragma once

#include <memory>

#include "BackendClientKit/Managers.h"
#include "Shared/API/API.h"
#include "VPN/IPInsightsManagerProtocol.h"

namespace orbis {

// The backend's IP-insights request (GET of the member's current insights) as a promise. Each
// driver has its own, over APIFactory::makeIPInsightsManager().
class IPInsightsManager final : public IPInsightsManagerProtocol {
public:
    explicit IPInsightsManager(std::shared_ptr<BackendClientKit::IPManager<Tokens>> ipManager);
    Promise<std::shared_ptr<BackendClientKit::IPInsight>> getIPInsights() override;

private:
    std::shared_ptr<BackendClientKit::IPManager<Tokens>> ipManager_;
};

}  // namespace orbis
