#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Shared/API/TwoFactorAuthMethod.h"
#include "Shared/API/TwoFactorAuthMethodData.h"
#include "Shared/Promise.h"

namespace orbis {

// Which flow a typed one-time code belongs to; it decides the code screen's extra controls.
struct VerifyCodeFlow {
    // A method being set up.
    struct Setup {
        TwoFactorAuthMethod::Method method;
        bool operator==(const Setup&) const = default;
    };
    // The second factor of a sign-in, with the member's other method when the sign-in offers one.
    struct Auth {
        TwoFactorAuthMethod::Method method;
        std::optional<TwoFactorAuthMethodData> alternateMethod;
        bool operator==(const Auth&) const = default;
    };

    static VerifyCodeFlow setup(TwoFactorAuthMethod::Method method) { return {Setup{method}, {}}; }
    static VerifyCodeFlow auth(TwoFactorAuthMethod::Method method,
                               std::optional<TwoFactorAuthMethodData> alternateMethod) {
        return {{}, Auth{method, std::move(alternateMethod)}};
    }

    bool isSetup() const { return setupFlow.has_value(); }

    std::optional<Setup> setupFlow;
    std::optional<Auth> authFlow;
    bool operator==(const VerifyCodeFlow&) const = default;
};

// Everything that differs between the uses of the code screen: its texts, its flow, and where a
// typed code, a resend request and the switches to another method or a recovery code go. An
// adapter holds its handler weakly; once the handler is gone its operations do nothing.
class VerifyCodeAdapter {
  public:
    using FailureCallback = std::function<void(const ErrorPtr&)>;

    virtual ~VerifyCodeAdapter() = default;

    virtual std::string title() const = 0;
    virtual std::string subtitle() const = 0;
    virtual std::string buttonTitle() const = 0;
    virtual VerifyCodeFlow flow() const = 0;
    virtual void verify(const std::string& code, FailureCallback onFailure) = 0;
    virtual void resendCode(std::function<void()> onSuccess, FailureCallback onFailure) = 0;
    virtual void switchToAlternativeMethod() = 0;
    virtual void switchToRecoveryCode() = 0;
};

}  // namespace orbis
