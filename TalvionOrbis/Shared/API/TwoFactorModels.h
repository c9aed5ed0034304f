#pragma once

// The answers of the two-factor calls, the authenticator-app key address, and the tests that tell
// which two-factor error the backend reported. Decoding is strict: a missing required key or a
// value of the wrong type fails the whole answer (BackendClientKit::DecodingError).

#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "BackendClientKit/Decoding.h"
#include "Shared/API/TwoFactorAuthMethod.h"

namespace orbis {

// "method" (absent or unknown text: unknown), "enabled" (required), "configuration" {"phone_no"}.
TwoFactorAuthMethod decodeTwoFactorAuthMethod(const BackendClientKit::Json& value);

// The authenticator-app key that activationKey returns: "token".
struct TwoFactorActivationKey {
    std::string token;
    explicit TwoFactorActivationKey(std::string t) : token(std::move(t)) {}
    explicit TwoFactorActivationKey(const char* t) : token(t) {}
    explicit TwoFactorActivationKey(const BackendClientKit::Json& value);
};

// "2fa_setup_token".
struct TwoFactorSetupToken {
    std::string token;
    explicit TwoFactorSetupToken(std::string t) : token(std::move(t)) {}
    explicit TwoFactorSetupToken(const char* t) : token(t) {}
    explicit TwoFactorSetupToken(const BackendClientKit::Json& value);
};

// "code".
struct TwoFactorRecoveryCode {
    std::string code;
    explicit TwoFactorRecoveryCode(std::string c) : code(std::move(c)) {}
    explicit TwoFactorRecoveryCode(const char* c) : code(c) {}
    explicit TwoFactorRecoveryCode(const BackendClientKit::Json& value);
    bool operator==(const TwoFactorRecoveryCode&) const = default;
};

// "recovery_codes": the codes an activation returns.
struct TwoFactorRecoveryCodesList {
    std::vector<TwoFactorRecoveryCode> codes;
    explicit TwoFactorRecoveryCodesList(std::vector<TwoFactorRecoveryCode> c) : codes(std::move(c)) {}
    explicit TwoFactorRecoveryCodesList(const BackendClientKit::Json& value);
};

// otpauth://totp/<account>?secret=<secret>&issuer=Talvion%20Orbis
QUrl makeOTPAuthURL(const std::string& account, const std::string& secret);

}  // namespace orbis

template <>
struct BackendClientKit::JsonDecoding<orbis::TwoFactorAuthMethod> {
    static orbis::TwoFactorAuthMethod decode(const Json& value) {
        return orbis::decodeTwoFactorAuthMethod(value);
    }
};
