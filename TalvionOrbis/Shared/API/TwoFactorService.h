#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Shared/API/AuthModels.h"
#include "Shared/API/TwoFactorAuthFlowProtocol.h"
#include "Shared/API/TwoFactorAuthMethod.h"
#include "Shared/API/TwoFactorSetupFlowProtocol.h"
#include "Shared/DomainError.h"
#include "Shared/Promise.h"

namespace orbis {

class API;

// The one entry point for second factors: turns a sign-in answer's two-factor token into the
// member's usable methods and hands them to the sign-in flow; starts the set-up of a first method,
// the enabling of a further one and the removal of one through the set-up flow. Events go through
// the analytics sender of the flow concerned.
//
// Made with std::make_shared (a sign-in answer that arrives after the service is gone rejects with
// notYetImplemented("authWith(token:)")). Main thread only; the API outlives the service.
class TwoFactorService : public std::enable_shared_from_this<TwoFactorService> {
  public:
    TwoFactorService(API& api, std::shared_ptr<TwoFactorAuthFlowProtocol> authFlow,
                     std::shared_ptr<TwoFactorSetupFlowProtocol> setupFlow);
    virtual ~TwoFactorService() = default;
    TwoFactorService(const TwoFactorService&) = delete;
    TwoFactorService& operator=(const TwoFactorService&) = delete;

    // GET "/2fa/configuration/<token>" on the authentication host, then the sign-in flow with the
    // enabled methods in the order received. Settles when the member finishes or abandons the
    // second factor: the tokens of the completed sign-in (or none), or the reason. No answer body,
    // or no enabled method: TwoFactorServiceError::twoFactorMethodsMissing, with no flow and no event.
    virtual Promise<std::optional<UserAuthData>> authWith(const std::string& token);
    // The method-choice set-up; clears the set-up flow's set-up token first.
    virtual Promise<void> setUp(bool forced);
    // Removes an enabled method after the member confirms; a method that is not enabled rejects
    // with twoFactorMethodIsDisabledAlready without asking.
    virtual Promise<void> disable(const TwoFactorAuthMethod& method);
    // Sets up a further TOTP or SMS method; an enabled method rejects with
    // twoFactorMethodIsEnabledAlready, another kind with twoFactorMethodIsNotsupported.
    virtual Promise<void> enable(const TwoFactorAuthMethod& method);

    const std::shared_ptr<TwoFactorAuthFlowProtocol>& authFlow() const { return authFlow_; }
    const std::shared_ptr<TwoFactorSetupFlowProtocol>& setupFlow() const { return setupFlow_; }

    // Domain "TwoFactorService", code 0, "'<operation>' not yet implemented."
    static DomainError notYetImplemented(const std::string& operation);

  private:
    API& api_;
    std::shared_ptr<TwoFactorAuthFlowProtocol> authFlow_;
    std::shared_ptr<TwoFactorSetupFlowProtocol> setupFlow_;
};

}  // namespace orbis
