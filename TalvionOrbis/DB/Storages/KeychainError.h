#pragma once

#include <stdexcept>
#include <string_view>

namespace orbis {

enum class KeychainError { tokensDoesNotExist, passwordRefDoesNotExist };

constexpr std::string_view caseName(KeychainError error) {
    return error == KeychainError::tokensDoesNotExist ? "tokensDoesNotExist" : "passwordRefDoesNotExist";
}

// The service names of the application's keychain items.
struct KeychainService {
    static constexpr const char* tokens = "com.talvion.macos.orbis.tokens";
    static constexpr const char* credentials = "com.talvion.macos.orbis.credentials";
};

}  // namespace orbis
