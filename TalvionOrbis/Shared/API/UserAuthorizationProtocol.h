#pragma once

#include "Shared/API/AuthModels.h"
#include "Shared/API/B2BUser.h"
#include "Shared/Promise.h"

namespace orbis {

// Turns the token pair of a finished sign-in into a signed-in session.
class UserAuthorizationProtocol {
  public:
    virtual ~UserAuthorizationProtocol() = default;
    virtual Promise<B2BUser> authorize(const UserAuthData& data) = 0;
    // Drops the completion under way, if any: what it stored goes and it announces nothing.
    virtual void cancelAuthorization() = 0;
};

}  // namespace orbis
