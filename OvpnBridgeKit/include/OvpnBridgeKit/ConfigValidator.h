#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace OvpnBridgeKit {

// Checks an openvpn configuration file before the helper (running as root) hands it to openvpn.
//
// Reading: the last path component is never followed when it is a link; the file must be a
// regular file with a single link, owned by the caller (or root), and at most kMaxConfigSize
// bytes; it is read once, and those bytes are what gets checked and what the helper copies for
// openvpn (the caller's file is not opened again).
//
// Checking, line by line (lines end at "\n", an "\r" before it is dropped):
//  - no control characters, no Unicode line or paragraph separators, no line longer than
//    kMaxLineLength (openvpn reads 256-byte chunks: a longer line would be split into two
//    directives that this check never saw);
//  - blank lines and lines that begin with "#" (after leading blanks) are skipped;
//  - an inline block is a line that is exactly "<tag>", ended by a line that is exactly "</tag>";
//    only the template's blocks (ca, tls-auth) are allowed, a line inside a block may not begin
//    with "<", and a block left open refuses the file;
//  - every other line must begin with an allowed directive followed by a blank or the end of the
//    line (case-sensitive). Directives that run programs, load code or read or write files are not
//    on the list; "auth-user-pass" is allowed only without a file argument.
class ConfigValidator {
public:
    enum class ConfigError { fileNotFound, ownerIsNotRoot, cantRead, notRegularFile, foreignOwner, tooLarge };

    class Error : public std::runtime_error {
    public:
        explicit Error(ConfigError code) : std::runtime_error(message(code)), code_(code) {}
        ConfigError code() const { return code_; }

    private:
        ConfigError code_;
    };

    static constexpr std::size_t kMaxConfigSize = 64 * 1024;
    static constexpr std::size_t kMaxLineLength = 250;

    // Reads the file (see above); throws Error.
    ConfigValidator(const std::string& configPath, uid_t allowedOwner);
    // Checks bytes that were read elsewhere (fuzzing, tests); throws Error(cantRead) for text that
    // is not UTF-8.
    static ConfigValidator fromContents(std::string contents);

    bool isValid() const { return !firstProblem().has_value(); }
    // The reason the file is refused, naming the line; none when it passes.
    std::optional<std::string> firstProblem() const;
    const std::string& contents() const { return contents_; }

    static std::string message(ConfigError code);
    static const std::vector<std::string>& allowedParams();
    static const std::vector<std::string>& allowedInlineBlocks();

private:
    explicit ConfigValidator(std::string contents);
    std::string contents_;
};

}  // namespace OvpnBridgeKit
