#pragma once

#include <optional>
#include <string>

#include "BackendClientKit/Tokens.h"
#include "BackendClientKit/TokensStorageExtension.h"

namespace BackendClientKit::testing {

// A token store in memory that gives the access token and counts deletions. Main thread.
class MemoryTokensStorage final : public TokensStorageExtension<Tokens> {
  public:
    explicit MemoryTokensStorage(std::optional<Tokens> initial = std::nullopt) {
        tokens_ = std::move(initial);
    }

    std::optional<std::string> token() const override { return tokens_ ? tokens_->token : std::nullopt; }
    void deleteTokens() override {
        ++deleteCount;
        tokens_.reset();
    }

    int deleteCount = 0;
};

}  // namespace BackendClientKit::testing
