#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OvpnBridgeKit/ConfigReaderProtocol.h"

namespace OvpnBridgeKit {

// Checks an openvpn configuration file before the helper (running as root) hands it to openvpn.
//
// Reading: the file is opened with the caller's identity (uid, gid and groups) by the helper's
// configuration reader, a small program of its own that the helper starts with posix_spawn and
// that drops root before it looks at the path, so the caller reaches only files it could read
// itself. The last path
// component is never followed when it is a link, and nothing is opened for reading before the file
// is known to be a regular file (a FIFO or a device is refused without being opened). The file
// must have a single link, be owned by the caller (root may name anyone's file; a root-owned file
// is accepted from root only)
// and be at most kMaxConfigSize bytes; it is read once, and those bytes are what gets checked and
// what the helper copies for openvpn (the caller's file is not opened again). A caller other than
// root gets one answer, cantRead, for every file it may not use, so that it learns nothing about
// files it cannot see; root gets the precise reason.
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
// Who a file is opened for: the caller's uid, primary gid and supplementary groups.
struct FileAccess {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;
};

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

    static constexpr std::size_t kMaxConfigSize = ConfigReaderProtocol::kMaxFileSize;
    static constexpr std::size_t kMaxLineLength = 250;

    // How long the reader may take to answer and end. It runs as the caller, who may stop it; the
    // helper serves one request at a time, so a reader past this is killed and the file refused.
    static constexpr std::chrono::milliseconds kReaderDeadline{5000};

    // Reads the file for `caller` (see above) with the reader program held open (and verified) as
    // `readerFd`; throws Error, or std::system_error when the reader could not be started.
    ConfigValidator(const std::string& configPath, const FileAccess& caller, int readerFd,
                    std::chrono::milliseconds readerDeadline = kReaderDeadline);
    // Checks bytes that were read elsewhere (fuzzing, tests); throws Error(cantRead) for text that
    // is not UTF-8.
    static ConfigValidator fromContents(std::string contents);

    bool isValid() const { return !firstProblem().has_value(); }
    // The reason the file is refused, naming the line and at most the directive's name (never
    // other text of the file); none when it passes.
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
