/*
 * Fetches the organization's settings through the B2B manager as one list and wraps the answer in
 * the Result from which the base class replaces the stored rows.
 */
#include "Core/DataUpdateManagers/OrganizationSettingsUpdateManager.h"

#include "Shared/API/API.h"
#include "Shared/API/B2BEndpoint.h"

namespace orbis {

OrganizationSettingsUpdateManager::OrganizationSettingsUpdateManager(API& api, OrganizationSettingsStorage& storage, Database& database, UserSessionManager& userSessionManager,
       Environment environment)
    : MemberDataUpdateManager(Identifier::organizationSettings, api, storage, database, userSessionManager, std::move(environment)) {
    // Called from this constructor because a virtual call made while a base is still being built
    // would not reach this class's overrides.
    setUp();
}

Promise<OrganizationSettingsUpdateManager::Result> OrganizationSettingsUpdateManager::fetchData() {
    return performWholeAnswer<std::vector<OrganizationSetting>>(*api().b2bManager, B2BEndpoint::organizationSettings())
        .then([](const ResponsePtr<std::vector<OrganizationSetting>>& response) {
            // A null response gives a Result without data, which beginFetch() reports as a failed
            // fetch; an empty list is data and replaces the stored rows.
            return Result::fromResponse(response);
        });
}

void OrganizationSettingsUpdateManager::announce() {
    center().post(NotificationName::organizationSettingsDidChange);
}

std::string OrganizationSettingsUpdateManager::logLine() const { return "[OrganizationSettingsUpdateManager] Organization settings has been updated"; }

}  // namespace orbis
