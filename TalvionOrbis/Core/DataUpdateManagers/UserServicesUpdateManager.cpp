/*
 * Fetches the member's services with a callback request, adapts it to a promise and gives the base
 * class the validity and list it needs to replace the stored rows.
 */
#include "Core/DataUpdateManagers/UserServicesUpdateManager.h"

#include "Shared/API/API.h"


namespace orbis {

UserServicesUpdateManager::UserServicesUpdateManager(API& api, UserServicesStorage& storage, Database& database, UserSessionManager& userSessionManager,
       Environment environment)
    : MemberDataUpdateManager(Identifier::userServices, api, storage, database, userSessionManager, std::move(environment)) {
    // Not done by the base constructor, where the pure virtual fetchData() would have no override
    // to run yet.
    setUp();
}

Promise<UserServicesUpdateManager::Result> UserServicesUpdateManager::fetchData() {
    using Services = std::vector<std::shared_ptr<BackendClientKit::UserService>>;
    auto manager = api().clientAPI->usersManager;
    // The resolver is copied into both callbacks, which keeps it usable after this function has
    // returned.
    return Promise<ResponsePtr<Services>>([&](Resolver<ResponsePtr<Services>> resolver) {
               manager->getUserServices<std::shared_ptr<BackendClientKit::UserService>>(
                   [resolver](ResponsePtr<Services> response) { resolver.fulfill(std::move(response)); },
                   [resolver](ResponsePtr<BackendClientKit::Bytes>, BackendClientKit::ErrorPtr error) {
                       // The raw body of a failed answer is dropped; beginFetch() needs only the
                       // error, whose text it passes to fetchFailed().
                       resolver.reject(std::move(error));
                   });
           })
        .then([](const ResponsePtr<Services>& response) { return Result::fromResponse(response); });
}

void UserServicesUpdateManager::announce() {
    center().post(NotificationName::userServicesDidChange);
}

std::string UserServicesUpdateManager::logLine() const { return "[UserServicesUpdateManager] User services has been updated"; }

}  // namespace orbis
