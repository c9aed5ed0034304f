#include "OvpnBridgeKit/CodeSignValidator.h"

#include <mutex>
#include <optional>

#include "codesign/StaticCode.h"
#include "codesign/VerifiedCodeCache.h"

namespace OvpnBridgeKit {

std::vector<std::string> CodeSignValidator::ownSigningInformation() {
    static std::mutex mutex;
    static std::optional<platform::codesign::SigningInformation> own;
    std::lock_guard lock(mutex);
    if (!own) {
        try {
            own = platform::codesign::StaticCode::self().signingInformation();
        } catch (const platform::codesign::CodeSignError& e) {
            throw CertificatesError(e.what());
        }
    }
    return *own;
}

std::vector<std::string> CodeSignValidator::signingInformation(const platform::codesign::StaticCode& code) {
    // For the life of the helper: its caller, openvpn and the DNS tool are checked at every connect.
    static platform::codesign::VerifiedCodeCache cache;
    return cache.signingInformation(code);
}

bool CodeSignValidator::validate(const CodeCertificates& code) {
    using platform::codesign::StaticCode;
    const auto own = ownSigningInformation();
    try {
        StaticCode other = code.kind == CodeCertificates::Kind::process ? StaticCode::ofProcess(code.pid, code.pidfd)
                           : code.kind == CodeCertificates::Kind::path  ? StaticCode::atPath(code.path)
                                                                        : StaticCode::self();
        // The signer the signature names is compared first: code of another signer is refused
        // without reading it.
        if (!platform::codesign::sameSigner(own, other.claimedSigningInformation())) return false;
        return platform::codesign::sameSigner(own, signingInformation(other));
    } catch (const platform::codesign::CodeSignError& e) {
        throw CertificatesError(e.what());
    }
}

}  // namespace OvpnBridgeKit
