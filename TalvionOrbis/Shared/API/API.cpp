#include "Shared/API/API.h"

#include "Shared/API/B2BEndpoint.h"
#include "Shared/API/RequestOperations.h"
#include "Shared/API/TwoFactorEndpoint.h"

namespace orbis {

using BackendClientKit::Extensions;

API::API(std::shared_ptr<BackendClientKit::TokensStorageExtension<Tokens>> tokensStorage_,
         std::shared_ptr<BackendClientKit::TokensRefreshExtension<Tokens>> tokensRefresher,
         std::shared_ptr<BackendClientKit::ExceptionMapExtension> exceptionMapper,
         std::shared_ptr<BackendClientKit::RequestRetryExtension> retryExtension,
         std::shared_ptr<BackendClientKit::RequestAdapterExtension> userAgentExtension,
         std::shared_ptr<BackendClientKit::Configuration> configuration_,
         std::shared_ptr<EnvironmentStorable> environmentStorable_,
         std::shared_ptr<const BackendHosts> hosts_)
    : tokensStorage(std::move(tokensStorage_)),
      clientAPI(std::make_shared<BackendClientKit::ClientAPI<Tokens>>(
          configuration_, tokensStorage, tokensRefresher, exceptionMapper, Extensions{userAgentExtension})),
      environmentStorable(std::move(environmentStorable_)),
      configuration(std::move(configuration_)),
      hosts(std::move(hosts_)) {
    b2bManager = std::make_shared<B2BManager<Tokens>>(configuration, tokensStorage, tokensRefresher,
                                                      exceptionMapper, Extensions{userAgentExtension});
    b2bAuthManager = std::make_shared<B2BAuthManager<Tokens>>(
        configuration, tokensStorage, tokensRefresher, exceptionMapper, Extensions{userAgentExtension});
    twoFactorAuthManager = std::make_shared<TwoFactorAuthAPIManager<Tokens>>(
        configuration, tokensStorage, tokensRefresher, exceptionMapper,
        Extensions{retryExtension, userAgentExtension});
    twoFactorAPIManager = std::make_shared<TwoFactorAPIManager<Tokens>>(
        configuration, tokensStorage, tokensRefresher, exceptionMapper,
        Extensions{retryExtension, userAgentExtension});
    activityLoggingAPIManager = std::make_shared<ActivityLoggingAPIManager<Tokens>>(
        configuration, tokensStorage, tokensRefresher, exceptionMapper,
        Extensions{retryExtension, userAgentExtension});
    // No token store: the member's access token never goes to the analytics service.
    telemetraManager = std::make_shared<TelemetraManager<Tokens>>(
        configuration, nullptr, std::make_shared<BackendClientKit::TokensRefreshExtension<Tokens>>(),
        exceptionMapper, std::nullopt, hosts);

    // The stored choice; an unknown stored text keeps production.
    applyHosts(environmentStorable->environment().value_or(defaultEnvironment));
}

void API::applyHosts(Environment environment) {
    configuration->baseAPIUrl = hosts->apiBaseUrl(environment);
    configuration->baseAuthUrl = hosts->authBaseUrl(environment);
    telemetraManager->environment = environment;
    environment_ = environment;
}

void API::setEnvironment(Environment environment) {
    const bool switching = environment != environment_;
    applyHosts(environment);
    if (switching && tokensStorage && tokensStorage->tokens()) {
        tokensStorage->setTokens(std::nullopt);
        tokensStorage->deleteTokens();
    }
}

Promise<std::vector<AuthMethod>> API::fetchAuthMethods(const std::string& organization) {
    return performRequiredBody<std::vector<AuthMethod>>(*b2bAuthManager,
                                                        B2BEndpoint::authenticationMethods(organization));
}

Promise<ResponsePtr<BackendClientKit::Bytes>> API::sendTelemetra(const BackendClientKit::Json& params) {
    return performWholeAnswer<BackendClientKit::Bytes>(*telemetraManager, B2BEndpoint::telemetra(params));
}

Promise<ResponsePtr<std::vector<TwoFactorAuthMethod>>> API::fetchUserTwoFactorMethods() {
    return performWholeAnswer<std::vector<TwoFactorAuthMethod>>(*twoFactorAPIManager,
                                                                TwoFactorEndpoint::userMethods());
}

}  // namespace orbis
