/*
 * Decodes the two-factor answers and builds the address for an authenticator app. The constructors
 * for single-text answers share requiredText, so they fail in the same way, with a DecodingError
 * naming the key.
 */
#include "Shared/API/TwoFactorModels.h"

#include <QUrlQuery>

#include "BackendClientKit/DecodingJson.h"

namespace orbis {

namespace decoding = BackendClientKit::decoding;
using BackendClientKit::DecodingError;
using BackendClientKit::Json;

namespace {

// `key` also serves as the label for the object check, so that error names the wanted key rather
// than the type.
std::string requiredText(const Json& value, const char* key) {
    decoding::requireObject(value, key);
    auto text = decoding::text(value, key);
    if (!text) throw DecodingError(std::string(key) + ": missing");
    return *text;
}

}  // namespace

// An absent "method" is tolerated as unknown, but an absent "enabled" throws, so it is never
// mistaken for a disabled method.
TwoFactorAuthMethod decodeTwoFactorAuthMethod(const Json& value) {
    decoding::requireObject(value, "TwoFactorAuthMethod");
    TwoFactorAuthMethod method;
    auto raw = decoding::text(value, "method");
    method.method =
        raw ? TwoFactorAuthMethod::methodFromRawValue(*raw) : TwoFactorAuthMethod::Method::unknown;
    auto enabled = decoding::boolean(value, "enabled");
    if (!enabled) throw DecodingError("enabled: missing");
    method.enabled = *enabled;
    auto it = value.find("configuration");
    // Absent and null both leave config empty, while an object without "phone_no" gives a config
    // that has no number.
    if (it != value.end() && !it->is_null()) {
        method.config = decoding::within("configuration", [&] {
            decoding::requireObject(*it, "configuration");
            return TwoFactorAuthMethodConfig{decoding::text(*it, "phone_no")};
        });
    }
    return method;
}

TwoFactorActivationKey::TwoFactorActivationKey(const Json& value) : token(requiredText(value, "token")) {}

TwoFactorSetupToken::TwoFactorSetupToken(const Json& value) : token(requiredText(value, "2fa_setup_token")) {}

TwoFactorRecoveryCode::TwoFactorRecoveryCode(const Json& value) : code(requiredText(value, "code")) {}

TwoFactorRecoveryCodesList::TwoFactorRecoveryCodesList(const Json& value) {
    decoding::requireObject(value, "TwoFactorRecoveryCodesList");
    auto list = decoding::list<TwoFactorRecoveryCode>(value, "recovery_codes");
    if (!list) throw DecodingError("recovery_codes: missing");
    // Copies the codes out in the order of the decoded list.
    for (const auto& code : *list) codes.push_back(*code);
}

QUrl makeOTPAuthURL(const std::string& account, const std::string& secret) {
    QUrl url;
    url.setScheme("otpauth");
    url.setHost("totp");
    // The leading slash is required: with a host set, QUrl treats a path without it as invalid.
    // Characters in the account that a path cannot hold are encoded by QUrl, so pass it unencoded.
    url.setPath("/" + QString::fromStdString(account));
    QUrlQuery query;
    query.addQueryItem("secret", QString::fromStdString(secret));
    query.addQueryItem("issuer", "Talvion Orbis");
    url.setQuery(query);
    return url;
}

}  // namespace orbis
