/*
 * Reads one account's VPN password, or a reference to it, from the keychain on demand. make()
 * hands out an object only after one of the two reads has succeeded.
 */
#include "DB/Storages/VPNCredentials.h"

#include "VPN/VPNWrapper.h"

namespace orbis {

std::unique_ptr<VPNCredentials> VPNCredentials::make(std::shared_ptr<platform::keychain::Keychain> keychain,
                                                     std::string username) {
    // Plain new, because std::make_unique cannot reach the protected constructor.
    std::unique_ptr<VPNCredentials> credentials(new VPNCredentials(std::move(keychain), std::move(username)));
    // The reference is asked for only when no password came back; either one is enough.
    if (credentials->password() || credentials->passwordReference()) return credentials;
    VPNWrapper::error("[VPNCredentials] Couldn't retrieve neither password ref nor password itself from the keychain.");
    return nullptr;
}

std::optional<std::string> VPNCredentials::password() const {
    try {
        return keychain_->string(username_);
    } catch (const std::exception&) {
        VPNWrapper::error("[VPNCredentials] Couldn't retrieve password from the keychain.");
        // The caller sees a failed read and a missing item alike; only the failure is logged here.
        return std::nullopt;
    }
}

std::optional<platform::keychain::PersistentReference> VPNCredentials::passwordReference() const {
    try {
        auto attributes = keychain_->attributes(username_);
        if (!attributes) return std::nullopt;
        return attributes->persistentReference;
    } catch (const std::exception&) {
        VPNWrapper::error("[VPNCredentials] Couldn't retrieve password ref from the keychain.");
        return std::nullopt;
    }
}

}  // namespace orbis
