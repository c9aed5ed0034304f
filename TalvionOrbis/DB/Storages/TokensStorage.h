#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "BackendClientKit/Tokens.h"
#include "keychain/Keychain.h"

namespace orbis {

class TokensStorable {
public:
    // What a read of the store finds. `unreadable` is a keychain that failed (not up yet, locked,
    // no Secret Service): the pair may well be there, so it is no reason to end a session.
    enum class State { stored, absent, unreadable };

    virtual ~TokensStorable() = default;
    // The pair; none when there is none or it cannot be read.
    virtual std::shared_ptr<BackendClientKit::Tokens> tokens() const = 0;
    virtual void setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) = 0;
    virtual State state() const { return tokens() ? State::stored : State::absent; }
    // setTokens() that tells whether the change reached the store.
    virtual bool storeTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) {
        setTokens(tokens);
        return true;
    }
};

// The backend token pair in the keychain: the items "access-token" and "refresh-token" of the
// service "com.talvion.macos.orbis.tokens". The tokens never reach a log.
//
// The pair is kept in memory and written through: the keychain is read on the first use and
// again only after a read failed, so requests do not wait on the keychain (nor on its unlock
// prompt). A write the keychain refuses still changes the pair in memory and is reported. One
// store serves the whole process; any thread.
class TokensStorage final : public TokensStorable {
public:
    static constexpr const char* kAccessTokenKey = "access-token";
    static constexpr const char* kRefreshTokenKey = "refresh-token";

    explicit TokensStorage(std::shared_ptr<platform::keychain::Keychain> keychain);

    // Both items, without a user id; none when either is missing (one error line per read of the
    // keychain) or the keychain fails (one error line, and the next call reads again).
    std::shared_ptr<BackendClientKit::Tokens> tokens() const override;
    State state() const override;
    // A pair with both parts stores them; anything else removes both items. A keychain failure is
    // logged and stops the remaining steps (storeTokens() answers false).
    void setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) override;
    bool storeTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) override;

    const std::shared_ptr<platform::keychain::Keychain>& keychain() const { return keychain_; }

private:
    // The pair or its absence as last read or written; none when the keychain must be read.
    using Known = std::optional<std::shared_ptr<BackendClientKit::Tokens>>;
    Known known() const;

    std::shared_ptr<platform::keychain::Keychain> keychain_;
    mutable std::mutex mutex_;
    mutable Known known_;
};

}  // namespace orbis
