#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/SecureTokenStore.h"
#include "BackendClientKit/Tokens.h"
#include "BackendClientKit/TokensStorageExtension.h"
#include "defaults/UserDefaults.h"

namespace BackendClientKit {

// The library's ready-made token store for Tokens. The tokens live in one protected item
// (service "com.quenmark-networks.ClientAPI.tokensStorage", account "tokens") as a binary
// property list {"user_id": integer, "token": text, "renew_token": text}, each key only when set.
// Earlier versions kept the same data in plain text under "tokens" in the suite's user defaults:
// that entry is only read to move its tokens into the protected item, and is removed as soon as
// they are there (and by every write). Nothing is kept in memory; unreadable data reads as none.
class UserDefaultsTokensStorageExtension : public TokensStorageExtension<Tokens> {
  public:
    static constexpr const char* kSuiteName = "com.quenmark-networks.ClientAPI.tokensStorage";
    static constexpr const char* kTokensKey = "tokens";

    // `defaults`: the suite's user defaults, none for the suite's own file (suitePath()).
    // `secureStore` must not be null.
    UserDefaultsTokensStorageExtension(std::shared_ptr<platform::UserDefaults> defaults,
                                       std::shared_ptr<SecureTokenStore> secureStore);

    // $XDG_CONFIG_HOME/com.talvion.macos.orbis/com.quenmark-networks.ClientAPI.tokensStorage.json
    static std::filesystem::path suitePath();

    std::optional<Tokens> tokens() const override;
    void setTokens(std::optional<Tokens> tokens) override;
    std::optional<std::string> token() const override;
    void deleteTokens() override;

    // The stored form, and back (none for anything but a dictionary of that shape).
    static std::vector<std::uint8_t> encode(const Tokens& tokens);
    static std::optional<Tokens> decode(const std::vector<std::uint8_t>& data);

    const std::shared_ptr<platform::UserDefaults> defaults;

  private:
    std::shared_ptr<SecureTokenStore> secureStore_;
};

}  // namespace BackendClientKit
