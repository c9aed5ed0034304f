#pragma once

#include <memory>

#include "BackendClientKit/Tokens.h"
#include "keychain/Keychain.h"

namespace orbis {

class TokensStorable {
public:
    virtual ~TokensStorable() = default;
    virtual std::shared_ptr<BackendClientKit::Tokens> tokens() const = 0;
    virtual void setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) = 0;
};

// The backend token pair in the keychain: the items "access-token" and "refresh-token" of the
// service "com.talvion.macos.orbis.tokens". The tokens never reach a log.
class TokensStorage final : public TokensStorable {
public:
    static constexpr const char* kAccessTokenKey = "access-token";
    static constexpr const char* kRefreshTokenKey = "refresh-token";

    explicit TokensStorage(std::shared_ptr<platform::keychain::Keychain> keychain);

    // Both items, without a user id; none (and one error line) when either is missing or the
    // keychain fails.
    std::shared_ptr<BackendClientKit::Tokens> tokens() const override;
    // A pair with both parts stores them; anything else removes both items. A failure is logged
    // and stops the remaining steps.
    void setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) override;

    const std::shared_ptr<platform::keychain::Keychain>& keychain() const { return keychain_; }

private:
    std::shared_ptr<platform::keychain::Keychain> keychain_;
};

}  // namespace orbis
