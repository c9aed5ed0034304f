#pragma once

#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/ServerBundle.h"
#include "Telemetra/TelemetraEvent.h"
#include "Telemetra/TelemetraHelper.h"

namespace orbis {

// What the popover's main view sends to analytics: plain screen events (category "Main"), gateway
// events and connection-state events. The application binds it to its TelemetraHelper.
class MainScreenAnalytics {
  public:
    virtual ~MainScreenAnalytics() = default;
    virtual void sendScreenEvent(const std::string& action) = 0;
    virtual void sendGatewayEvent(TelemetraAction action,
                                  const std::shared_ptr<BackendClientKit::ServerBundle>& gateway) = 0;
    virtual void sendConnectionStateEvent(const GatewayConnectionState& state, bool userInitiated) = 0;
};

// The binding over the application's analytics helper.
class TelemetraMainScreenAnalytics final : public MainScreenAnalytics {
  public:
    explicit TelemetraMainScreenAnalytics(TelemetraHelper& telemetra) : telemetra_(telemetra) {}
    void sendScreenEvent(const std::string& action) override { telemetra_.sendEvent("Main", action); }
    void sendGatewayEvent(TelemetraAction action,
                          const std::shared_ptr<BackendClientKit::ServerBundle>& gateway) override {
        telemetra_.sendGatewayEvent(action, gateway);
    }
    void sendConnectionStateEvent(const GatewayConnectionState& state, bool userInitiated) override {
        telemetra_.sendConnectionStateEvent(state, userInitiated);
    }

  private:
    TelemetraHelper& telemetra_;
};

}  // namespace orbis
