/*
 * Ties the settings list and its storage to the shared fetch, store and announce cycle, leaving
 * only the request, the notification and the log texts to this class.
 */
#pragma once

#include <memory>
#include <vector>

#include "Core/DataUpdateManagers/MemberDataUpdateManager.h"
#include "DB/Storages/OrganizationSettingsStorage.h"

namespace orbis {

// The organization's settings (GET /settings), posting "organizationSettingsDidChange".
class OrganizationSettingsUpdateManager final : public MemberDataUpdateManager<std::vector<OrganizationSetting>, OrganizationSettingsStorage> {
  public:
    // The base keeps storage and database as references, and a queued write uses the database too,
    // so both must outlive this object.
    OrganizationSettingsUpdateManager(API& api, OrganizationSettingsStorage& storage, Database& database, UserSessionManager& userSessionManager,
       Environment environment = {});

  protected:
    Promise<Result> fetchData() override;
    void announce() override;
    std::string logLine() const override;
    std::string logTag() const override { return "[OrganizationSettingsUpdateManager] "; }
};

}  // namespace orbis
