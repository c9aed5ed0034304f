#pragma once

#include <functional>
#include <optional>
#include <string>

namespace BackendClientKit {

// What the library needs of a token store whatever its tokens type.
class TokensStorageBase {
  public:
    virtual ~TokensStorageBase() = default;
    // The access token for the "Authorization" header; read on every request.
    virtual std::optional<std::string> token() const = 0;
    // Whether tokens are stored (is the member signed in?).
    virtual bool hasTokens() const = 0;
    // Called when a renewal is refused with invalidRenewTokenException and on log-out.
    virtual void deleteTokens() = 0;
};

// Base class of the token store; T is the tokens type. The base keeps the tokens in memory and
// gives no access token; a subclass keeps them somewhere durable and overrides the accessors.
// Every token store of the process must show the same tokens: a renewal writes through the store
// of the handler that started it, and the other sessions read theirs.
template <typename T>
class TokensStorageExtension : public TokensStorageBase {
  public:
    TokensStorageExtension() = default;

    virtual std::optional<T> tokens() const { return tokens_; }
    virtual void setTokens(std::optional<T> tokens) { tokens_ = std::move(tokens); }
    // Read, let `change` alter the value, write it back.
    virtual void modifyTokens(const std::function<void(std::optional<T>&)>& change) {
        auto value = tokens();
        change(value);
        setTokens(std::move(value));
    }

    std::optional<std::string> token() const override { return std::nullopt; }
    bool hasTokens() const override { return tokens().has_value(); }
    void deleteTokens() override {}

  protected:
    std::optional<T> tokens_;
};

}  // namespace BackendClientKit
