#pragma once

#include <memory>

#include "BackendClientKit/Configuration.h"
#include "BackendClientKit/Tokens.h"
#include "BackendClientKit/TokensRefreshExtension.h"

namespace BackendClientKit {

// The library's renewal request for Tokens: POST <baseAPIUrl>/tokens/renew with the renew token.
// The API base URL is read when the renewal starts, so it always goes to the current
// environment's API host.
class ClientAPITokensRefreshExtension : public TokensRefreshExtension<Tokens> {
  public:
    explicit ClientAPITokensRefreshExtension(std::shared_ptr<Configuration> configuration);

    // None without tokens or without a renew token.
    std::shared_ptr<Request<Tokens>> refreshTokens(const std::optional<Tokens>& tokens) override;

    const std::shared_ptr<Configuration> configuration;
};

}  // namespace BackendClientKit
