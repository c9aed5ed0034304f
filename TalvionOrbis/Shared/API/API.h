#pragma once

#include <memory>
#include <vector>

#include "BackendClientKit/ClientAPI.h"
#include "BackendClientKit/DefaultRequestRetryExtension.h"
#include "BackendClientKit/IPInsight.h"
#include "BackendClientKit/Tokens.h"
#include "BackendClientKit/UserServicesCredentials.h"
#include "Core/Environment.h"
#include "Shared/API/APIManagers.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/API/B2BUser.h"
#include "Shared/API/BackendHosts.h"
#include "Shared/API/RequestOperations.h"
#include "Shared/API/TwoFactorModels.h"
#include "Shared/Promise.h"

namespace orbis {

using Tokens = BackendClientKit::Tokens;

// The application's one handle on the backend: the library facade and the six application managers,
// all on one shared Configuration whose base URLs follow the environment in force.
//
// Environments. setEnvironment() moves the authentication, API and analytics hosts together, and
// token renewal follows (it reads the shared configuration). Tokens belong to the environment they
// were obtained in: switching to another environment removes the stored tokens and posts
// "refreshTokensDidExpireNotificationKey", so no environment's tokens ever reach another
// environment's hosts.
//
// Analytics requests carry no access token (the analytics service does not need the member's
// credentials), no User-Agent adapter and no retry.
//
// Main thread only, apart from the lazy creation in APIFactory.
class API {
  public:
    API(std::shared_ptr<BackendClientKit::TokensStorageExtension<Tokens>> tokensStorage,
        std::shared_ptr<BackendClientKit::TokensRefreshExtension<Tokens>> tokensRefresher,
        std::shared_ptr<BackendClientKit::ExceptionMapExtension> exceptionMapper,
        std::shared_ptr<BackendClientKit::RequestRetryExtension> retryExtension,
        std::shared_ptr<BackendClientKit::RequestAdapterExtension> userAgentExtension,
        std::shared_ptr<BackendClientKit::Configuration> configuration,
        std::shared_ptr<EnvironmentStorable> environmentStorable, std::shared_ptr<const BackendHosts> hosts);
    virtual ~API() = default;
    API(const API&) = delete;
    API& operator=(const API&) = delete;

    const std::shared_ptr<BackendClientKit::TokensStorageExtension<Tokens>> tokensStorage;
    const std::shared_ptr<BackendClientKit::ClientAPI<Tokens>> clientAPI;
    const std::shared_ptr<EnvironmentStorable> environmentStorable;
    const std::shared_ptr<BackendClientKit::Configuration> configuration;
    const std::shared_ptr<const BackendHosts> hosts;

    std::shared_ptr<B2BManager<Tokens>> b2bManager;
    std::shared_ptr<B2BAuthManager<Tokens>> b2bAuthManager;
    std::shared_ptr<TwoFactorAuthAPIManager<Tokens>> twoFactorAuthManager;
    std::shared_ptr<TwoFactorAPIManager<Tokens>> twoFactorAPIManager;
    std::shared_ptr<ActivityLoggingAPIManager<Tokens>> activityLoggingAPIManager;
    std::shared_ptr<TelemetraManager<Tokens>> telemetraManager;

    // Moves every host to `environment`; see the class comment for the tokens.
    void setEnvironment(Environment environment);
    Environment environment() const { return environment_; }

    // GET /authentication-methods on the authentication host, decoded as a list of methods.
    Promise<std::vector<AuthMethod>> fetchAuthMethods(const std::string& organization);
    // POST /events on the analytics host of the environment in force, with the whole answer.
    Promise<ResponsePtr<BackendClientKit::Bytes>> sendTelemetra(const BackendClientKit::Json& params);
    // GET /users/current through the library's users manager, decoded as the member. No body, or one
    // that does not decode, rejects with ResponseError::invalidResponseData.
    Promise<B2BUser> getCurrentUser();
    // GET /users/current/services/credentials: the VPN login; an empty answer gives none, a body
    // that does not decode rejects with ResponseError::invalidResponseData.
    Promise<std::shared_ptr<BackendClientKit::UserServicesCredentials>> getServicesCredentials();
    // GET /users/current/insights for the member's current public address; an empty answer gives
    // none, a body that does not decode rejects with ResponseError::invalidResponseData.
    Promise<std::shared_ptr<BackendClientKit::IPInsight>> getIPInsights();
    // GET /users/current/2fa/configuration on the API host.
    Promise<ResponsePtr<std::vector<TwoFactorAuthMethod>>> fetchUserTwoFactorMethods();

  private:
    void applyHosts(Environment environment);

    Environment environment_ = defaultEnvironment;
};

}  // namespace orbis
