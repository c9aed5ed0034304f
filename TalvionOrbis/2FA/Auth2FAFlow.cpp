/*
 * Carries one sign-in from the backend's list of methods to a settled promise. start() stores the
 * seal, numbers the attempt in generation_ and gets a code screen shown, after which that screen
 * calls back into verify(), resendCode() or one of the switch methods. Their requests outlive the
 * call, so each callback holds the flow weakly and carries the number of its attempt, checking
 * both before it touches anything. seal_ is shared by all these paths: the first outcome takes it
 * out, and a later one of the same attempt finds it empty and settles nothing.
 */
#include "2FA/Auth2FAFlow.h"

#include "Logger/AppLogger.h"
#include "Shared/API/API.h"
#include "Shared/API/B2BException.h"
#include "Shared/API/RequestOperations.h"
#include "Shared/API/TwoFactorEndpoint.h"
#include "Telemetra/Telemetra.h"

namespace orbis {

namespace {

using Method = TwoFactorAuthMethod::Method;
using Kind = TwoFactorEventLabel::Kind;

// Gives the method's raw text, which verify() uses twice: in the request to the backend and as the
// label of the telemetry events.
std::string rawText(const TwoFactorAuthMethodData& data) {
    return std::string(TwoFactorAuthMethod::rawValue(data.method.method));
}

TelemetraEvent twoFactorEvent(TelemetraAction action, Kind kind, std::string method) {
    return TelemetraEvent::twoFactor(action, TwoFactorEventLabel{kind, std::move(method)});
}

}  // namespace

Auth2FAFlow::Auth2FAFlow(API& api, std::shared_ptr<Telemetra> telemetra,
                         std::weak_ptr<Auth2FAFlowUIPresenter> uiPresenter)
    : api_(api), telemetra_(std::move(telemetra)), uiPresenter_(std::move(uiPresenter)) {}

void Auth2FAFlow::report(const TelemetraEvent& event) const {
    if (telemetra_) telemetra_->send(event);
}

// With the presenter gone this does nothing and the sign-in stays pending. The screen gets only a
// weak handle, so an open screen does not keep the flow alive; weak_from_this() needs the flow to
// be owned by a shared_ptr already.
void Auth2FAFlow::showVerifyCode(const TwoFactorAuthMethodData& method,
                                 const std::optional<TwoFactorAuthMethodData>& alternative) {
    if (auto presenter = uiPresenter_.lock())
        presenter->showVerifyCode(method, alternative, weak_from_this());
}

// Compares the number captured when a request was sent with the current one. A check sent in
// attempt 1 and answered after a second start() compares 1 with 2 and is dropped.
bool Auth2FAFlow::isStale(std::uint64_t generation) const {
    if (generation == generation_) return false;
    LOG_INFO("[Auth2FAFlow] Dropped an answer that belongs to a replaced sign-in");
    return true;
}

void Auth2FAFlow::reject(const ErrorPtr& error) {
    // Cleared before it is settled: nothing the rejection sets off can see a settled seal here.
    auto seal = std::move(seal_);
    seal_.reset();
    if (seal) seal->reject(error);
}

void Auth2FAFlow::rejectWith(TwoFactorServiceError::Case reason) {
    reject(std::make_shared<TwoFactorServiceError>(reason));
}

// Leaves the two-factor screens before the promise is rejected, so whatever handles the rejection
// runs after the presenter was asked to go back.
void Auth2FAFlow::abandonForInvalidToken(const ErrorPtr& error) {
    if (auto presenter = uiPresenter_.lock()) presenter->popToLastLoginScreen();
    reject(error);
}

void Auth2FAFlow::start(std::vector<TwoFactorAuthMethodData> methods, Seal seal) {
    // Counted before the list is looked at, so answers still under way for the previous attempt
    // turn stale even if this one fails at once.
    ++generation_;
    seal_ = seal;  // an earlier unsettled seal goes, and rejects with BrokenPromiseError
    if (methods.empty()) {
        rejectWith(TwoFactorServiceError::Case::twoFactorMethodsMissing);
        return;
    }
    std::optional<TwoFactorAuthMethodData> sms;
    std::optional<TwoFactorAuthMethodData> totp;
    // Keeps the first entry of each kind and ignores other methods. The list SMS A, TOTP B, SMS C
    // gives totp = B and sms = A, so B is shown with A as its alternative.
    for (const auto& entry : methods) {
        if (!sms && entry.method.method == Method::sms) sms = entry;
        if (!totp && entry.method.method == Method::totp) totp = entry;
    }
    if (totp) {
        report(twoFactorEvent(TelemetraAction::openLoginWith2FACodePrompt, Kind::prompt, "totp"));
        showVerifyCode(*totp, sms);
        return;
    }
    // Reached when the list holds neither TOTP nor SMS, for instance a recovery entry alone; it
    // fails like an empty list, as there is no code screen to open.
    if (!sms) {
        rejectWith(TwoFactorServiceError::Case::twoFactorMethodsMissing);
        return;
    }
    std::weak_ptr<Auth2FAFlow> weak = weak_from_this();
    // Copied now because generation_ may have moved on by the time the answer arrives.
    const auto generation = generation_;
    performIgnoringBody(*api_.twoFactorAuthManager, TwoFactorEndpoint::sendSMS(sms->token))
        .done(
            [weak, generation, sms = *sms](const Promise<void>::Value&) {
                auto self = weak.lock();
                // A newer start() replaced this sign-in: its screen would ask for a stale code.
                if (!self || self->generation_ != generation) return;
                self->report(
                    twoFactorEvent(TelemetraAction::openLoginWith2FACodePrompt, Kind::prompt, "sms"));
                self->showVerifyCode(sms, std::nullopt);
            },
            [weak, generation, seal](const ErrorPtr& error) {
                auto self = weak.lock();
                if (!self) return;
                // Only this start's sign-in fails; a newer one keeps its seal.
                if (self->generation_ == generation) self->seal_.reset();
                // The captured copy settles the sign-in this SMS was meant for, even after a newer
                // start() has overwritten seal_. For the current attempt seal_ was emptied just
                // above, so isPending() is already false when the rejection goes out.
                seal.reject(error);
            });
}

void Auth2FAFlow::verify(const std::string& code, const TwoFactorAuthMethodData& method,
                         FailureCallback onFailure) {
    std::weak_ptr<Auth2FAFlow> weak = weak_from_this();
    // Taken out of `method` before the request, since the reference may no longer be valid when
    // the callbacks run.
    const std::string methodText = rawText(method);
    const auto generation = generation_;
    performOptionalBody<UserAuthData>(*api_.twoFactorAuthManager,
                                      TwoFactorEndpoint::verify(method.token, code, methodText))
        .done(
            [weak, generation, methodText](const std::optional<UserAuthData>& authData) {
                auto self = weak.lock();
                // The check of a replaced sign-in neither settles nor reports the newer one.
                if (!self || self->isStale(generation)) return;
                self->report(
                    twoFactorEvent(TelemetraAction::loginWith2FA, Kind::verificationSuccessful, methodText));
                // Moved out and cleared before fulfilling, as in reject(), so code run by the
                // fulfilment sees no pending sign-in. The seal can already be empty if another
                // answer of the same attempt settled it first.
                auto seal = std::move(self->seal_);
                self->seal_.reset();
                if (seal) seal->fulfill(authData);
            },
            [weak, generation, methodText, onFailure = std::move(onFailure)](const ErrorPtr& error) {
                auto self = weak.lock();
                if (!self || self->isStale(generation)) return;
                self->report(twoFactorEvent(TelemetraAction::loginWith2FA, Kind::verificationUnsuccessful,
                                            methodText));
                // Only a refused token ends the sign-in, and onFailure is then not called. Any
                // other error leaves seal_ in place, so the member can try again with the same
                // token.
                if (isInvalidMultiFactorToken(error)) {
                    self->abandonForInvalidToken(error);
                } else if (onFailure) {
                    onFailure(error);
                }
            });
}

// Sends the SMS request without touching seal_ on success, so the sign-in stays open. Failures are
// split as in verify(): a refused token abandons the sign-in, anything else goes to the caller if
// it passed a callback.
void Auth2FAFlow::resendCode(const std::string& token, std::function<void()> onSuccess,
                             FailureCallback onFailure) {
    std::weak_ptr<Auth2FAFlow> weak = weak_from_this();
    const auto generation = generation_;
    performIgnoringBody(*api_.twoFactorAuthManager, TwoFactorEndpoint::sendSMS(token))
        .done(
            [weak, generation, onSuccess = std::move(onSuccess)](const Promise<void>::Value&) {
                auto self = weak.lock();
                if (!self || self->isStale(generation)) return;
                if (onSuccess) onSuccess();
            },
            [weak, generation, onFailure = std::move(onFailure)](const ErrorPtr& error) {
                auto self = weak.lock();
                if (!self || self->isStale(generation)) return;
                if (isInvalidMultiFactorToken(error)) {
                    self->abandonForInvalidToken(error);
                } else if (onFailure) {
                    onFailure(error);
                }
            });
}

void Auth2FAFlow::switchToAlternativeMethod(const TwoFactorAuthMethodData& alternative) {
    // Asking for anything but SMS does not just fail the switch: it rejects the whole sign-in.
    if (alternative.method.method != Method::sms) {
        rejectWith(TwoFactorServiceError::Case::twoFactorMethodIsNotsupported);
        return;
    }
    // The screen opens without waiting for the send to be confirmed, unlike the SMS path of
    // start(). It is shown with no alternative, so it offers no further switch.
    resendCode(alternative.token);
    showVerifyCode(alternative, std::nullopt);
    report(twoFactorEvent(TelemetraAction::openLoginWith2FACodePrompt, Kind::prompt, "sms"));
}

void Auth2FAFlow::switchToRecoveryCode(const std::string& token) {
    // The recovery entry is built here around the token of the running sign-in. When the screen
    // hands it back to verify(), its method makes the request go out as a recovery code, and the
    // same seal is settled.
    const TwoFactorAuthMethodData recovery{TwoFactorAuthMethod{Method::recovery, false, std::nullopt}, token};
    if (auto presenter = uiPresenter_.lock()) presenter->showEnterRecoveryCode(recovery, weak_from_this());
    report(twoFactorEvent(TelemetraAction::openLoginWith2FACodePrompt, Kind::prompt, "recovery"));
}

}  // namespace orbis
