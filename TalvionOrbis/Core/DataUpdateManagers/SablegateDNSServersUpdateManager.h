/*
 * Fixes the data type and storage for the Sablegate DNS servers, so that the base class can run
 * the whole update through the few hooks overridden here.
 */
#pragma once

#include <memory>
#include <vector>

#include "Core/DataUpdateManagers/MemberDataUpdateManager.h"
#include "DB/Storages/SablegateDNSServerStorage.h"

namespace orbis {

// The threat-blocking DNS servers (GET /dns/wardmode), posting "sablegateDNSServersDidChange".
class SablegateDNSServersUpdateManager final : public MemberDataUpdateManager<std::vector<SablegateDNSServer>, SablegateDNSServerStorage> {
  public:
    // The storage and database references are held for the manager's lifetime, and the database
    // also by a write still queued, so neither may go first.
    SablegateDNSServersUpdateManager(API& api, SablegateDNSServerStorage& storage, Database& database, UserSessionManager& userSessionManager,
       Environment environment = {});

  protected:
    Promise<Result> fetchData() override;
    void announce() override;
    std::string logLine() const override;
    std::string logTag() const override { return "[SablegateDNSServersUpdateManager] "; }
};

}  // namespace orbis
