#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Shared/API/AuthModels.h"
#include "Shared/API/TwoFactorAuthMethodData.h"
#include "Shared/Promise.h"

namespace orbis {

class Telemetra;

// The flow that completes a sign-in with a second factor (in the application an Auth2FAFlow).
class TwoFactorAuthFlowProtocol {
  public:
    virtual ~TwoFactorAuthFlowProtocol() = default;

    // Asks the member for a code of one of `methods` (the enabled methods, in the order the backend
    // listed them) and keeps `seal` until the sign-in ends: fulfilled with the tokens of the
    // completed sign-in (none when the backend sent none), or rejected with the reason. A later
    // start() replaces an unsettled `seal`, which then rejects with BrokenPromiseError.
    virtual void start(std::vector<TwoFactorAuthMethodData> methods,
                       Resolver<std::optional<UserAuthData>> seal) = 0;

    // The analytics sender the flow reports through; the two-factor service borrows it.
    virtual std::shared_ptr<Telemetra> telemetra() const = 0;
};

}  // namespace orbis
