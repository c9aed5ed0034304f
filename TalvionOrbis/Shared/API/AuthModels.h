#pragma once

#include <optional>
#include <string>

#include <QUrl>

#include "BackendClientKit/Decoding.h"

namespace orbis {

// The token pair of a sign-in answer: "token", "renew_token" (either may be missing).
struct UserAuthData {
    std::optional<std::string> token;
    std::optional<std::string> renewToken;

    UserAuthData(std::optional<std::string> t, std::optional<std::string> r)
        : token(std::move(t)), renewToken(std::move(r)) {}
    explicit UserAuthData(const BackendClientKit::Json& value);
    bool operator==(const UserAuthData&) const = default;
};

// The browser sign-in configuration: "auth_code", "check_url", "redirect_url", each optional; a
// URL field that is not an absolute URL fails the decoding.
struct LoginConfig {
    std::optional<std::string> authCode;
    std::optional<QUrl> checkUrl;
    std::optional<QUrl> redirectUrl;

    explicit LoginConfig(const BackendClientKit::Json& value);
};

}  // namespace orbis
