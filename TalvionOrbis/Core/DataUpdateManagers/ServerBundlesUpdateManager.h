#pragma once

#include <memory>
#include <vector>

#include "BackendClientKit/ServerBundle.h"
#include "Core/DataUpdateManagers/MemberDataUpdateManager.h"
#include "DB/Storages/ServerBundlesStorage.h"

namespace orbis {

// The server catalogue (GET /users/current/servers/bundles), posting
// "serverBundlesDidChangeNotification". Besides sign-in and sign-out it follows
// "userLocationDidChange": a move of more than 500 km ("distanceKey" above 500000 m) invalidates
// so that the following update() fetches at once; any other change only calls update().
class ServerBundlesUpdateManager final
    : public MemberDataUpdateManager<std::vector<std::shared_ptr<BackendClientKit::ServerBundle>>,
                                     ServerBundlesStorage> {
  public:
    // Metres a member must move before the catalogue is fetched anew.
    static constexpr double kRefetchDistance = 500000;

    ServerBundlesUpdateManager(API& api, ServerBundlesStorage& storage, Database& database,
                               UserSessionManager& userSessionManager, Environment environment = {});

    // True while the member's location is being refreshed and the catalogue is stale: the main
    // window shows its loading view instead of an outdated gateway list.
    bool isWaitingForUpdate() const;

  protected:
    void setUp() override;
    Promise<Result> fetchData() override;
    void announce() override;
    std::string logLine() const override;
    std::string logTag() const override { return "[ServerBundlesUpdateManager] "; }

  private:
    void onUserLocationDidChange(const platform::Notification& notification);
};

}  // namespace orbis
