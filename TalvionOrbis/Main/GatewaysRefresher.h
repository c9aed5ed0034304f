#pragma once

#include "Core/DataUpdateManagers/ServerBundlesUpdateManager.h"

namespace orbis {

// What the main view needs of the server-bundles refresh.
class GatewaysRefresher {
  public:
    virtual ~GatewaysRefresher() = default;
    virtual bool updateInProgress() const = 0;
    virtual bool isWaitingForUpdate() const = 0;
    // Drops the pending completion and fetches at once.
    virtual void refreshNow() = 0;
};

class ServerBundlesRefresher final : public GatewaysRefresher {
  public:
    explicit ServerBundlesRefresher(ServerBundlesUpdateManager& manager) : manager_(manager) {}
    bool updateInProgress() const override { return manager_.updateInProgress(); }
    bool isWaitingForUpdate() const override { return manager_.isWaitingForUpdate(); }
    void refreshNow() override {
        manager_.setOnUpdateCallback({});
        manager_.invalidate();
        manager_.update();
    }

  private:
    ServerBundlesUpdateManager& manager_;
};

}  // namespace orbis
