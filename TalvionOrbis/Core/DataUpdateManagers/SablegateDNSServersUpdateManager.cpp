/*
 * Requests the list of Sablegate DNS servers through the B2B manager and turns the answer into the
 * Result from which the base class replaces the stored rows.
 */
#include "Core/DataUpdateManagers/SablegateDNSServersUpdateManager.h"

#include "Shared/API/API.h"
#include "Shared/API/B2BEndpoint.h"

namespace orbis {

SablegateDNSServersUpdateManager::SablegateDNSServersUpdateManager(API& api, SablegateDNSServerStorage& storage, Database& database, UserSessionManager& userSessionManager,
       Environment environment)
    : MemberDataUpdateManager(Identifier::sablegateDNSServers, api, storage, database, userSessionManager, std::move(environment)) {
    // Left to the most derived constructor: during a base constructor, virtual calls such as
    // fetchData() do not yet reach this class.
    setUp();
}

Promise<SablegateDNSServersUpdateManager::Result> SablegateDNSServersUpdateManager::fetchData() {
    return performWholeAnswer<std::vector<SablegateDNSServer>>(*api().b2bManager, B2BEndpoint::sablegateDNSServers())
        .then([](const ResponsePtr<std::vector<SablegateDNSServer>>& response) {
            // Without a response the Result carries no data and the fetch counts as failed,
            // whereas an empty server list is stored and leaves no rows.
            return Result::fromResponse(response);
        });
}

void SablegateDNSServersUpdateManager::announce() {
    center().post(NotificationName::sablegateDNSServersDidChange);
}

std::string SablegateDNSServersUpdateManager::logLine() const { return "[SablegateDNSServersUpdateManager] Sablegate DNS servers has been updated"; }

}  // namespace orbis
