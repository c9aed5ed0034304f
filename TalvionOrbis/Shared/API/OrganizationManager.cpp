/*
 * Passes the look-up on to the API and keeps the identifier in the application's defaults, where
 * organizationId() reads it back for the sign-in.
 */
#include "Shared/API/OrganizationManager.h"

#include "Shared/API/API.h"

namespace orbis {

Promise<std::vector<AuthMethod>> OrganizationManager::fetchOrganization(const std::string& id) {
    return api.fetchAuthMethods(id);
}

// `methods` is handed through unchanged, even when empty, so a promise chain can continue with it.
Promise<std::vector<AuthMethod>> OrganizationManager::rememberOrganization(const std::string& id,
                                                                           std::vector<AuthMethod> methods) {
    appSettings.defaults().set(AppSettings::Key::organizationId, id);
    return Promise<std::vector<AuthMethod>>::value(std::move(methods));
}

std::optional<std::string> OrganizationManager::organizationId() const {
    return appSettings.defaults().string(AppSettings::Key::organizationId);
}

}  // namespace orbis
