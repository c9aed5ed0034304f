/*
 * Runs the set-up and the removal of a second login factor: it sends the requests and tells the
 * presenter which screen comes next. Whoever starts a set-up passes a resolver, kept in seal_
 * until the end: it is fulfilled after the recovery codes, or at once where there are none, and
 * rejected when the multi-factor token is invalid. Other failures of a step go back to the screen
 * that asked and leave the set-up open. Callbacks hold the flow weakly, so it must be owned by a
 * shared_ptr, and set-up answers that arrive after its end are dropped.
 */
#include "2FA/Setup2FAFlow.h"

#include "Core/AppSettings.h"
#include "Core/NotificationNames.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "Shared/API/API.h"
#include "Shared/API/B2BException.h"
#include "Shared/API/RequestOperations.h"
#include "Shared/API/TwoFactorEndpoint.h"
#include "Shared/API/TwoFactorServiceError.h"
#include "Telemetra/Telemetra.h"
#include "notification/NotificationCenter.h"

namespace orbis {

namespace {

using Method = TwoFactorAuthMethod::Method;
using Kind = TwoFactorEventLabel::Kind;

std::string rawText(Method method) {
    return std::string(TwoFactorAuthMethod::rawValue(method));
}

TelemetraEvent twoFactorEvent(TelemetraAction action, Kind kind, Method method) {
    return TelemetraEvent::twoFactor(action, TwoFactorEventLabel{kind, rawText(method)});
}

}  // namespace

Setup2FAFlow::Setup2FAFlow(API& api, AppSettings& appSettings,
                           const OrganizationSettingsStorable& organizationSettings,
                           const TwoFactorConfigurationRepository& twoFactorConfigurationRepository,
                           std::shared_ptr<Telemetra> telemetra,
                           std::weak_ptr<Setup2FAFlowUIPresenter> uiPresenter,
                           platform::NotificationCenter* center)
    : api_(api),
      appSettings_(appSettings),
      organizationSettings_(organizationSettings),
      twoFactorConfigurationRepository_(twoFactorConfigurationRepository),
      telemetra_(std::move(telemetra)),
      uiPresenter_(std::move(uiPresenter)),
      center_(center) {}

// Telemetry is optional: without it the events are dropped and the flow runs on unchanged.
void Setup2FAFlow::report(const TelemetraEvent& event) const {
    if (telemetra_) telemetra_->send(event);
}

// Forgets the resolver and the token together. A caller that still has to settle the resolver must
// move it out first.
void Setup2FAFlow::clear() {
    seal_.reset();
    setupToken_.reset();
}

void Setup2FAFlow::start(bool forced, Resolver<void> seal) {
    seal_ = std::move(seal);  // a set-up it replaces rejects with BrokenPromiseError
    if (auto presenter = uiPresenter_.lock()) presenter->showChooseMethod(forced, weak_from_this());
}

// Enters at the phone number, without the choice of a method. As in start(), the new resolver
// takes the place of one still held.
void Setup2FAFlow::startSMSSetup(Resolver<void> seal) {
    seal_ = std::move(seal);
    if (auto presenter = uiPresenter_.lock()) presenter->showEnterPhoneNumber(weak_from_this());
}

void Setup2FAFlow::startTOTPSetup(Resolver<void> seal) {
    seal_ = std::move(seal);
    if (auto presenter = uiPresenter_.lock()) presenter->showSuggestTOTPApp(weak_from_this());
}

// Sorts the failures of all set-up requests. An invalid token ends the whole set-up: the user goes
// back to the login screen, the waiting caller gets the error and onFailure is not called. Any
// other error goes to onFailure alone, so the screen can let the user try again.
void Setup2FAFlow::handleStepFailure(const ErrorPtr& error, const setup2fa::FailureCallback& onFailure) {
    if (isInvalidMultiFactorToken(error)) {
        if (auto presenter = uiPresenter_.lock()) presenter->popToLastLoginScreen();
        // Taken out before clear(), which would drop it unsettled. Rejecting comes last, so a
        // set-up started in answer to it does not have its new state wiped here.
        auto seal = std::move(seal_);
        clear();
        if (seal) seal->reject(error);
        return;
    }
    if (onFailure) onFailure(error);
}

void Setup2FAFlow::chooseTOTPMethod() {
    report(TelemetraEvent::twoFactor(TelemetraAction::openAuthenticationAppDownloadSuggestion));
    if (auto presenter = uiPresenter_.lock()) presenter->showSuggestTOTPApp(weak_from_this());
}

void Setup2FAFlow::chooseSMSMethod() {
    report(TelemetraEvent::twoFactor(TelemetraAction::openPhoneNumberInput));
    if (auto presenter = uiPresenter_.lock()) presenter->showEnterPhoneNumber(weak_from_this());
}

// Asks for a code to be sent to the number and opens the verification screen on success. onFailure
// is left for the phone number screen, and is not called once the flow is gone.
void Setup2FAFlow::enableSMSMethod(const std::string& phoneNumber, setup2fa::FailureCallback onFailure) {
    std::weak_ptr<Setup2FAFlow> weak = weak_from_this();
    performIgnoringBody(*api_.twoFactorAPIManager,
                        TwoFactorEndpoint::enableSMSMethod(setupToken_, phoneNumber))
        .done(
            [weak, phoneNumber](const Promise<void>::Value&) {
                auto self = weak.lock();
                if (!self) return;
                self->report(TelemetraEvent::twoFactor(TelemetraAction::openPhoneNumberVerification));
                if (auto presenter = self->uiPresenter_.lock())
                    presenter->showVerifySetupSMSCode(phoneNumber, weak);
            },
            [weak, onFailure = std::move(onFailure)](const ErrorPtr& error) {
                if (auto self = weak.lock()) self->handleStepFailure(error, onFailure);
            });
}

// Makes the same request as enableSMSMethod, but success just calls back: the verification screen
// is already open and must not be opened a second time.
void Setup2FAFlow::resendSMSCode(const std::string& phoneNumber, setup2fa::SuccessCallback onSuccess,
                                 setup2fa::FailureCallback onFailure) {
    std::weak_ptr<Setup2FAFlow> weak = weak_from_this();
    performIgnoringBody(*api_.twoFactorAPIManager,
                        TwoFactorEndpoint::enableSMSMethod(setupToken_, phoneNumber))
        .done(
            [weak, onSuccess = std::move(onSuccess)](const Promise<void>::Value&) {
                // The flow is not used here, but a success that comes after its end is still kept
                // from the screen's callback.
                if (weak.expired()) return;
                if (onSuccess) onSuccess();
            },
            [weak, onFailure = std::move(onFailure)](const ErrorPtr& error) {
                if (auto self = weak.lock()) self->handleStepFailure(error, onFailure);
            });
}

void Setup2FAFlow::activateSMSMethod(const std::string& code, setup2fa::FailureCallback onFailure) {
    activate(Method::sms, code, std::nullopt, std::move(onFailure));
}

void Setup2FAFlow::activateTOTPMethod(const std::string& code, const TwoFactorActivationKey& activationKey,
                                      setup2fa::FailureCallback onFailure) {
    // A TOTP code is checked against the key it was made from, so that key's token goes along; the
    // SMS path sends none.
    activate(Method::totp, code, activationKey.token, std::move(onFailure));
}

// The shared last step of both methods. The result is reported before anything else happens, so a
// failure is counted even when it then ends the set-up with an invalid token.
void Setup2FAFlow::activate(Method method, const std::string& code, std::optional<std::string> token,
                            setup2fa::FailureCallback onFailure) {
    std::weak_ptr<Setup2FAFlow> weak = weak_from_this();
    // The body is optional: an answer without recovery codes is still a success, and
    // didFinishSetup handles that case.
    performOptionalBody<TwoFactorRecoveryCodesList>(
        *api_.twoFactorAPIManager,
        TwoFactorEndpoint::activate(setupToken_, rawText(method), std::move(token), code))
        .done(
            [weak, method](const std::optional<TwoFactorRecoveryCodesList>& codes) {
                auto self = weak.lock();
                if (!self) return;
                self->report(
                    twoFactorEvent(TelemetraAction::enable2FA, Kind::verificationSuccessful, method));
                self->didFinishSetup(method, codes);
            },
            [weak, method, onFailure = std::move(onFailure)](const ErrorPtr& error) {
                auto self = weak.lock();
                if (!self) return;
                self->report(
                    twoFactorEvent(TelemetraAction::enable2FA, Kind::verificationUnsuccessful, method));
                self->handleStepFailure(error, onFailure);
            });
}

// Fetches the key for the QR code and chains the next two screens: the code first, then, when its
// continuation is called, the verification with the same key. onFailure is copied into both
// handlers, because an answer without a key counts as a failure too.
void Setup2FAFlow::requestTOTPActivationKey(setup2fa::SuccessCallback onSuccess,
                                            setup2fa::FailureCallback onFailure) {
    std::weak_ptr<Setup2FAFlow> weak = weak_from_this();
    performOptionalBody<TwoFactorActivationKey>(
        *api_.twoFactorAPIManager, TwoFactorEndpoint::activationKey(setupToken_, rawText(Method::totp)))
        .done(
            [weak, onSuccess = std::move(onSuccess),
             onFailure](const std::optional<TwoFactorActivationKey>& key) {
                auto self = weak.lock();
                if (!self) return;
                if (!key) {
                    // The missing key goes through the same sorting as a failed request, so the
                    // screen that asked gets an error and does not wait on.
                    self->handleStepFailure(std::make_shared<TwoFactorServiceError>(
                                                TwoFactorServiceError::Case::twoFactorActivationKeyMissing),
                                            onFailure);
                    return;
                }
                // The asking screen hears of the success before the QR code screen is shown, so it
                // can leave its busy state first.
                if (onSuccess) onSuccess();
                self->report(TelemetraEvent::twoFactor(TelemetraAction::showQRCode));
                auto presenter = self->uiPresenter_.lock();
                if (!presenter) return;
                // The continuation keeps its own copy of the key, since the answer it came from is
                // gone by the time the user moves on. It looks up the flow and the presenter again
                // when it runs.
                presenter->showQRCode(*key, [weak, key = *key] {
                    auto flow = weak.lock();
                    if (!flow) return;
                    flow->report(
                        TelemetraEvent::twoFactor(TelemetraAction::openAuthenticationAppVerification));
                    if (auto shower = flow->uiPresenter_.lock()) shower->showVerifySetupTOTPCode(key, weak);
                });
            },
            [weak, onFailure](const ErrorPtr& error) {
                if (auto self = weak.lock()) self->handleStepFailure(error, onFailure);
            });
}

void Setup2FAFlow::didFinishSetup(Method method,
                                  const std::optional<TwoFactorRecoveryCodesList>& recoveryCodes) {
    // A missing list and an empty one are treated alike. With codes to show, the resolver stays in
    // seal_ and is settled later by recoveryCodesDidFinish.
    if (recoveryCodes && !recoveryCodes->codes.empty()) {
        appSettings_.defaults().set(AppSettings::Key::suggestToSetupAlternative2FAMethod, true);
        report(TelemetraEvent::twoFactor(TelemetraAction::showRecoveryCodes));
        if (auto presenter = uiPresenter_.lock())
            presenter->showRecoveryCodes(*recoveryCodes, method, weak_from_this());
        return;
    }
    // No codes: the method is on and nothing is left to show. The set-up is settled here too (it
    // used to stay pending, and whoever waited on it waited behind a closed window).
    auto keepAlive = shared_from_this();
    // The presenter may let go of the flow while finishing; the local reference keeps it alive for
    // the lines below.
    if (auto presenter = uiPresenter_.lock()) presenter->finish(false);
    (center_ ? *center_ : platform::NotificationCenter::defaultCenter())
        .post(NotificationName::twoFactorAlternativeMethodDidSetup);
    // The resolver is moved out, the state emptied and only then is the caller told, so it finds
    // no trace of the finished set-up.
    auto seal = std::move(seal_);
    clear();
    if (seal) seal->fulfill();
}

// The second half of a set-up that had codes, run once the user has confirmed. It passes true to
// finish, where the path without codes passes false.
void Setup2FAFlow::recoveryCodesDidFinish() {
    // Holds the flow until the resolver is settled, even if finish() drops the last other
    // reference.
    auto keepAlive = shared_from_this();
    if (auto presenter = uiPresenter_.lock()) presenter->finish(true);
    auto seal = std::move(seal_);
    clear();
    if (seal) seal->fulfill();
}

// True where the organization forces a second factor and exactly one method is on. With none or
// two enabled it is false, and a setting that is absent counts as not forced.
bool Setup2FAFlow::shouldSuggestAlternativeMethod() const {
    if (!organizationSettings_.forceTwoFactorAuth().value_or(false)) return false;
    int enabled = 0;
    for (const auto& method : twoFactorConfigurationRepository_.storage().methods()) {
        if (method.enabled) ++enabled;
    }
    return enabled == 1;
}

// Adapts a caller that does not want the token to the overload below: the answer's value is
// dropped and errors are passed through. The inner lambda refers to the parameter itself, so it
// has to run before this method returns.
void Setup2FAFlow::remove(TwoFactorAuthMethod method, Resolver<void> seal) {
    using Answer = std::optional<TwoFactorSetupToken>;
    Promise<Answer>([&](Resolver<Answer> inner) {
        remove(std::move(method), std::move(inner));
    }).done([seal](const Answer&) { seal.fulfill(); }, [seal](const ErrorPtr& error) { seal.reject(error); });
}

// Asks first and sends the request only on consent. The resolver is copied into both answers, and
// whichever one is chosen settles it. It is separate from seal_, which belongs to a set-up.
void Setup2FAFlow::remove(TwoFactorAuthMethod method, Resolver<std::optional<TwoFactorSetupToken>> seal) {
    auto presenter = uiPresenter_.lock();
    if (!presenter) return;
    // Read before the removal, while the method still counts as enabled, and kept for the answer:
    // afterwards the count could be different.
    const bool isLastMandatory = shouldSuggestAlternativeMethod();
    const Method kind = method.method;
    std::weak_ptr<Setup2FAFlow> weak = weak_from_this();
    auto onAccept = [weak, kind, isLastMandatory, seal] {
        auto self = weak.lock();
        if (!self) return;
        self->report(twoFactorEvent(TelemetraAction::disable2FA, Kind::disable, kind));
        performOptionalBody<TwoFactorSetupToken>(*self->api_.twoFactorAPIManager,
                                                 TwoFactorEndpoint::remove(rawText(kind)))
            .done(
                [weak, isLastMandatory, seal](const std::optional<TwoFactorSetupToken>& token) {
                    // The set-up state is cleared if the flow still exists; the caller gets its
                    // answer either way.
                    if (auto flow = weak.lock()) flow->clear();
                    // The token is passed on just when the last method was removed under a forced
                    // second factor, where a new set-up is due. In other cases the caller gets
                    // nullopt, even if the backend sent one.
                    seal.fulfill(isLastMandatory ? token : std::nullopt);
                },
                [seal](const ErrorPtr& error) { seal.reject(error); });
    };
    // Declining is an error of its own kind, so the caller can tell it from a failed request.
    auto onDecline = [weak, seal] {
        if (auto self = weak.lock()) self->clear();
        seal.reject(std::make_shared<TwoFactorServiceError>(
            TwoFactorServiceError::Case::twoFactorMethodDeletionCanceled));
    };
    presenter->showDisablePermissionAlert(kind, isLastMandatory, std::move(onAccept), std::move(onDecline));
}

}  // namespace orbis
