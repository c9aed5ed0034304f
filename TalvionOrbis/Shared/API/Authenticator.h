#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/Request.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/API/AuthModels.h"
#include "Shared/API/AuthUIPresenter.h"
#include "Shared/API/AuthenticatorError.h"
#include "Shared/API/AuthenticatorObserver.h"
#include "Shared/API/OrganizationStore.h"
#include "Shared/API/UserAuthorizationProtocol.h"
#include "Shared/Promise.h"

namespace orbis {

class API;
class TwoFactorService;

// The sign-in engine behind the onboarding screens: e-mail and password, or the organization's
// identity provider in the default browser with polling; hands over to the two-factor flows when
// the backend asks for a second factor ("x-2fa-token") or for its set-up ("x-2fa-setup-token"),
// and gives the token pair to the user session, which completes the sign-in.
//
// Token answers: an empty successful answer rejects with ResponseError::noResponseData, a body that
// does not decode with ResponseError::invalidResponseData; nothing is stored in either case.
//
// The pending sign-in (`seal`) is held while a browser sign-in or a two-factor set-up is under way
// and cleared whenever it is settled; a new browser sign-in replaces an earlier one, which then
// rejects with BrokenPromiseError. A sign-in whose authenticator is gone rejects the same way.
//
// Made with std::make_shared (delegates hold it weakly). Main thread only.
class Authenticator final : public AuthUIPresenterDelegate,
                            public AuthenticatorObserverDelegate,
                            public std::enable_shared_from_this<Authenticator> {
  public:
    enum class AuthenticatorOutput { didAuth, didSetup2FA };

    Authenticator(OrganizationStore& organizationRepository, API& api, UserAuthorizationProtocol& userAuth,
                  std::shared_ptr<AuthUIPresenter> authUIPresenter,
                  std::shared_ptr<AuthenticatorObserver> observer,
                  std::shared_ptr<TwoFactorService> twoFactorService);

    // POST /tokens for the stored organization. didAuth once the session is complete; didSetup2FA
    // when the backend demanded a second-factor set-up and the set-up flow ended. A second factor
    // that passes without tokens rejects with noAuthData.
    Promise<AuthenticatorOutput> login(const std::string& email, const std::string& password);
    // POST /tokens/oauth for the stored organization and `method`, then opens the sign-in address
    // in the browser and polls with its code until tokens arrive, the request fails or cancel().
    // Without a code nothing polls and only cancel() ends the sign-in.
    Promise<AuthenticatorOutput> webLogin(AuthMethod method);
    // Stops polling and rejects a pending sign-in with appCancelled; a session completion under
    // way is undone by the user session and announces nothing.
    void cancel();

    bool hasPendingSignIn() const { return seal_.has_value(); }
    const std::optional<LoginConfig>& config() const { return config_; }

    void authUIPresenterDidFail(ErrorPtr error) override;
    void observerDidReceive(const UserAuthData& data) override;
    void observerDidFail(std::shared_ptr<BackendClientKit::Response<BackendClientKit::Bytes>> response,
                         ErrorPtr error) override;

  private:
    using Seal = Resolver<AuthenticatorOutput>;
    using FailedAnswer = std::shared_ptr<BackendClientKit::Response<BackendClientKit::Bytes>>;

    void didReceiveConfig(const std::optional<LoginConfig>& config, const Seal& seal);
    void passwordSignInFailed(const FailedAnswer& response, const ErrorPtr& error, const Seal& seal);
    // Completes the session with `data` and settles `seal` with didAuth or the error.
    void complete(const UserAuthData& data, const Seal& seal);
    // The browser sign-in after the second factor: the tokens it gave, or a fetch with the code.
    void afterSecondFactor(Promise<std::optional<UserAuthData>> secondFactor);
    void fetchTokensAfterSecondFactor(const std::string& authCode);
    void startTwoFactorSetup(const std::string& setupToken);
    void fulfilPending(AuthenticatorOutput output);
    void rejectPending(ErrorPtr error);

    OrganizationStore& organizationRepository_;
    API& api_;
    UserAuthorizationProtocol& userAuth_;
    std::shared_ptr<AuthUIPresenter> authUIPresenter_;
    std::shared_ptr<AuthenticatorObserver> observer_;
    std::shared_ptr<TwoFactorService> twoFactorService_;
    // Ends the browser sign-in's session completion under way, if any: the user session undoes it
    // and its answer settles nothing here.
    void dropCompletion();

    std::optional<Seal> seal_;
    std::optional<LoginConfig> config_;
    // Counts browser sign-in completions and what ends them; an answer of an earlier one is dropped.
    std::uint64_t completion_ = 0;
    bool completing_ = false;
};

}  // namespace orbis
