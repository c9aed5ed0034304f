#pragma once

#include <memory>
#include <optional>
#include <string>

#include "keychain/Keychain.h"

namespace orbis {

// One VPN account whose password is in the keychain (service "com.talvion.macos.orbis.credentials",
// key = the user name). Keeps only the keychain and the user name: every read asks the keychain
// again. Keychain failures are logged through the VPN layer's logger.
class VPNCredentials {
public:
    // None (and one line) when the keychain holds neither a password nor a reference for the name.
    static std::unique_ptr<VPNCredentials> make(std::shared_ptr<platform::keychain::Keychain> keychain,
                                                std::string username);
    virtual ~VPNCredentials() = default;

    // For OpenVPN.
    virtual std::optional<std::string> password() const;
    // For the IKEv2 profile, which takes the password as a reference to its item.
    virtual std::optional<platform::keychain::PersistentReference> passwordReference() const;

    const std::string& username() const { return username_; }

protected:
    VPNCredentials(std::shared_ptr<platform::keychain::Keychain> keychain, std::string username)
        : keychain_(std::move(keychain)), username_(std::move(username)) {}

private:
    std::shared_ptr<platform::keychain::Keychain> keychain_;
    std::string username_;
};

}  // namespace orbis
