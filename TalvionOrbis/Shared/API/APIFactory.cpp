/*
 * Builds the process-wide backend objects as function-local statics, so each is made on first use
 * and only once even when threads race. api() pulls in the rest: the hosts are loaded, a
 * configuration is made from them, and the token store and the renewal builder are put on top. The
 * token store is the one piece open to replacement: a keychain placed in the slot beforehand is
 * used instead of the Secret Service one, which works only until tokensStorage() has run.
 * IP-insights managers are the exception to the sharing, as each call makes a new one.
 */
#include "Shared/API/APIFactory.h"

#include <mutex>

#include "Core/AppSettings.h"
#include "DB/Storages/KeychainError.h"
#include "DB/Storages/TokensStorage.h"
#include "Shared/API/ExceptionMapper.h"
#include "keychain/SecretServiceKeychain.h"

namespace orbis {

using BackendClientKit::Configuration;

const std::vector<BackendClientKit::RetryInterval> ipInsightsRetryIntervals = {{0, 0},  {0, 0},   {0, 0},
                                                                               {1, 15}, {15, 30}, {30, 60}};

const std::vector<TwoFactorAuthMethod>& defaultTwoFactorMethods() {
    static const std::vector<TwoFactorAuthMethod> methods = {
        {TwoFactorAuthMethod::Method::totp, false, std::nullopt},
        {TwoFactorAuthMethod::Method::sms, false, std::nullopt},
    };
    return methods;
}

namespace {

const std::shared_ptr<const BackendHosts>& sharedHosts() {
    static const auto hosts = std::make_shared<const BackendHosts>(BackendHosts::load());
    return hosts;
}

const std::shared_ptr<Configuration>& sharedConfiguration() {
    static const auto configuration = APIFactory::makeConfiguration(*sharedHosts());
    return configuration;
}

// `mutex` guards both other fields. `taken` records that the token store has claimed its keychain,
// after which `given` no longer matters.
struct TokensKeychainSlot {
    std::mutex mutex;
    std::shared_ptr<platform::keychain::Keychain> given;
    bool taken = false;
};

TokensKeychainSlot& tokensKeychainSlot() {
    // Allocated and never deleted, so the slot stays usable by code that runs during static
    // destruction at exit.
    static auto* slot = new TokensKeychainSlot();
    return *slot;
}

// The extension is new at each call, but the store beneath it is the single one of
// tokensStorage().
std::shared_ptr<B2BTokensStorageExtension> makeTokensStorage() {
    return std::make_shared<B2BTokensStorageExtension>(APIFactory::tokensStorage());
}

}  // namespace

bool APIFactory::setTokensKeychain(std::shared_ptr<platform::keychain::Keychain> keychain) {
    auto& slot = tokensKeychainSlot();
    std::lock_guard lock(slot.mutex);
    if (slot.taken || slot.given) return false;
    slot.given = std::move(keychain);
    return true;
}

const std::shared_ptr<TokensStorage>& APIFactory::tokensStorage() {
    static const auto storage = [] {
        auto& slot = tokensKeychainSlot();
        std::lock_guard lock(slot.mutex);
        // Set under the same lock that reads `given`: a setTokensKeychain() call either comes
        // first and is honoured, or comes later and gets false. It can't report success for a
        // keychain that the store ignores.
        slot.taken = true;
        auto keychain = slot.given ? slot.given
                                   : std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::tokens);
        return std::make_shared<TokensStorage>(std::move(keychain));
    }();
    return storage;
}

std::shared_ptr<Configuration> APIFactory::makeConfiguration(const BackendHosts& hosts) {
    auto configuration = std::make_shared<Configuration>(hosts.authBaseUrl(defaultEnvironment),
                                                         hosts.apiBaseUrl(defaultEnvironment), std::nullopt,
                                                         BackendClientKit::AuthorizationType::basicAuth);
    configuration->caCertificatesFile = hosts.caCertificatesFile();
    return configuration;
}

const std::shared_ptr<B2BTokensRefreshExtension>& APIFactory::tokensRefresher() {
    static const auto refresher = std::make_shared<B2BTokensRefreshExtension>(sharedConfiguration());
    return refresher;
}

const std::shared_ptr<const BackendHosts>& APIFactory::hosts() {
    return sharedHosts();
}

API& APIFactory::api() {
    // The instance is never deleted, so references returned by api() hold until the process ends.
    static API* instance =
        new API(makeTokensStorage(), tokensRefresher(), std::make_shared<ExceptionMapper>(),
                std::make_shared<BackendClientKit::DefaultRequestRetryExtension>(),
                std::make_shared<B2BUserAgentExtension>(), sharedConfiguration(),
                std::make_shared<AppSettings>(), sharedHosts());
    return *instance;
}

std::shared_ptr<BackendClientKit::IPManager<Tokens>> APIFactory::makeIPInsightsManager() {
    return makeIPInsightsManager(api());
}

std::shared_ptr<BackendClientKit::IPManager<Tokens>> APIFactory::makeIPInsightsManager(API& api) {
    auto retry =
        std::make_shared<BackendClientKit::DefaultRequestRetryExtension>(6, ipInsightsRetryIntervals);
    // Not the shared tokensRefresher(), which is tied to the shared configuration. An API built on
    // a configuration of its own must renew its tokens through that same configuration.
    auto refresher = std::make_shared<B2BTokensRefreshExtension>(api.configuration);
    return std::make_shared<BackendClientKit::IPManager<Tokens>>(
        api.configuration, api.tokensStorage, refresher, std::make_shared<ExceptionMapper>(),
        BackendClientKit::Extensions{retry, std::make_shared<B2BUserAgentExtension>()});
}

}  // namespace orbis
