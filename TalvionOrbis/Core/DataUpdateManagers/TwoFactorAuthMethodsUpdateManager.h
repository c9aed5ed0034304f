#pragma once

#include <memory>
#include <vector>

#include "Core/DataUpdateManagers/MemberDataUpdateManager.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"

namespace orbis {

// The member's two-factor methods (GET /users/current/2fa/configuration), posting
// "twoFactorAuthMethodsDidChange" with the stored methods (a const std::vector<TwoFactorAuthMethod>*) as
// its object; no log line.
class TwoFactorAuthMethodsUpdateManager final : public MemberDataUpdateManager<std::vector<TwoFactorAuthMethod>, TwoFactorConfigurationStorage> {
  public:
    TwoFactorAuthMethodsUpdateManager(API& api, TwoFactorConfigurationStorage& storage, Database& database, UserSessionManager& userSessionManager,
       Environment environment = {});

  protected:
    Promise<Result> fetchData() override;
    void announce() override;
    std::string logLine() const override;
    std::string logTag() const override { return "[TwoFactorAuthMethodsUpdateManager] "; }
};

}  // namespace orbis
