#pragma once

#include <memory>
#include <vector>

#include "BackendClientKit/DefaultRequestRetryExtension.h"
#include "BackendClientKit/Managers.h"
#include "Shared/API/API.h"
#include "DB/Storages/TokensStorage.h"
#include "Shared/API/B2BExtensions.h"
#include "keychain/Keychain.h"

namespace orbis {

// The first three resends of an IP-insights request go at once, then 1-15, 15-30 and 30-60 s.
extern const std::vector<BackendClientKit::RetryInterval> ipInsightsRetryIntervals;
// totp then sms, neither enabled, no configuration.
const std::vector<TwoFactorAuthMethod>& defaultTwoFactorMethods();

// Makes the process-wide backend objects, each once, on first use from any thread.
class APIFactory {
  public:
    APIFactory() = delete;

    // The one API: keychain tokens (tokensStorage()), the hosts of BackendHosts::load() and the
    // stored environment.
    static API& api();
    // The keychain of the token store; only before the store is made. False, and nothing
    // changes, once it was given or the store was made.
    static bool setTokensKeychain(std::shared_ptr<platform::keychain::Keychain> keychain);
    // The process's one token store (the API's requests and the user session read the same
    // pair): over the given keychain, else the Secret Service's "com.talvion.macos.orbis.tokens".
    static const std::shared_ptr<TokensStorage>& tokensStorage();
    // The process's BackendHosts::load(), read once.
    static const std::shared_ptr<const BackendHosts>& hosts();
    // The one renewal builder, on the API's configuration.
    static const std::shared_ptr<B2BTokensRefreshExtension>& tokensRefresher();
    // A new configuration for the default environment of `hosts`, trusting its extra CA.
    static std::shared_ptr<BackendClientKit::Configuration> makeConfiguration(const BackendHosts& hosts);
    // A new IP-insights manager on the API's configuration (so it follows the environment), with 6
    // resends on ipInsightsRetryIntervals.
    static std::shared_ptr<BackendClientKit::IPManager<Tokens>> makeIPInsightsManager();
    // The same over any API (tests).
    static std::shared_ptr<BackendClientKit::IPManager<Tokens>> makeIPInsightsManager(API& api);
};

}  // namespace orbis
