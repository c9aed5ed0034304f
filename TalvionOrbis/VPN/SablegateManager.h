#pragma once

#include "Core/AppSettings.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "DB/Storages/SablegateDNSServerStorage.h"
#include "VPN/SablegateConfigProvider.h"

namespace orbis {

// Threat blocking is on when the organization forces it or, failing that, the member switched it
// on; then it comes with the stored threat-blocking DNS servers, in stored order (an empty list
// when none is stored yet). Off: no list. Reads afresh on every call and keeps nothing; main
// thread. The three sources must outlive the manager.
class SablegateManager final : public SablegateConfigProvider {
public:
    SablegateManager(const AppSettings& appSettings, const OrganizationSettingsStorable& organizationSettingsRepository,
                     const SablegateDNSServersRepository& sablegateDNSServersRepository);

    SablegateConfig config() const override;

private:
    const AppSettings& appSettings_;
    const OrganizationSettingsStorable& organizationSettingsRepository_;
    const SablegateDNSServersRepository& sablegateDNSServersRepository_;
};

}  // namespace orbis
