/*
 * Guards each two-factor operation with a check of the method's state, then wraps the matching
 * flow call in a promise whose resolver the flow takes over. Refusals settle at once through
 * rejected(), before a flow is started. Signing in has an extra step first: the methods are
 * fetched, and the flow starts in the continuation on the main queue.
 */
#include "Shared/API/TwoFactorService.h"

#include <vector>

#include "Shared/API/API.h"
#include "Shared/API/RequestOperations.h"
#include "Shared/API/TwoFactorEndpoint.h"
#include "Shared/API/TwoFactorServiceError.h"
#include "Telemetra/Telemetra.h"

namespace orbis {

namespace {

using Method = TwoFactorAuthMethod::Method;
using SignIn = std::optional<UserAuthData>;

template <typename T>
Promise<T> rejected(TwoFactorServiceError::Case c) {
    return Promise<T>::error(std::make_shared<TwoFactorServiceError>(c));
}

// The sender is optional: without one the event is dropped and the operation goes on.
void report(const std::shared_ptr<Telemetra>& telemetra, const TelemetraEvent& event) {
    if (telemetra) telemetra->send(event);
}

}  // namespace

TwoFactorService::TwoFactorService(API& api, std::shared_ptr<TwoFactorAuthFlowProtocol> authFlow,
                                   std::shared_ptr<TwoFactorSetupFlowProtocol> setupFlow)
    : api_(api), authFlow_(std::move(authFlow)), setupFlow_(std::move(setupFlow)) {}

DomainError TwoFactorService::notYetImplemented(const std::string& operation) {
    return DomainError("TwoFactorService", 0, "'" + operation + "' not yet implemented.");
}

Promise<SignIn> TwoFactorService::authWith(const std::string& token) {
    auto methods = performOptionalBody<std::vector<TwoFactorAuthMethod>>(*api_.twoFactorAuthManager,
                                                                         TwoFactorEndpoint::methods(token));
    // A weak reference, so a request under way does not keep the service alive; the continuation
    // checks whether it still exists.
    std::weak_ptr<TwoFactorService> weak = weak_from_this();
    return methods.then(
        [weak, token](const std::optional<std::vector<TwoFactorAuthMethod>>& list) -> Promise<SignIn> {
            auto self = weak.lock();
            if (!self) {
                return Promise<SignIn>::error(
                    std::make_shared<DomainError>(notYetImplemented("authWith(token:)")));
            }
            // No body and a body without enabled methods end in the same error. With TOTP enabled
            // and SMS disabled, usable holds one entry, TOTP paired with the token.
            if (!list) return rejected<SignIn>(TwoFactorServiceError::Case::twoFactorMethodsMissing);
            std::vector<TwoFactorAuthMethodData> usable;
            for (const auto& method : *list) {
                if (method.enabled) usable.push_back({method, token});
            }
            if (usable.empty()) return rejected<SignIn>(TwoFactorServiceError::Case::twoFactorMethodsMissing);
            report(self->authFlow_->telemetra(),
                   TelemetraEvent::login(TelemetraAction::twoFactorAuthRequired, ""));
            // The promise runs its body before the constructor returns, so capturing these locals
            // by reference is sound; the flow must own what it keeps, hence the moves.
            auto flow = self->authFlow_;
            return Promise<SignIn>(
                [&](Resolver<SignIn> seal) { flow->start(std::move(usable), std::move(seal)); });
        });
}

Promise<void> TwoFactorService::setUp(bool forced) {
    // Cleared before the start, so that a token left from an earlier set-up is not there when the
    // new one begins.
    setupFlow_->setSetupToken(std::nullopt);
    auto flow = setupFlow_;
    return Promise<void>([&](Resolver<void> seal) { flow->start(forced, std::move(seal)); });
}

Promise<void> TwoFactorService::disable(const TwoFactorAuthMethod& method) {
    if (!method.enabled) return rejected<void>(TwoFactorServiceError::Case::twoFactorMethodIsDisabledAlready);
    auto flow = setupFlow_;
    return Promise<void>([&](Resolver<void> seal) { flow->remove(method, std::move(seal)); });
}

Promise<void> TwoFactorService::enable(const TwoFactorAuthMethod& method) {
    // Checked before the kind, so an enabled recovery method rejects as already enabled, not as
    // unsupported.
    if (method.enabled) return rejected<void>(TwoFactorServiceError::Case::twoFactorMethodIsEnabledAlready);
    auto flow = setupFlow_;
    switch (method.method) {
        case Method::totp:
            report(flow->telemetra(),
                   TelemetraEvent::twoFactor(TelemetraAction::openAuthenticationAppDownloadSuggestion));
            flow->setSetupToken(std::nullopt);
            return Promise<void>([&](Resolver<void> seal) { flow->startTOTPSetup(std::move(seal)); });
        case Method::sms:
            report(flow->telemetra(), TelemetraEvent::twoFactor(TelemetraAction::openPhoneNumberInput));
            flow->setSetupToken(std::nullopt);
            return Promise<void>([&](Resolver<void> seal) { flow->startSMSSetup(std::move(seal)); });
        // Listed without a default, these kinds leave the switch and reach the rejection below; no
        // event is sent and the set-up token stays as it was.
        case Method::recovery:
        case Method::unknown:
            break;
    }
    return rejected<void>(TwoFactorServiceError::Case::twoFactorMethodIsNotsupported);
}

}  // namespace orbis
