/*
 * Keeps the tokens as one property-list item in the secure store and moves older plain-text ones
 * there from the user defaults. tokens() reads the secure item first and turns to the defaults
 * only when there is none, so a read can also write. Both setTokens and deleteTokens clear the
 * plain copy.
 */
#include "BackendClientKit/UserDefaultsTokensStorageExtension.h"

#include <stdexcept>

#include "BinaryPropertyList.h"

namespace BackendClientKit {

UserDefaultsTokensStorageExtension::UserDefaultsTokensStorageExtension(
    std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<SecureTokenStore> secureStore)
    : defaults(defaults ? std::move(defaults) : std::make_shared<platform::UserDefaults>(suitePath())),
      secureStore_(std::move(secureStore)) {
    if (!secureStore_) throw std::invalid_argument("UserDefaultsTokensStorageExtension needs a secure store");
    // The inherited field stays empty; tokens() goes to the stores at each call.
    tokens_.reset();
}

std::filesystem::path UserDefaultsTokensStorageExtension::suitePath() {
    return platform::UserDefaults::standardPath().parent_path() / (std::string(kSuiteName) + ".json");
}

// Absent fields are left out, so decode gives them back as nullopt.
std::vector<std::uint8_t> UserDefaultsTokensStorageExtension::encode(const Tokens& tokens) {
    plist::Dictionary dictionary;
    if (tokens.userId) dictionary["user_id"] = *tokens.userId;
    if (tokens.token) dictionary["token"] = *tokens.token;
    if (tokens.refreshToken) dictionary["renew_token"] = *tokens.refreshToken;
    return plist::encode(dictionary);
}

// A known key with a value of the wrong type rejects the whole item, while unknown keys are
// skipped.
std::optional<Tokens> UserDefaultsTokensStorageExtension::decode(const std::vector<std::uint8_t>& data) {
    auto dictionary = plist::decode(data);
    if (!dictionary) return std::nullopt;
    Tokens tokens(std::nullopt, std::nullopt, std::nullopt);
    for (const auto& [key, value] : *dictionary) {
        if (key == "user_id") {
            if (!std::holds_alternative<std::int64_t>(value)) return std::nullopt;
            tokens.userId = std::get<std::int64_t>(value);
        } else if (key == "token" || key == "renew_token") {
            if (!std::holds_alternative<std::string>(value)) return std::nullopt;
            (key == "token" ? tokens.token : tokens.refreshToken) = std::get<std::string>(value);
        }
    }
    return tokens;
}

std::optional<Tokens> UserDefaultsTokensStorageExtension::tokens() const {
    // A secure item that does not decode gives no tokens; the plain copy is not tried then.
    if (auto data = secureStore_->read(kSuiteName, kTokensKey)) return decode(*data);
    auto legacy = defaults->data(kTokensKey);
    if (!legacy) return std::nullopt;
    auto decoded = decode(*legacy);
    // Move readable plain-text tokens into the protected item; the plain copy goes only once
    // they are safely there.
    if (decoded && secureStore_->write(kSuiteName, kTokensKey, encode(*decoded)))
        defaults->remove(kTokensKey);
    return decoded;
}

void UserDefaultsTokensStorageExtension::setTokens(std::optional<Tokens> tokens) {
    if (tokens) {
        // When the write fails the previous item is removed, so that outdated tokens are not read
        // back in place of the new ones.
        if (!secureStore_->write(kSuiteName, kTokensKey, encode(*tokens)))
            secureStore_->remove(kSuiteName, kTokensKey);
    } else {
        secureStore_->remove(kSuiteName, kTokensKey);
    }
    // Without this, tokens() would find the plain copy after a deletion and bring the old tokens
    // back.
    defaults->remove(kTokensKey);
}

std::optional<std::string> UserDefaultsTokensStorageExtension::token() const {
    auto current = tokens();
    return current ? current->token : std::nullopt;
}

void UserDefaultsTokensStorageExtension::deleteTokens() {
    setTokens(std::nullopt);
}

}  // namespace BackendClientKit
