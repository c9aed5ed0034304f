/*
 * Fills the gaps in the client's settings and checks the refresh token duration. The default
 * addresses come from build macros, and a build without them stops at compile time. The longer
 * constructor hands over to the shorter one and adds the only check that can refuse a
 * configuration.
 */
#include "BackendClientKit/Configuration.h"

#include <cmath>

#include "time/Scheduler.h"

#ifndef BACKENDCLIENTKIT_DEFAULT_AUTH_URL
#error "BACKENDCLIENTKIT_DEFAULT_AUTH_URL must be defined by the build"
#endif
#ifndef BACKENDCLIENTKIT_DEFAULT_API_URL
#error "BACKENDCLIENTKIT_DEFAULT_API_URL must be defined by the build"
#endif

namespace BackendClientKit {

std::string Configuration::defaultAuthUrl() {
    return BACKENDCLIENTKIT_DEFAULT_AUTH_URL;
}
std::string Configuration::defaultAPIUrl() {
    return BACKENDCLIENTKIT_DEFAULT_API_URL;
}

// Only an absent value is replaced by its default; an empty text counts as given and is kept. The
// addresses are not checked here.
Configuration::Configuration(std::optional<std::string> baseAuthUrl, std::optional<std::string> baseAPIUrl,
                             std::optional<std::string> xIdentityToken,
                             std::optional<AuthorizationType> authorizationType)
    : baseAuthUrl(baseAuthUrl.value_or(defaultAuthUrl())),
      baseAPIUrl(baseAPIUrl.value_or(defaultAPIUrl())),
      xIdentityToken(std::move(xIdentityToken)),
      authorizationType(authorizationType.value_or(AuthorizationType::basicAuth)) {}

Configuration::Configuration(std::optional<std::string> baseAuthUrl, std::optional<std::string> baseAPIUrl,
                             std::optional<std::string> xIdentityToken,
                             std::optional<AuthorizationType> authorizationType,
                             std::optional<double> refreshTokenDuration)
    : Configuration(std::move(baseAuthUrl), std::move(baseAPIUrl), std::move(xIdentityToken),
                    authorizationType) {
    // Both limits are themselves allowed. An absent duration skips the check and is stored as
    // absent.
    if (refreshTokenDuration) {
        double d = *refreshTokenDuration;
        // NaN fails both comparisons and is refused with the out-of-range values.
        if (!(d >= kMinimumRefreshTokenDuration && d <= kMaximumRefreshTokenDuration)) {
            throw ConfigurationException(ConfigurationException::Case::invalidRefreshTokenDuration);
        }
    }
    this->refreshTokenDuration = refreshTokenDuration;
}

// The configured scheduler is used through a plain pointer and is not owned, so it has to outlive
// everyone who keeps the returned reference, such as an HttpSession.
platform::Scheduler& Configuration::effectiveScheduler() const {
    return scheduler != nullptr ? *scheduler : platform::Scheduler::system();
}

}  // namespace BackendClientKit
