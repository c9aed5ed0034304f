#pragma once

#include <stdexcept>
#include <string>

namespace orbis {

// Why a two-factor operation was refused. The cases carry no text of their own: shown to the
// member they read as the platform's generic description.
class TwoFactorServiceError : public std::runtime_error {
  public:
    enum class Case {
        twoFactorFlowCanceled,
        twoFactorMethodsMissing,           // no enabled TOTP or SMS method to sign in with
        twoFactorMethodIsEnabledAlready,   // enable() of an enabled method
        twoFactorMethodIsDisabledAlready,  // disable() of a method that is not enabled
        twoFactorActivationKeyMissing,     // the TOTP set-up got no key to show
        twoFactorMethodIsNotsupported,     // a method other than TOTP and SMS where only those work
        twoFactorMethodDeletionCanceled,   // the member declined the removal of a method
    };

    explicit TwoFactorServiceError(Case c)
        : std::runtime_error("The operation could not be completed. (TwoFactorServiceError error " +
                             std::to_string(static_cast<int>(c)) + ".)"),
          case_(c) {}

    Case kind() const { return case_; }
    bool operator==(const TwoFactorServiceError& other) const { return case_ == other.case_; }

  private:
    Case case_;
};

}  // namespace orbis
