#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace platform::codesign {
class StaticCode;
}

namespace OvpnBridgeKit {

// The code to compare with the helper's own.
struct CodeCertificates {
    enum class Kind { process, path, helper };
    Kind kind = Kind::helper;
    pid_t pid = -1;
    int pidfd = -1;  // for `process`: the pidfd that pins the process (-1: opened here)
    std::string path;

    static CodeCertificates process(pid_t pid, int pidfd = -1) { return {Kind::process, pid, pidfd, {}}; }
    static CodeCertificates atPath(std::string path) { return {Kind::path, -1, -1, std::move(path)}; }
    static CodeCertificates helper() { return {}; }
};

// "CodeSignValidator check failed with error: <reason>".
class CertificatesError : public std::runtime_error {
public:
    explicit CertificatesError(const std::string& reason)
        : std::runtime_error("CodeSignValidator check failed with error: " + reason) {}
};

// True when the code's signer chain equals the helper's own, false when they differ; throws
// CertificatesError when either chain cannot be read (unsigned code, broken signature, no such
// file or process). Empty chains never match.
class CodeSignValidator {
public:
    static bool validate(const CodeCertificates& code);
    // The helper's own signer chain, verified on the first call and kept for the life of the
    // process (the helper calls it once at start and refuses to serve when it throws
    // CertificatesError). A failed call is tried again by the next one.
    static std::vector<std::string> ownSigningInformation();
    // The signer chain of opened code. Code verified before and unchanged since (the same device,
    // inode, size, modification and change times of the file and its signature, held open by the
    // helper) is not hashed again; anything else is verified in full. Throws CodeSignError.
    static std::vector<std::string> signingInformation(const platform::codesign::StaticCode& code);
};

}  // namespace OvpnBridgeKit
