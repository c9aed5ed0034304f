#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "time/Scheduler.h"

namespace platform {
class Bundle;
}  // namespace platform

namespace BackendClientKit {

// How the access token goes into the "Authorization" header.
enum class AuthorizationType {
    basicAuth,    // "Basic " + Base64("token:" + access token)
    bearerToken,  // "Bearer " + access token
};

class ConfigurationException : public std::invalid_argument {
  public:
    enum class Case { invalidRefreshTokenDuration };
    explicit ConfigurationException(Case c)
        : std::invalid_argument("refresh token duration outside 300...2592000 seconds"), kind(c) {}
    Case kind;
};

// The settings shared by reference between the facade, every manager, every request interceptor
// and the token-renewal handler. Base URLs are read on every request and at every renewal
// decision, so rewriting them (switching environment) takes effect on the next request. Nothing
// checks the form of the URLs. Not locked: change it on the main thread between requests.
class Configuration {
  public:
    // Build-time defaults of the production hosts (CMake: BACKENDCLIENTKIT_DEFAULT_AUTH_URL and
    // BACKENDCLIENTKIT_DEFAULT_API_URL); HTTPS, ending in "/v1".
    static std::string defaultAuthUrl();
    static std::string defaultAPIUrl();

    static constexpr double kMinimumRefreshTokenDuration = 300;      // 5 minutes
    static constexpr double kMaximumRefreshTokenDuration = 2592000;  // 30 days

    // Absent URLs keep the defaults, an absent type means basicAuth; no renew-token duration.
    Configuration(std::optional<std::string> baseAuthUrl, std::optional<std::string> baseAPIUrl,
                  std::optional<std::string> xIdentityToken,
                  std::optional<AuthorizationType> authorizationType);
    // The same, then the duration: absent is accepted, a value only from 300 to 2592000 seconds
    // (both ends included); anything else (NaN too) throws ConfigurationException.
    Configuration(std::optional<std::string> baseAuthUrl, std::optional<std::string> baseAPIUrl,
                  std::optional<std::string> xIdentityToken,
                  std::optional<AuthorizationType> authorizationType,
                  std::optional<double> refreshTokenDuration);
    virtual ~Configuration() = default;

    // Base URL of authentication calls; failed calls whose URL contains it are never parked for
    // token renewal.
    std::string baseAuthUrl;
    // Base URL of every other call and of the token-renewal request.
    std::string baseAPIUrl;
    // Value of the "X-Identity" header; absent is sent as an empty value.
    std::optional<std::string> xIdentityToken;
    AuthorizationType authorizationType = AuthorizationType::basicAuth;
    // Requested renew-token lifetime in seconds; when present sign-in and renewal send
    // "renew_expires_at".
    std::optional<double> refreshTokenDuration;

    // --- Environment of the HTTP sessions (read when a session is made) ---

    // PEM file with extra certificate authorities to trust besides the system's (a private CA of
    // a test or staging backend). Certificate verification itself is never turned off; an
    // unreadable file adds nothing.
    std::optional<std::string> caCertificatesFile;
    // The clock and timers for request time-outs, retry delays and "renew_expires_at"; none means
    // platform::Scheduler::system(). Must outlive every session made from this configuration.
    platform::Scheduler* scheduler = nullptr;
    // The member's preferred languages in order (for "Accept-Language"); none means the system's.
    std::optional<std::vector<std::string>> preferredLanguages;
    // The bundle whose information goes into "User-Agent"; none means platform::Bundle::main().
    const platform::Bundle* infoBundle = nullptr;
    // The most bytes a compressed ("gzip"/"deflate") answer may inflate to; beyond it inflating
    // stops and the request fails with HttpError answerTooLarge. The backend's largest answers
    // (server bundles of a big organization) are a few MiB.
    std::size_t maximumInflatedBodySize = kDefaultMaximumInflatedBodySize;
    static constexpr std::size_t kDefaultMaximumInflatedBodySize = 64 * 1024 * 1024;

    platform::Scheduler& effectiveScheduler() const;
};

}  // namespace BackendClientKit
