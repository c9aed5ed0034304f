#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Core/AppSettings.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/API/OrganizationStore.h"
#include "Shared/Promise.h"

namespace orbis {

class API;

// Looks an organization up and remembers it. The welcome screen chains the two:
//   manager.fetchOrganization(id).then([&](auto methods) { return manager.rememberOrganization(id, methods);
//   })
// so the identifier is stored only after a successful look-up. One per process; main thread.
class OrganizationManager final : public OrganizationStore {
  public:
    OrganizationManager(API& api, AppSettings& appSettings) : api(api), appSettings(appSettings) {}

    // GET /authentication-methods?organization=<id> on the authentication host: the organization's
    // sign-in methods (unknown for methods this client does not know). A body that is missing or
    // not a list rejects with ResponseError::invalidResponseData; a refused request with the
    // backend's error (B2BException::organizationNotFound for an unknown organization).
    Promise<std::vector<AuthMethod>> fetchOrganization(const std::string& id);
    // Stores `id` as "organizationId" and fulfils at once with `methods`.
    Promise<std::vector<AuthMethod>> rememberOrganization(const std::string& id,
                                                          std::vector<AuthMethod> methods);

    std::optional<std::string> organizationId() const override;

    API& api;
    AppSettings& appSettings;
};

}  // namespace orbis
