#pragma once

#include <stdexcept>
#include <string_view>

namespace orbis {

enum class KeychainError { tokensDoesNotExist, passwordRefDoesNotExist };

constexpr std::string_view caseName(KeychainError error) {
    return error == KeychainError::tokensDoesNotExist ? "tokensDoesNotExist" : "passwordRefDoesNotExist";
}

// A keychain change that an operation needed did not happen (a failed write, not an absent
// item): the operation fails with it instead of going on without the item.
class KeychainWriteError : public std::runtime_error {
public:
    KeychainWriteError() : std::runtime_error("Your sign-in could not be saved in the keyring. Unlock it and try again.") {}
};

// The service names of the application's keychain items.
struct KeychainService {
    static constexpr const char* tokens = "com.talvion.macos.orbis.tokens";
    static constexpr const char* credentials = "com.talvion.macos.orbis.credentials";
};

}  // namespace orbis
