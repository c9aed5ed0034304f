#pragma once

#include <optional>
#include <string>

namespace platform::servicemanagement {

// Why a privileged-helper installation did not happen.
struct InstallError {
    enum class Kind {
        authorizationUnavailable,  // no way to ask for an administrator's approval (no pkexec)
        authorizationDenied,       // the approval was refused or dismissed
        installFailed,             // approved, but putting the helper in place or starting it failed
    };
    Kind kind = Kind::installFailed;
    std::string message;  // for logs; never holds secrets
};

struct InstallResult {
    std::optional<InstallError> error;
    bool ok() const { return !error.has_value(); }
    static InstallResult success() { return {}; }
    static InstallResult failure(InstallError::Kind kind, std::string message) {
        return {InstallError{kind, std::move(message)}};
    }
};

// Puts the privileged helper in place and starts it, asking the administrator's approval when the
// mechanism needs it.
//
// Contract: install() blocks until the helper was installed and started (or that failed); it may
// show a system authentication dialog meanwhile, so it must not run on the main thread. It asks at
// most once per call and never retries by itself: a refusal or failure is answered as it is, and
// whether to ask again is the caller's decision. After success the helper may still need a
// moment before its socket accepts connections; the caller connects again to find out.
class HelperInstaller {
  public:
    virtual ~HelperInstaller() = default;
    // `label`: the helper's service name (its systemd unit is "<label>.service").
    virtual InstallResult install(const std::string& label) = 0;
};

inline const char* toString(InstallError::Kind kind) {
    switch (kind) {
        case InstallError::Kind::authorizationUnavailable:
            return "authorizationUnavailable";
        case InstallError::Kind::authorizationDenied:
            return "authorizationDenied";
        case InstallError::Kind::installFailed:
            return "installFailed";
    }
    return "unknown";
}

}  // namespace platform::servicemanagement
