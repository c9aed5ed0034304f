#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace platform::codesign {

// Why a piece of code has no usable signing information.
class CodeSignError : public std::runtime_error {
public:
    enum class Kind {
        noSuchCode,          // no file at the path, or no such process
        notRegularFile,      // a directory, device, … where code was expected
        unsignedCode,        // no signature file next to the executable
        malformedSignature,  // the signature file is not a detached CMS signature we accept
        invalidSignature,    // the signature does not match the code (or its chain is broken)
        processChanged,      // the process ended while its code was being opened
        io,                  // reading failed
    };
    CodeSignError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The signer chain of verified code, leaf first, each certificate in DER. This is what two pieces
// of code are compared by.
using SigningInformation = std::vector<std::string>;

// Code on disk or in a running process, opened once so that every later read sees the same file.
//
// A signature is a detached CMS (PKCS#7) signature in DER stored next to the executable as
// "<executable>.sig". It must carry exactly one signer whose certificate has the code-signing
// extended key usage, and the certificates that lead from it to a self-signed root.
class StaticCode {
public:
    // The file at `path` (symbolic links are followed, as for any program started by path).
    static StaticCode atPath(const std::string& path);
    // The executable of the running process `pid`. `pidfd` must refer to that process (from
    // SO_PEERPIDFD or pidfd_open); it is used to prove that the process, not a later holder of
    // the same id, is the one whose /proc/PID/exe was opened. Pass -1 to open a pidfd here.
    static StaticCode ofProcess(pid_t pid, int pidfd);
    // The calling process's own executable.
    static StaticCode self();

    StaticCode(StaticCode&&) noexcept;
    StaticCode& operator=(StaticCode&&) noexcept;
    ~StaticCode();

    // Verifies the signature over the opened file and returns the signer chain; throws CodeSignError.
    SigningInformation signingInformation() const;
    // The same with the signature read from `signatureFd`, as returned by openSignature().
    SigningInformation signingInformation(int signatureFd) const;
    // The signer chain the signature names, the chain checked on its own but the code not hashed:
    // cheap, so a caller can be compared with the expected signer before its code is read.
    // Worth nothing alone; throws CodeSignError.
    SigningInformation claimedSigningInformation() const;
    // Opens "<path>.sig" (never through a symbolic link): a descriptor the caller closes. Throws
    // CodeSignError (unsignedCode when there is none).
    int openSignature() const;

    const std::string& path() const { return path_; }
    // The opened executable (valid while this object lives).
    int fd() const { return fd_; }

private:
    StaticCode(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
};

// True when both chains are non-empty and equal certificate by certificate, in order. Code
// without a chain never matches anything, not even other code without one.
bool sameSigner(const SigningInformation& a, const SigningInformation& b);

// Writes "<path>.sig": a detached CMS signature of the file by `certificatePem`/`privateKeyPem`
// with the PEM certificates of `chainPem` embedded. Used by packaging and by tests; throws
// CodeSignError on failure.
void signFile(const std::string& path, const std::string& certificatePem, const std::string& privateKeyPem,
              const std::string& chainPem);

inline constexpr const char* kSignatureSuffix = ".sig";
// Largest executable whose signature is checked: a caller must not make the checker hash without
// end. Our largest signed program is the statically linked DNS tool (about 13 MiB with debug
// information; a few times that in a sanitizer build).
inline constexpr long long kMaxCodeSize = 128LL * 1024 * 1024;

}  // namespace platform::codesign
