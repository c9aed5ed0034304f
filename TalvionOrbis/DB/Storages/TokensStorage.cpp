#include "DB/Storages/TokensStorage.h"

#include "DB/Storages/KeychainError.h"
#include "Logger/AppLogger.h"

namespace orbis {

TokensStorage::TokensStorage(std::shared_ptr<platform::keychain::Keychain> keychain) : keychain_(std::move(keychain)) {}

std::shared_ptr<BackendClientKit::Tokens> TokensStorage::tokens() const {
    try {
        auto access = keychain_->string(kAccessTokenKey);
        std::optional<std::string> refresh;
        if (access) refresh = keychain_->string(kRefreshTokenKey);
        if (!access || !refresh) {
            LOG_ERROR("[TokenStorages] Retrieve tokens error: " + std::string(caseName(KeychainError::tokensDoesNotExist)));
            return nullptr;
        }
        return std::make_shared<BackendClientKit::Tokens>(std::nullopt, std::move(access), std::move(refresh));
    } catch (const std::exception& e) {
        LOG_ERROR("[TokenStorages] Retrieve tokens error: " + std::string(e.what()));
        return nullptr;
    }
}

void TokensStorage::setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) {
    if (tokens && tokens->token && tokens->refreshToken) {
        try {
            keychain_->set(*tokens->token, kAccessTokenKey);
            keychain_->set(*tokens->refreshToken, kRefreshTokenKey);
        } catch (const std::exception& e) {
            LOG_ERROR("[TokensStorage] Set new tokens error: " + std::string(e.what()));
        }
        return;
    }
    try {
        keychain_->remove(kAccessTokenKey);
        keychain_->remove(kRefreshTokenKey);
    } catch (const std::exception& e) {
        LOG_ERROR("[TokensStorage] Remove tokens error: " + std::string(e.what()));
    }
}

}  // namespace orbis
