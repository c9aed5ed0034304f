/*
 * Compares the signer of a process, of a file on disk or of the running program itself with the
 * running program's own signer. A platform CodeSignError leaves as CertificatesError, so a failed
 * check stays distinct from a plain mismatch, which returns false.
 */
#include "OvpnBridgeKit/CodeSignValidator.h"

#include "codesign/StaticCode.h"

namespace OvpnBridgeKit {

bool CodeSignValidator::validate(const CodeCertificates& code) {
    using platform::codesign::StaticCode;
    try {
        const auto own = StaticCode::self().signingInformation();
        StaticCode other = code.kind == CodeCertificates::Kind::process ? StaticCode::ofProcess(code.pid, code.pidfd)
                           : code.kind == CodeCertificates::Kind::path  ? StaticCode::atPath(code.path)
                                                                        : StaticCode::self();
        return platform::codesign::sameSigner(own, other.signingInformation());
    } catch (const platform::codesign::CodeSignError& e) {
        throw CertificatesError(e.what());
    }
}

}  // namespace OvpnBridgeKit
