#pragma once

// The application's request adapter, token renewal builder and token store for the backend client.

#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/Configuration.h"
#include "BackendClientKit/Extension.h"
#include "BackendClientKit/Request.h"
#include "BackendClientKit/Tokens.h"
#include "BackendClientKit/TokensRefreshExtension.h"
#include "BackendClientKit/TokensStorageExtension.h"
#include "DB/Storages/TokensStorage.h"
#include "bundle/Bundle.h"
#include "notification/NotificationCenter.h"

namespace orbis {

// Stamps "User-Agent: TalvionOrbis/<short version> (<bundle id>; build: <build>; <system>)" on every
// request, computed afresh each time from the main bundle and the running system (e.g. "Linux
// 6.1.0"). A bundle without identifier, short version or build leaves the request unchanged.
class B2BUserAgentExtension final : public BackendClientKit::RequestAdapterExtension {
  public:
    explicit B2BUserAgentExtension(const platform::Bundle* bundle = nullptr) : bundle_(bundle) {}
    void adaptRequest(std::shared_ptr<BackendClientKit::RequestBase>& request) override;

    // None when the bundle lacks one of the three values.
    static std::optional<std::string> userAgent(const platform::Bundle& bundle);
    // "<kernel name> <major>.<minor>.<patch>" of the running system.
    static std::string systemVersionText();

  private:
    const platform::Bundle* bundle_;
};

// Builds the renewal: POST <API host of the configuration in force>/tokens/renew with the renew
// token as JSON. It holds the configuration the managers share, so a renewal always goes to the
// API host of the environment whose tokens it carries.
class B2BTokensRefreshExtension final
    : public BackendClientKit::TokensRefreshExtension<BackendClientKit::Tokens> {
  public:
    explicit B2BTokensRefreshExtension(std::shared_ptr<BackendClientKit::Configuration> configuration)
        : configuration(std::move(configuration)) {}

    // None without tokens or without a renew token.
    std::shared_ptr<BackendClientKit::Request<BackendClientKit::Tokens>> refreshTokens(
        const std::optional<BackendClientKit::Tokens>& tokens) override;

    const std::shared_ptr<BackendClientKit::Configuration> configuration;
};

// The library's view of the keychain token store. deleteTokens() only posts
// "refreshTokensDidExpireNotificationKey": the sign-out that follows removes the items.
class B2BTokensStorageExtension final
    : public BackendClientKit::TokensStorageExtension<BackendClientKit::Tokens> {
  public:
    explicit B2BTokensStorageExtension(
        std::shared_ptr<TokensStorable> tokensStorage,
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter())
        : tokensStorage(std::move(tokensStorage)), center_(center) {}

    std::optional<BackendClientKit::Tokens> tokens() const override;
    void setTokens(std::optional<BackendClientKit::Tokens> tokens) override;
    std::optional<std::string> token() const override;
    void deleteTokens() override;

    const std::shared_ptr<TokensStorable> tokensStorage;

  private:
    platform::NotificationCenter& center_;
};

}  // namespace orbis
