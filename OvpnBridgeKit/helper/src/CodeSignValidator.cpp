#include "OvpnBridgeKit/CodeSignValidator.h"

#include <mutex>
#include <optional>

#include "codesign/StaticCode.h"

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

bool CodeSignValidator::validate(const CodeCertificates& code) {
    using platform::codesign::StaticCode;
    const auto own = ownSigningInformation();
    try {
        StaticCode other = code.kind == CodeCertificates::Kind::process ? StaticCode::ofProcess(code.pid, code.pidfd)
                           : code.kind == CodeCertificates::Kind::path  ? StaticCode::atPath(code.path)
                                                                        : StaticCode::self();
        return platform::codesign::sameSigner(own, other.signingInformation());
    } catch (const platform::codesign::CodeSignError& e) {
        throw CertificatesError(e.what());
    }
}

}  // namespace OvpnBridgeKit
