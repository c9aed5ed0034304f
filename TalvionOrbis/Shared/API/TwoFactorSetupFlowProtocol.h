#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Shared/API/TwoFactorAuthMethod.h"
#include "Shared/Promise.h"

namespace orbis {

class Telemetra;

// The flow that sets up and removes second-factor methods with its screens (in the application a
// Setup2FAFlow). Each operation keeps the resolver it is given and settles it when its set-up ends:
// fulfilled when a method was set up or removed, rejected when it failed or was abandoned. A flow
// that lets a resolver go unsettled rejects it with BrokenPromiseError, so nothing waits for ever.
class TwoFactorSetupFlowProtocol {
  public:
    virtual ~TwoFactorSetupFlowProtocol() = default;

    // The method-choice screen, with the forced wording when the organization demands a method.
    virtual void start(bool forced, Resolver<void> seal) = 0;
    // The phone-number screen.
    virtual void startSMSSetup(Resolver<void> seal) = 0;
    // The authenticator-app suggestion screen.
    virtual void startTOTPSetup(Resolver<void> seal) = 0;
    // Asks the member to confirm, then removes `method`; a declined removal rejects with
    // TwoFactorServiceError::twoFactorMethodDeletionCanceled.
    virtual void remove(TwoFactorAuthMethod method, Resolver<void> seal) = 0;

    // The set-up token the set-up calls send as "X-2Fa-Setup-Token"; none outside a forced set-up.
    virtual std::optional<std::string> setupToken() const = 0;
    virtual void setSetupToken(std::optional<std::string> token) = 0;

    // The analytics sender the flow reports through; the two-factor service borrows it.
    virtual std::shared_ptr<Telemetra> telemetra() const = 0;
};

}  // namespace orbis
