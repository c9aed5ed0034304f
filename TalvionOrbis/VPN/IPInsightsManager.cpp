/*
 * Wraps a callback-style backend request in a promise that settles from whichever of the two
 * callbacks the manager runs.
 */
#include "VPN/IPInsightsManager.h"

namespace orbis {

IPInsightsManager::IPInsightsManager(std::shared_ptr<BackendClientKit::IPManager<Tokens>> ipManager)
    : ipManager_(std::move(ipManager)) {}

Promise<std::shared_ptr<BackendClientKit::IPInsight>> IPInsightsManager::getIPInsights() {
    using Insight = std::shared_ptr<BackendClientKit::IPInsight>;
    auto manager = ipManager_;
    return Promise<Insight>([&](Resolver<Insight> resolver) {
        manager->getIPInsights<Insight>(
            std::nullopt,
            [resolver](std::shared_ptr<BackendClientKit::Response<Insight>> response) {
                // A response without data still fulfils the promise, with a null insight, so
                // callers must check the value; only the error callback rejects.
                resolver.fulfill(response && response->data ? *response->data : nullptr);
            },
            [resolver](std::shared_ptr<BackendClientKit::Response<BackendClientKit::Bytes>>, BackendClientKit::ErrorPtr error) {
                resolver.reject(std::move(error));
            });
    });
}

}  // namespace orbis
