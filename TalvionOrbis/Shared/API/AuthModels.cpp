/*
 * Decodes the JSON answers of sign-in into token pairs and browser sign-in settings, throwing when
 * the value is not an object or an address is unusable.
 */
#include "Shared/API/AuthModels.h"

namespace orbis {

namespace decoding = BackendClientKit::decoding;

UserAuthData::UserAuthData(const BackendClientKit::Json& value) {
    decoding::requireObject(value, "UserAuthData");
    token = decoding::text(value, "token");
    renewToken = decoding::text(value, "renew_token");
}

namespace {
std::optional<QUrl> url(const BackendClientKit::Json& value, const char* key) {
    auto text = decoding::text(value, key);
    if (!text) return std::nullopt;
    QUrl parsed(QString::fromStdString(*text), QUrl::StrictMode);
    // A missing address is fine, but one that is present must have a scheme and a host: "/login"
    // fails as relative, and "mailto:a@b" fails for its empty host.
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty()) {
        throw BackendClientKit::DecodingError(std::string(key) + ": not a URL");
    }
    return parsed;
}
}  // namespace

LoginConfig::LoginConfig(const BackendClientKit::Json& value) {
    decoding::requireObject(value, "LoginConfig");
    authCode = decoding::text(value, "auth_code");
    checkUrl = url(value, "check_url");
    redirectUrl = url(value, "redirect_url");
}

}  // namespace orbis
