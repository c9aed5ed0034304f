/*
 * Fetches the member's two-factor methods and, once they are to be announced, passes observers the
 * list as read back from storage instead of the fetched one.
 */
#include "Core/DataUpdateManagers/TwoFactorAuthMethodsUpdateManager.h"

#include "Shared/API/API.h"


namespace orbis {

TwoFactorAuthMethodsUpdateManager::TwoFactorAuthMethodsUpdateManager(API& api, TwoFactorConfigurationStorage& storage, Database& database, UserSessionManager& userSessionManager,
       Environment environment)
    : MemberDataUpdateManager(Identifier::twoFactorAuthMethods, api, storage, database, userSessionManager, std::move(environment)) {
    // Runs once the base is built, when virtual calls reach this class's hooks.
    setUp();
}

Promise<TwoFactorAuthMethodsUpdateManager::Result> TwoFactorAuthMethodsUpdateManager::fetchData() {
    return api().fetchUserTwoFactorMethods().then([](const ResponsePtr<std::vector<TwoFactorAuthMethod>>& response) {
        return Result::fromResponse(response);
    });
}

void TwoFactorAuthMethodsUpdateManager::announce() {
    // The object is the stored list, read back; it is valid while the notification is delivered.
    const std::vector<TwoFactorAuthMethod> methods = storage().methods();
    // The pointer refers to a local vector, so an observer that needs the methods after its
    // handler returns must copy them.
    center().post(NotificationName::twoFactorAuthMethodsDidChange, &methods);
}

std::string TwoFactorAuthMethodsUpdateManager::logLine() const { return {}; }

}  // namespace orbis
