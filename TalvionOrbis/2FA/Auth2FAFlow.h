#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "2FA/Auth2FAFlowCodeHandler.h"
#include "2FA/Auth2FAFlowUIPresenter.h"
#include "Shared/API/AuthModels.h"
#include "Shared/API/TwoFactorAuthFlowProtocol.h"
#include "Shared/API/TwoFactorServiceError.h"
#include "Shared/Promise.h"

namespace orbis {

class API;
class Telemetra;
class TelemetraEvent;

// Completes a sign-in that the backend answered with a demand for a second factor.
//
// start() picks the method: the first TOTP entry wins over SMS whatever the order, with the first
// SMS entry (if any) offered as the alternative and no SMS sent until the member asks; with only
// SMS, one SMS is sent and the code screen follows once the backend confirmed it. The sign-in
// promise stays pending through wrong codes; it settles when a code passes (the tokens, or none),
// when the backend refuses the two-factor token (back to the sign-in screen), when an unsupported
// alternative is asked for, or when the first SMS cannot be sent.
//
// The calls go to the authentication host (API::twoFactorAuthManager, with its retries). Main
// thread only; every answer is handled on the main queue with the flow held weakly, so a flow
// released before its answer reports nothing, and an answer that belongs to a replaced start()
// is dropped. Made with std::make_shared: the screens hold it
// weakly as their handler.
class Auth2FAFlow final : public TwoFactorAuthFlowProtocol,
                          public Auth2FAFlowCodeHandler,
                          public std::enable_shared_from_this<Auth2FAFlow> {
  public:
    using Seal = Resolver<std::optional<UserAuthData>>;

    Auth2FAFlow(API& api, std::shared_ptr<Telemetra> telemetra,
                std::weak_ptr<Auth2FAFlowUIPresenter> uiPresenter);

    void start(std::vector<TwoFactorAuthMethodData> methods, Seal seal) override;
    std::shared_ptr<Telemetra> telemetra() const override { return telemetra_; }

    void verify(const std::string& code, const TwoFactorAuthMethodData& method,
                FailureCallback onFailure = {}) override;
    void resendCode(const std::string& token, std::function<void()> onSuccess = {},
                    FailureCallback onFailure = {}) override;
    void switchToAlternativeMethod(const TwoFactorAuthMethodData& alternative) override;
    void switchToRecoveryCode(const std::string& token) override;

    void setUIPresenter(std::weak_ptr<Auth2FAFlowUIPresenter> presenter) {
        uiPresenter_ = std::move(presenter);
    }
    // True while a sign-in waits for its second factor.
    bool isPending() const { return seal_.has_value(); }

  private:
    void report(const TelemetraEvent& event) const;
    // Whether an answer of the start() numbered `generation` came after a newer start (logged).
    bool isStale(std::uint64_t generation) const;
    void showVerifyCode(const TwoFactorAuthMethodData& method,
                        const std::optional<TwoFactorAuthMethodData>& alternative);
    void reject(const ErrorPtr& error);
    void rejectWith(TwoFactorServiceError::Case reason);
    // The backend refused the two-factor token: back to the sign-in screen, the sign-in rejected.
    void abandonForInvalidToken(const ErrorPtr& error);

    API& api_;
    std::shared_ptr<Telemetra> telemetra_;
    std::weak_ptr<Auth2FAFlowUIPresenter> uiPresenter_;
    std::optional<Seal> seal_;
    // Counts start() calls: answers to a replaced start's SMS sends and code checks are dropped.
    std::uint64_t generation_ = 0;
};

}  // namespace orbis
