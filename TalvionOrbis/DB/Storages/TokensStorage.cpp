/*
 * Serves the token pair from memory and goes to the keychain only to fill that copy or to write a
 * change through. known() does the reading for both tokens() and state(), and setTokens() is
 * storeTokens() with the result dropped. One mutex covers known_ and the keychain calls of both
 * paths, so a read that is filling the copy cannot overwrite a pair stored meanwhile.
 */
#include "DB/Storages/TokensStorage.h"

#include "DB/Storages/KeychainError.h"
#include "Logger/AppLogger.h"

namespace orbis {

TokensStorage::TokensStorage(std::shared_ptr<platform::keychain::Keychain> keychain) : keychain_(std::move(keychain)) {}

TokensStorage::Known TokensStorage::known() const {
    std::lock_guard lock(mutex_);
    // A remembered absence counts as known too: the optional then holds a null pointer, while a
    // failed read leaves the optional itself empty.
    if (known_) return known_;
    try {
        auto access = keychain_->string(kAccessTokenKey);
        std::optional<std::string> refresh;
        // Without an access token the pair is already absent, so the second item is not asked for.
        if (access) refresh = keychain_->string(kRefreshTokenKey);
        if (!access || !refresh) {
            LOG_ERROR("[TokenStorages] Retrieve tokens error: " + std::string(caseName(KeychainError::tokensDoesNotExist)));
            known_ = std::shared_ptr<BackendClientKit::Tokens>();
        } else {
            known_ = std::make_shared<BackendClientKit::Tokens>(std::nullopt, std::move(access), std::move(refresh));
        }
        return known_;
    } catch (const std::exception& e) {
        LOG_ERROR("[TokenStorages] Retrieve tokens error: " + std::string(e.what()));
        return std::nullopt;
    }
}

std::shared_ptr<BackendClientKit::Tokens> TokensStorage::tokens() const {
    // Unreadable and absent both become null here; state() is what tells them apart.
    auto pair = known();
    // A copy: what a caller does with it does not change the kept pair.
    return pair && *pair ? std::make_shared<BackendClientKit::Tokens>(**pair) : nullptr;
}

TokensStorable::State TokensStorage::state() const {
    auto pair = known();
    if (!pair) return State::unreadable;
    return *pair ? State::stored : State::absent;
}

void TokensStorage::setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) { storeTokens(tokens); }

bool TokensStorage::storeTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) {
    std::lock_guard lock(mutex_);
    // The process goes on with the change even when the keychain did not take it (a renewed pair
    // is the only one the backend still accepts); the caller hears of the failure.
    if (tokens && tokens->token && tokens->refreshToken) {
        known_ = std::make_shared<BackendClientKit::Tokens>(std::nullopt, tokens->token, tokens->refreshToken);
        try {
            keychain_->set(*tokens->token, kAccessTokenKey);
            keychain_->set(*tokens->refreshToken, kRefreshTokenKey);
        } catch (const std::exception& e) {
            LOG_ERROR("[TokensStorage] Set new tokens error: " + std::string(e.what()));
            return false;
        }
        return true;
    }
    // A pair with only one part ends here as well: an access token without a refresh token clears
    // both.
    known_ = std::shared_ptr<BackendClientKit::Tokens>();
    try {
        keychain_->remove(kAccessTokenKey);
        keychain_->remove(kRefreshTokenKey);
    } catch (const std::exception& e) {
        LOG_ERROR("[TokensStorage] Remove tokens error: " + std::string(e.what()));
        return false;
    }
    return true;
}

}  // namespace orbis
