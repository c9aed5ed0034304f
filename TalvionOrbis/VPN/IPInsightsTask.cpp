/*
 * Keeps at most one live address lookup in a caller's slot: a cancel flips a flag, so the older
 * answer is dropped on arrival although its request runs on.
 */
#include "VPN/IPInsightsManagerProtocol.h"

namespace orbis {

void startIPInsightsTask(std::optional<IPInsightsTask>& current, const std::shared_ptr<IPInsightsManagerProtocol>& manager,
                         std::function<void(std::optional<std::string>)> completion) {
    if (current && current->cancel) current->cancel();
    // Shared by the continuation and the cancel action, so it stays valid for whichever of them
    // lives longer.
    auto cancelled = std::make_shared<bool>(false);
    if (!manager) {
        current.reset();
        return;
    }
    auto promise = manager->getIPInsights();
    // Continuations of Promise run on the main queue.
    promise.done(
        [cancelled, completion](const std::shared_ptr<BackendClientKit::IPInsight>& insight) {
            if (*cancelled || !completion) return;
            completion(insight ? insight->ip : std::nullopt);
        },
        [](const ErrorPtr&) {});
    current = IPInsightsTask{promise, [cancelled] { *cancelled = true; }};
}

}  // namespace orbis
