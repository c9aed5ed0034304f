/*
 * Runs password and browser sign-in to the end, including the detours for a second factor or its
 * set-up. A password sign-in carries its own seal through the callbacks, whereas a browser sign-in
 * parks its seal in seal_ and is settled later by the observer, the presenter's failure or
 * cancel(). Both finish by handing the tokens to userAuth_, except when a two-factor set-up ends
 * the attempt. Callbacks hold the object weakly through weak_from_this(), so it must be owned by a
 * shared_ptr.
 */
#include "Shared/API/Authenticator.h"

#include <functional>

#include "Shared/API/API.h"
#include "Shared/API/B2BEndpoint.h"
#include "Shared/API/B2BException.h"
#include "Shared/API/RequestOperations.h"
#include "Shared/API/TwoFactorService.h"
#include "Telemetra/Telemetra.h"

namespace orbis {

namespace {

using Output = Authenticator::AuthenticatorOutput;
using FailedAnswer = std::shared_ptr<BackendClientKit::Response<BackendClientKit::Bytes>>;

constexpr const char* kTwoFactorTokenHeader = "x-2fa-token";
constexpr const char* kTwoFactorSetupTokenHeader = "x-2fa-setup-token";

ErrorPtr authenticatorError(AuthenticatorError::Case c) {
    return std::make_shared<AuthenticatorError>(c);
}

// Only both tokens make a session; a verification answer with one or none counts as no tokens.
bool hasBothTokens(const std::optional<UserAuthData>& data) {
    return data && data->token && data->renewToken;
}

// The value of a header of a failed answer (names compare without regard to case).
std::optional<std::string> header(const FailedAnswer& response, const char* name) {
    // The answer is null when requestTokens() reports an empty or undecodable body, so no header
    // is found and no two-factor step starts.
    if (!response || !response->headers) return std::nullopt;
    auto it = response->headers->find(name);
    if (it == response->headers->end()) return std::nullopt;
    return it->second;
}

// One token request on the authentication host. An empty answer fails with noResponseData and
// one that does not decode with invalidResponseData (both without the answer, so no two-factor
// hand-over follows); a decoded pair may lack either token.
void requestTokens(API& api, B2BEndpoint endpoint, std::function<void(const UserAuthData&)> onTokens,
                   std::function<void(const FailedAnswer&, const ErrorPtr&)> onError) {
    auto request = std::make_shared<BackendClientKit::Request<UserAuthData>>(std::move(endpoint));
    request->onSuccess = [onTokens, onError](ResponsePtr<UserAuthData> response) {
        if (!response || !response->data) {
            onError(nullptr, std::make_shared<ResponseError>(ResponseError::Case::noResponseData));
            return;
        }
        onTokens(*response->data);
    };
    request->onFailure = [onError](FailedAnswer response, BackendClientKit::ErrorPtr error) {
        if (isUndecodableAnswer(error)) {
            onError(nullptr, std::make_shared<ResponseError>(ResponseError::Case::invalidResponseData));
            return;
        }
        onError(response, error);
    };
    api.b2bAuthManager->perform(std::move(request));
}

}  // namespace

// API can't be copied, so api_ refers to the caller's object, which has to outlive this one.
Authenticator::Authenticator(OrganizationStore& organizationRepository, API& api,
                             UserAuthorizationProtocol& userAuth,
                             std::shared_ptr<AuthUIPresenter> authUIPresenter,
                             std::shared_ptr<AuthenticatorObserver> observer,
                             std::shared_ptr<TwoFactorService> twoFactorService)
    : organizationRepository_(organizationRepository),
      api_(api),
      userAuth_(userAuth),
      authUIPresenter_(std::move(authUIPresenter)),
      observer_(std::move(observer)),
      twoFactorService_(std::move(twoFactorService)) {}

// Password sign-in ---------------------------------------------------------------------------

Promise<Output> Authenticator::login(const std::string& email, const std::string& password) {
    auto [promise, pendingSeal] = Promise<Output>::pending();
    const Seal seal = pendingSeal;
    const auto organizationId = organizationRepository_.organizationId();
    if (!organizationId) {
        seal.reject(authenticatorError(AuthenticatorError::Case::noOrganizationId));
        return promise;
    }
    // A weak reference, so a request under way does not keep this object alive; once it is gone,
    // the callbacks return without acting.
    std::weak_ptr<Authenticator> weak = weak_from_this();
    requestTokens(
        api_, B2BEndpoint::login(*organizationId, email, password),
        [weak, seal](const UserAuthData& data) {
            if (auto self = weak.lock()) self->complete(data, seal);
        },
        [weak, seal](const FailedAnswer& response, const ErrorPtr& error) {
            if (auto self = weak.lock()) self->passwordSignInFailed(response, error, seal);
        });
    return promise;
}

void Authenticator::passwordSignInFailed(const FailedAnswer& response, const ErrorPtr& error,
                                         const Seal& seal) {
    // The error alone is not enough: the second factor needs the token from the answer's header.
    // If the header is absent, control falls through both checks and the original error is
    // reported.
    if (isTwoFactorAuthRequired(error)) {
        if (auto token = header(response, kTwoFactorTokenHeader)) {
            std::weak_ptr<Authenticator> weak = weak_from_this();
            twoFactorService_->authWith(*token).done(
                [weak, seal](const std::optional<UserAuthData>& data) {
                    auto self = weak.lock();
                    if (!self) return;
                    // A second factor that passed without tokens cannot complete a session.
                    if (!hasBothTokens(data)) {
                        seal.reject(authenticatorError(AuthenticatorError::Case::noAuthData));
                        return;
                    }
                    self->complete(*data, seal);
                },
                [seal](const ErrorPtr& e) { seal.reject(e); });
            return;
        }
    }
    if (isTwoFactorSetupRequired(error)) {
        if (auto token = header(response, kTwoFactorSetupTokenHeader)) {
            // The set-up's end settles this sign-in.
            seal_ = seal;
            // By now seal_ must hold the seal, since the set-up reports its end through
            // fulfilPending() and rejectPending(), which do nothing when seal_ is empty.
            startTwoFactorSetup(*token);
            return;
        }
    }
    seal.reject(error);
}

// Settles the seal it is given and leaves seal_ and the completion counter alone;
// observerDidReceive() is the counterpart that works through those.
void Authenticator::complete(const UserAuthData& data, const Seal& seal) {
    userAuth_.authorize(data).done([seal](const B2BUser&) { seal.fulfill(Output::didAuth); },
                                   [seal](const ErrorPtr& error) { seal.reject(error); });
}

// Browser sign-in ----------------------------------------------------------------------------

Promise<Output> Authenticator::webLogin(AuthMethod method) {
    auto [promise, pendingSeal] = Promise<Output>::pending();
    const Seal seal = pendingSeal;
    const auto organizationId = organizationRepository_.organizationId();
    if (!organizationId) {
        seal.reject(authenticatorError(AuthenticatorError::Case::noOrganizationId));
        return promise;
    }
    std::weak_ptr<Authenticator> weak = weak_from_this();
    performOptionalBody<LoginConfig>(*api_.b2bAuthManager,
                                     B2BEndpoint::loginConfig(*organizationId, std::string(rawValue(method))))
        .done(
            [weak, seal](const std::optional<LoginConfig>& config) {
                if (auto self = weak.lock()) self->didReceiveConfig(config, seal);
            },
            [weak, seal](const ErrorPtr& error) {
                auto self = weak.lock();
                if (!self) return;
                // A body that does not decode (a sign-in address that is no absolute URL among
                // them) is no usable configuration.
                if (isUndecodableAnswer(error)) {
                    // Passing no configuration makes didReceiveConfig() reject with noRedirectUrl,
                    // the same result as an answer without an address.
                    self->didReceiveConfig(std::nullopt, seal);
                } else {
                    seal.reject(error);
                }
            });
    return promise;
}

void Authenticator::didReceiveConfig(const std::optional<LoginConfig>& config, const Seal& seal) {
    if (!config || !config->redirectUrl) {
        seal.reject(authenticatorError(AuthenticatorError::Case::noRedirectUrl));
        return;
    }
    // Invalidates an authorization still running for an earlier browser sign-in before seal_ is
    // replaced; otherwise its late answer would settle the new promise.
    dropCompletion();
    seal_ = seal;
    config_ = config;
    // Watching for the result needs an auth code; without one, only the page is opened. The
    // observer and the delegate are both in place before present(), so a failure to open the page
    // finds a delegate to call and an observer to stop.
    if (config_->authCode) observer_->observe(*config_->authCode, weak_from_this());
    authUIPresenter_->setDelegate(weak_from_this());
    authUIPresenter_->present(*config_->redirectUrl);
}

void Authenticator::authUIPresenterDidFail(ErrorPtr error) {
    // Nobody is signing in in a browser that never opened.
    observer_->stop();
    rejectPending(std::move(error));
}

// Last step of a browser sign-in, reached from the observer or after a second factor. Each run
// takes a new number from completion_, and its answer counts only while that number is current. If
// this run takes 5 and cancel() then moves the counter to 6, the answer carrying 5 is ignored,
// whether it is a success or a failure.
void Authenticator::observerDidReceive(const UserAuthData& data) {
    std::weak_ptr<Authenticator> weak = weak_from_this();
    const auto completion = ++completion_;
    completing_ = true;
    // The self of an answer that still belongs to this completion.
    auto current = [weak, completion]() -> std::shared_ptr<Authenticator> {
        auto self = weak.lock();
        if (!self || self->completion_ != completion) return nullptr;
        // Cleared before the promise is settled, so a handler that cancels or starts another
        // sign-in does not cancel an authorization that has already finished.
        self->completing_ = false;
        return self;
    };
    userAuth_.authorize(data).done(
        [current](const B2BUser&) {
            if (auto self = current()) self->fulfilPending(Output::didAuth);
        },
        [current](const ErrorPtr& error) {
            if (auto self = current()) self->rejectPending(error);
        });
}

void Authenticator::dropCompletion() {
    // The number moves before cancelAuthorization() is called, so a failure reported by the
    // cancelled authorization is already outdated and can't reach seal_. It moves even when
    // nothing is running, which is harmless because numbers are only compared for equality.
    ++completion_;
    if (!completing_) return;
    completing_ = false;
    userAuth_.cancelAuthorization();
}

// The browser counterpart of passwordSignInFailed(): the same two checks in the same order, but
// the result goes to the seal already kept in seal_.
void Authenticator::observerDidFail(FailedAnswer response, ErrorPtr error) {
    if (isTwoFactorAuthRequired(error)) {
        if (auto token = header(response, kTwoFactorTokenHeader)) {
            afterSecondFactor(twoFactorService_->authWith(*token));
            return;
        }
    }
    if (isTwoFactorSetupRequired(error)) {
        if (auto token = header(response, kTwoFactorSetupTokenHeader)) {
            startTwoFactorSetup(*token);
            return;
        }
    }
    rejectPending(std::move(error));
}

// Tokens that come with the second factor complete the sign-in directly. Without both of them, the
// auth code of the browser configuration is exchanged for tokens instead, and if there is no code
// either, the sign-in fails with noAuthCode.
void Authenticator::afterSecondFactor(Promise<std::optional<UserAuthData>> secondFactor) {
    std::weak_ptr<Authenticator> weak = weak_from_this();
    secondFactor.done(
        [weak](const std::optional<UserAuthData>& data) {
            auto self = weak.lock();
            if (!self) return;
            if (hasBothTokens(data)) {
                self->observerDidReceive(*data);
                return;
            }
            if (!self->config_ || !self->config_->authCode) {
                self->rejectPending(authenticatorError(AuthenticatorError::Case::noAuthCode));
                return;
            }
            // Copied before the reset, which destroys the original. Dropping config_ means the
            // code is exchanged once: a later second factor that brings no tokens would find none
            // left.
            const std::string code = *self->config_->authCode;
            self->config_.reset();
            self->fetchTokensAfterSecondFactor(code);
        },
        [weak](const ErrorPtr& error) {
            if (auto self = weak.lock()) self->rejectPending(error);
        });
}

// Exchanges the auth code for tokens. A further demand for a second factor is handled here and not
// through afterSecondFactor(), as the code is already used up. Missing tokens then end in
// noAuthData, and the exchange can't loop.
void Authenticator::fetchTokensAfterSecondFactor(const std::string& authCode) {
    std::weak_ptr<Authenticator> weak = weak_from_this();
    requestTokens(
        api_, B2BEndpoint::getTokens(authCode),
        [weak](const UserAuthData& data) {
            auto self = weak.lock();
            if (!self) return;
            if (!hasBothTokens(data)) {
                self->rejectPending(authenticatorError(AuthenticatorError::Case::noAuthData));
                return;
            }
            // Joins the normal completion, so these tokens are also covered by the counter and can
            // be dropped by cancel().
            self->observerDidReceive(data);
        },
        [weak](const FailedAnswer& response, const ErrorPtr& error) {
            auto self = weak.lock();
            if (!self) return;
            if (isTwoFactorAuthRequired(error)) {
                if (auto token = header(response, kTwoFactorTokenHeader)) {
                    // A second factor passed again: its tokens, or none, end this sign-in.
                    self->twoFactorService_->authWith(*token).done(
                        [weak](const std::optional<UserAuthData>& data) {
                            auto self = weak.lock();
                            if (!self) return;
                            if (hasBothTokens(data)) {
                                self->observerDidReceive(*data);
                            } else {
                                self->rejectPending(authenticatorError(AuthenticatorError::Case::noAuthData));
                            }
                        },
                        [weak](const ErrorPtr& e) {
                            if (auto self = weak.lock()) self->rejectPending(e);
                        });
                    return;
                }
            }
            if (isTwoFactorSetupRequired(error)) {
                if (auto token = header(response, kTwoFactorSetupTokenHeader)) {
                    self->startTwoFactorSetup(*token);
                    return;
                }
            }
            self->rejectPending(error);
        });
}

// Shared steps --------------------------------------------------------------------------------

void Authenticator::startTwoFactorSetup(const std::string& setupToken) {
    auto setupFlow = twoFactorService_->setupFlow();
    // Telemetra is optional for the flow; without it the set-up goes ahead and no events are sent.
    if (auto telemetra = setupFlow->telemetra()) {
        telemetra->send(TelemetraEvent::login(TelemetraAction::twoFactorSetupRequired, ""));
        telemetra->send(TelemetraEvent::twoFactor(TelemetraAction::open2FAMethodsList));
    }
    // start() receives only a flag and the resolver, so the token has to be handed over
    // beforehand.
    setupFlow->setSetupToken(setupToken);
    std::weak_ptr<Authenticator> weak = weak_from_this();
    Promise<void>([&](Resolver<void> done) { setupFlow->start(true, std::move(done)); })
        .done(
            [weak](const Promise<void>::Value&) {
                // Finishing the set-up authorizes nobody here: no tokens are passed to userAuth_,
                // and the caller learns from didSetup2FA, as opposed to didAuth, how the attempt
                // ended.
                if (auto self = weak.lock()) self->fulfilPending(Output::didSetup2FA);
            },
            [weak](const ErrorPtr& error) {
                if (auto self = weak.lock()) self->rejectPending(error);
            });
}

void Authenticator::cancel() {
    // The sources of a result are shut off first and the promise is rejected last. With seal_
    // empty afterwards, a two-factor step that still answers finds nothing to settle. Calling this
    // with no sign-in pending is allowed.
    observer_->stop();
    dropCompletion();
    if (seal_) seal_->reject(authenticatorError(AuthenticatorError::Case::appCancelled));
    seal_.reset();
}

void Authenticator::fulfilPending(Output output) {
    if (!seal_) return;
    // The seal is moved out and seal_ emptied before settling, so a handler that starts a new
    // sign-in at once can store its own seal without losing it here. It also means that only the
    // first outcome counts.
    auto seal = std::move(*seal_);
    seal_.reset();
    seal.fulfill(output);
}

void Authenticator::rejectPending(ErrorPtr error) {
    // Late failures end here quietly, for example one that arrives after cancel() has already
    // rejected the promise.
    if (!seal_) return;
    auto seal = std::move(*seal_);
    seal_.reset();
    seal.reject(std::move(error));
}

}  // namespace orbis
