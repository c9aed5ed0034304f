/*
 * Sets up the backend managers over one shared configuration and offers their calls as promises.
 * Switching the environment rewrites the hosts in that configuration and drops the tokens of the
 * previous environment. The endpoint calls go through the perform helpers, while the user,
 * credentials and IP calls wrap callback-style managers and share one failure handler. What an
 * empty answer means differs between those: an error for the user, null for the other two.
 */
#include "Shared/API/API.h"

#include "Shared/API/B2BEndpoint.h"
#include "Shared/API/RequestOperations.h"
#include "Shared/API/TwoFactorEndpoint.h"

namespace orbis {

using BackendClientKit::Extensions;

// Members are initialised in the order of their declaration, not of this list. clientAPI reads the
// member tokensStorage and the parameter configuration_, so tokensStorage must be declared before
// it and configuration after it, or it would get an unset or moved-from pointer.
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
    // The two B2B managers get the user agent extension alone; the two-factor and activity logging
    // managers below also get the retry extension.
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

// The configuration is the object handed to the managers, so its URLs are changed in one place.
// The telemetry manager has its own environment field, which must change along with them; it must
// therefore exist before the first call.
void API::applyHosts(Environment environment) {
    configuration->baseAPIUrl = hosts->apiBaseUrl(environment);
    configuration->baseAuthUrl = hosts->authBaseUrl(environment);
    telemetraManager->environment = environment;
    environment_ = environment;
}

// Does not write to environmentStorable, so the choice outlasts a restart only if the caller
// stores it too.
void API::setEnvironment(Environment environment) {
    // Compared before applyHosts, which overwrites environment_; afterwards the two would always
    // be equal.
    const bool switching = environment != environment_;
    applyHosts(environment);
    // Tokens belong to the environment that issued them, so a real switch signs the member out.
    // Setting the current environment again keeps them.
    if (switching && tokensStorage && tokensStorage->tokens()) {
        tokensStorage->setTokens(std::nullopt);
        tokensStorage->deleteTokens();
    }
}

Promise<std::vector<AuthMethod>> API::fetchAuthMethods(const std::string& organization) {
    return performRequiredBody<std::vector<AuthMethod>>(*b2bAuthManager,
                                                        B2BEndpoint::authenticationMethods(organization));
}

// Gives the response object rather than just its body as fetchAuthMethods does, so the caller has
// to look into it.
Promise<ResponsePtr<BackendClientKit::Bytes>> API::sendTelemetra(const BackendClientKit::Json& params) {
    return performWholeAnswer<BackendClientKit::Bytes>(*telemetraManager, B2BEndpoint::telemetra(params));
}

namespace {

// The failure side shared by the library-manager calls below: an answer that did not decode is
// invalid data, anything else passes through.
template <typename T>
BackendClientKit::FailureCallback rejectWith(const Resolver<T>& resolver) {
    // The resolver is captured by value, since the answer can come after the calling method has
    // returned. The response argument is ignored; only the error decides.
    return [resolver](ResponsePtr<BackendClientKit::Bytes>, BackendClientKit::ErrorPtr error) {
        if (isUndecodableAnswer(error)) {
            resolver.template reject<ResponseError>(ResponseError::Case::invalidResponseData);
        } else {
            resolver.reject(std::move(error));
        }
    };
}

}  // namespace

Promise<B2BUser> API::getCurrentUser() {
    auto manager = clientAPI->usersManager;
    // The outer lambda captures by reference and so must run before this method returns; the inner
    // callbacks hold their own copy of the resolver for the later answer.
    return Promise<B2BUser>([&](Resolver<B2BUser> resolver) {
        manager->getCurrentUser<B2BUser>(
            [resolver](ResponsePtr<B2BUser> response) {
                // B2BUser is a plain value with no null to stand for a missing user, so an answer
                // without a body is rejected.
                if (!response || !response->data) {
                    resolver.reject<ResponseError>(ResponseError::Case::invalidResponseData);
                } else {
                    resolver.fulfill(std::move(*response->data));
                }
            },
            rejectWith(resolver));
    });
}

Promise<std::shared_ptr<BackendClientKit::UserServicesCredentials>> API::getServicesCredentials() {
    using Login = std::shared_ptr<BackendClientKit::UserServicesCredentials>;
    auto manager = clientAPI->usersManager;
    return Promise<Login>([&](Resolver<Login> resolver) {
        manager->getServicesCredentials<Login>(
            [resolver](ResponsePtr<Login> response) {
                // data holds a shared pointer, so one dereference gives the pointer itself. An
                // answer without a body still fulfils the promise, with null, and callers must
                // check for that.
                resolver.fulfill(response && response->data ? *response->data : nullptr);
            },
            rejectWith(resolver));
    });
}

Promise<std::shared_ptr<BackendClientKit::IPInsight>> API::getIPInsights() {
    using Insight = std::shared_ptr<BackendClientKit::IPInsight>;
    auto manager = clientAPI->ipManager;
    return Promise<Insight>([&](Resolver<Insight> resolver) {
        manager->getIPInsights<Insight>(
            std::nullopt,
            [resolver](ResponsePtr<Insight> response) {
                // Null for a missing body, as with the credentials; only a reported error rejects.
                resolver.fulfill(response && response->data ? *response->data : nullptr);
            },
            rejectWith(resolver));
    });
}

// Uses twoFactorAPIManager, one of the managers with the retry extension, and gives the whole
// response, not the bare list of methods.
Promise<ResponsePtr<std::vector<TwoFactorAuthMethod>>> API::fetchUserTwoFactorMethods() {
    return performWholeAnswer<std::vector<TwoFactorAuthMethod>>(*twoFactorAPIManager,
                                                                TwoFactorEndpoint::userMethods());
}

}  // namespace orbis
