#pragma once

#include <memory>
#include <optional>

#include "BackendClientKit/Extension.h"
#include "BackendClientKit/Request.h"

namespace BackendClientKit {

// Builds the token-renewal request. A subclass returns a request for its renewal endpoint whose
// answer decodes into T, with its base URL already set: the renewal does not go through a
// manager, gets no "Authorization" header and is never parked or resent. The base returns none
// (no renewal possible).
template <typename T>
class TokensRefreshExtension : public virtual Extension {
  public:
    TokensRefreshExtension() = default;
    virtual std::shared_ptr<Request<T>> refreshTokens(const std::optional<T>& /*tokens*/) { return nullptr; }
};

}  // namespace BackendClientKit
