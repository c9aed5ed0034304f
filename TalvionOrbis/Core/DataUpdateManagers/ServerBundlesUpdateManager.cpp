/*
 * Keeps the server catalogue up to date, both through the shared update cycle and in response to
 * the member's location. A location notification may first mark the catalogue as expired and then
 * asks for an update, which reaches fetchData() through the base class. The request itself uses
 * callbacks, so it is wrapped in a promise to fit that cycle.
 */
#include "Core/DataUpdateManagers/ServerBundlesUpdateManager.h"

#include "Shared/API/API.h"

namespace orbis {

using Bundles = std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>;

ServerBundlesUpdateManager::ServerBundlesUpdateManager(API& api, ServerBundlesStorage& storage, Database& database,
                                                       UserSessionManager& userSessionManager,
                                                       Environment environment)
    : MemberDataUpdateManager(Identifier::servers, api, storage, database, userSessionManager,
                              std::move(environment)) {
    // Reaches the override below, since the base parts are complete by now; called from a base
    // constructor it would miss the location observation.
    setUp();
}

void ServerBundlesUpdateManager::setUp() {
    // The base set-up must be kept in the override, or the observations shared by the member's
    // managers would be lost.
    MemberDataUpdateManager::setUp();
    observe(NotificationName::userLocationDidChange,
            [this](const platform::Notification& notification) { onUserLocationDidChange(notification); });
}

void ServerBundlesUpdateManager::onUserLocationDidChange(const platform::Notification& notification) {
    // The user session sends the distance as an optional number (none when unknown); a plain
    // number is read too.
    std::optional<double> distance;
    if (const auto* optional = notification.value<std::optional<double>>(NotificationUserInfoKey::distance)) {
        distance = *optional;
    } else if (const auto* plain = notification.value<double>(NotificationUserInfoKey::distance)) {
        distance = *plain;
    }
    // Drops a callback left from an earlier update, so that the one started here does not run it.
    setOnUpdateCallback(nullptr);
    // Must precede update(), which would otherwise still see a valid catalogue. An unknown
    // distance counts as no move, and the comparison is strict: 500000 m does not invalidate,
    // 500001 m does.
    if (distance && *distance > kRefetchDistance) invalidate();
    update();
}

bool ServerBundlesUpdateManager::isWaitingForUpdate() const {
    // Both parts are needed: a location refresh alone does not hold back a catalogue that is still
    // valid.
    return userSessionManager().updatingUserLocation() && isExpired();
}

Promise<ServerBundlesUpdateManager::Result> ServerBundlesUpdateManager::fetchData() {
    auto manager = api().clientAPI->serverBundlesManager;
    return Promise<ResponsePtr<Bundles>>([&](Resolver<ResponsePtr<Bundles>> resolver) {
               // Both callbacks hold a copy of the resolver, so it lives until the request ends
               // and either outcome settles the promise.
               manager->getBundles<std::shared_ptr<BackendClientKit::ServerBundle>>(
                   [resolver](ResponsePtr<Bundles> response) { resolver.fulfill(std::move(response)); },
                   [resolver](ResponsePtr<BackendClientKit::Bytes>, BackendClientKit::ErrorPtr error) {
                       resolver.reject(std::move(error));
                   });
           })
        .then([](const ResponsePtr<Bundles>& response) { return Result::fromResponse(response); });
}

void ServerBundlesUpdateManager::announce() { center().post(NotificationName::serverBundlesDidChangeNotification); }

std::string ServerBundlesUpdateManager::logLine() const {
    return "[ServerBundlesUpdateManager] Server bundles has been updated";
}

}  // namespace orbis
