/*
 * Plugs the member's services and their storage into the shared update cycle, which calls the
 * protected hooks to request the list and to tell observers about it.
 */
#pragma once

#include <memory>
#include <vector>

#include "Core/DataUpdateManagers/MemberDataUpdateManager.h"
#include "DB/Storages/UserServicesStorage.h"

namespace orbis {

// The member's services (GET /users/current/services), posting "userServicesDidChange".
class UserServicesUpdateManager final : public MemberDataUpdateManager<std::vector<std::shared_ptr<BackendClientKit::UserService>>, UserServicesStorage> {
  public:
    // The storage and database are referenced, not owned, and have to live longer than this
    // manager and its queued writes.
    UserServicesUpdateManager(API& api, UserServicesStorage& storage, Database& database, UserSessionManager& userSessionManager,
       Environment environment = {});

  protected:
    Promise<Result> fetchData() override;
    void announce() override;
    std::string logLine() const override;
    std::string logTag() const override { return "[UserServicesUpdateManager] "; }
};

}  // namespace orbis
