/*
 * Settles at each call whether threat blocking is on and, if so, gathers its DNS addresses from
 * the store.
 */
#include "VPN/SablegateManager.h"

namespace orbis {

SablegateManager::SablegateManager(const AppSettings& appSettings,
                                   const OrganizationSettingsStorable& organizationSettingsRepository,
                                   const SablegateDNSServersRepository& sablegateDNSServersRepository)
    : appSettings_(appSettings),
      organizationSettingsRepository_(organizationSettingsRepository),
      sablegateDNSServersRepository_(sablegateDNSServersRepository) {}

SablegateConfig SablegateManager::config() const {
    // Either switch is enough; only when both are off does it end here, without reading the store.
    if (!organizationSettingsRepository_.forceWardMode() && !appSettings_.sablegateEnabled()) return {false, std::nullopt};
    std::vector<std::string> addresses;
    // An empty store still yields a list, so "on without servers" stays distinct from "off".
    for (const auto& server : sablegateDNSServersRepository_.storage().servers()) addresses.push_back(server.ipAddress);
    return {true, std::move(addresses)};
}

}  // namespace orbis
