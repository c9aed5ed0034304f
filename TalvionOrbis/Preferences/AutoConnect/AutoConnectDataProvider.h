#pragma once

#include <vector>

#include "Common/Views/Dropdown/DropdownSection.h"

namespace orbis {

class GatewaysDataProvider;

// The auto-connect screen's gateway choices: "-" (no gateway), then the organization's gateways
// and the shared ones, each list after a separator and its header, as the gateway list shows them.
class AutoConnectDataProvider {
  public:
    explicit AutoConnectDataProvider(const GatewaysDataProvider& gatewaysDataProvider)
        : gatewaysDataProvider_(gatewaysDataProvider) {}

    std::vector<DropdownSection> items() const;
    const GatewaysDataProvider& gatewaysDataProvider() const { return gatewaysDataProvider_; }

  private:
    const GatewaysDataProvider& gatewaysDataProvider_;
};

}  // namespace orbis
