#include "OvpnBridgeKit/ConfigValidator.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "OvpnBridgeKit/ChildProcess.h"

namespace OvpnBridgeKit {
namespace {

bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
        i += n;
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string lineRef(std::size_t n) { return " (line " + std::to_string(n) + ")"; }

// The refused directive's name for the log, when the first word looks like one; the file may be
// one the caller should not have named, so no other text of it is ever repeated.
std::string directiveName(const std::string& s) {
    auto end = std::find_if(s.begin(), s.end(), isBlank);
    std::string t(s.begin(), end);
    const bool looksLikeName = t.size() <= 32 && std::all_of(t.begin(), t.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ';' || c == '"' || c == '.';
    });
    return looksLikeName ? ": " + t : "";
}

// Writes to a pipe whose reader may be gone without raising SIGPIPE in the process: the signal is
// blocked in this thread for the write, and one it caused is taken before the mask is restored.
void writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool broken = false;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = errno == EPIPE;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (broken && !alreadyPending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Directives that take no argument here because their argument would name a file.
bool mustBeBare(const std::string& name) { return name == "auth-user-pass"; }

}  // namespace

const std::vector<std::string>& ConfigValidator::allowedParams() {
    // The template's options and the harmless client options. Left out on purpose: everything that
    // runs a program (up, down, route-up, …, script-security), loads code (plugin, engine), reads
    // or writes a file named in the file (ca, cert, key, capath, dh, extra-certs, pkcs12,
    // crl-verify, secret, tls-auth with a path, dev-node, config, log, status, writepid, tmp-dir,
    // cd, chroot), changes the security context (setcon), opens another control channel
    // (management), leaves root-owned state behind (mktun, rmtun: persistent devices), or drops
    // openvpn's privileges (user, group: the down script could no longer restore the DNS).
    static const std::vector<std::string> names = {
        "client", "dev", "proto", "remote", "resolv-retry", "remote-random", "nobind", "tun-mtu", "tun-mtu-extra",
        "ping", "ping-restart", "ping-timer-rem", "reneg-sec", "remote-cert-tls", "auth-user-pass", "comp-lzo",
        "verb", "pull", "fast-io", "cipher", "key-direction", "local", "float", "mssfix",
        "server-poll-timeout", "explicit-exit-notify", "persist-tun", "persist-key", "auth", "scramble obfuscate",
        "connect-retry", "connect-timeout", "connect-retry-max", "port", "lport", "rport", "bind", "dev-type",
        "topology", "ifconfig", "inactive", "ifconfig-noexec", "ifconfig-nowarn", "route", "max-routes",
        "route-gateway", "route-metric", "route-delay", "route-noexec", "route-nopull", "allow-pull-fqdn",
        "client-nat", "redirect-gateway", "redirect-private", "fragment", "sndbuf", "rcvbuf", "keepalive",
        "persist-local-ip", "persist-remote-ip", "nice", "remap-usr1", "status-version",
        "auth-retry", "static-challenge", "prng", "replay-window", "mute-replay-warnings",
        "use-prediction-resistance", "tls-server", "tls-client", "verify-hash", "tls-version-min",
        "tls-version-max", "tls-cipher", "tls-timeout", "reneg-bytes", "reneg-pkts", "tran-window",
        "single-session", "tls-exit", "auth-nocache", "x509-username-field", "verify-x509-name", "x509-track",
        "remote-cert-ku", "remote-cert-eku", "show-ciphers", "show-digests", "show-tls", "show-net-up", "server-ipv6", "ifconfig-ipv6-pool", "ifconfig-ipv6-push", "iroute-ipv6", "tun-ipv6",
        "socket-flags", "ping-exit", "mlock", "passtos",
    };
    return names;
}

const std::vector<std::string>& ConfigValidator::allowedInlineBlocks() {
    static const std::vector<std::string> tags = {"ca", "tls-auth"};
    return tags;
}

std::string ConfigValidator::message(ConfigError code) {
    switch (code) {
        case ConfigError::fileNotFound: return "Config file doesn't exist.";
        case ConfigError::ownerIsNotRoot: return "Config file owner is not root.";
        case ConfigError::cantRead: return "Config file can't be read.";
        case ConfigError::notRegularFile: return "Config file is a link or not a regular file.";
        case ConfigError::foreignOwner: return "Config file belongs to another user.";
        case ConfigError::tooLarge: return "Config file is too large.";
    }
    return "Config file can't be read.";
}

ConfigValidator::ConfigValidator(std::string contents) : contents_(std::move(contents)) {}

ConfigValidator ConfigValidator::fromContents(std::string contents) {
    if (!validUtf8(contents)) throw Error(ConfigError::cantRead);
    return ConfigValidator(std::move(contents));
}

namespace {

// Waits until `fd` is readable or `deadline` has passed; false on the deadline.
bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

ConfigValidator::ConfigValidator(const std::string& configPath, const FileAccess& caller, int readerFd,
                                 std::chrono::milliseconds readerDeadline) {
    using namespace ConfigReaderProtocol;
    ConfigError error = ConfigError::cantRead;
    // A path with a NUL in it would reach the reader cut short.
    if (configPath.find('\0') == std::string::npos && configPath.size() <= kMaxPathLength) {
        std::vector<std::string> argv{kProgramName, std::to_string(caller.uid), std::to_string(caller.gid)};
        for (gid_t group : caller.groups) argv.push_back(std::to_string(group));
        const ChildProcess reader = ChildProcess::spawn(readerFd, argv, {});
        // The path with its NUL fits in the empty pipe, so this write never waits; a reader that has
        // already ended (it refused its arguments) makes it fail, which its exit status explains.
        writeWithoutSigpipe(reader.stdinFd(), configPath.c_str(), configPath.size() + 1);
        const auto deadline = std::chrono::steady_clock::now() + readerDeadline;
        std::string data;
        char buf[8192];
        bool overflow = false;
        bool late = false;
        for (;;) {
            if (!readableBefore(reader.stdoutFd(), deadline)) {
                late = true;
                break;
            }
            const ssize_t n = ::read(reader.stdoutFd(), buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (data.size() + static_cast<std::size_t>(n) > kMaxConfigSize) {
                overflow = true;  // keep draining so the reader can end
                continue;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        // A reader that went silent, or that closed its output but does not end (the caller can
        // stop it), is killed: its answer no longer counts.
        if (late || !readableBefore(reader.pidfd(), deadline)) {
            reader.signal(SIGKILL);
            late = true;
        }
        const siginfo_t ended = reader.wait();
        const int result = late ? readFailed : ended.si_code == CLD_EXITED ? ended.si_status : readFailed;
        switch (result) {
            case readOk:
                if (overflow) {
                    error = ConfigError::tooLarge;
                    break;
                }
                if (!validUtf8(data)) throw Error(ConfigError::cantRead);
                contents_ = std::move(data);
                return;
            case readNotFound: error = ConfigError::fileNotFound; break;
            case readNotRegular: error = ConfigError::notRegularFile; break;
            case readForeign: error = ConfigError::foreignOwner; break;
            case readTooLarge: error = ConfigError::tooLarge; break;
            default: error = ConfigError::cantRead; break;
        }
    }
    // A caller other than root learns only that it cannot use the file; too large is told only
    // about its own file.
    if (caller.uid != 0 && error != ConfigError::tooLarge) error = ConfigError::cantRead;
    throw Error(error);
}

std::optional<std::string> ConfigValidator::firstProblem() const {
    const auto& names = allowedParams();
    const auto& tags = allowedInlineBlocks();
    std::optional<std::string> openTag;
    std::size_t openLine = 0;
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    while (pos <= contents_.size()) {
        std::size_t end = contents_.find('\n', pos);
        if (end == std::string::npos) end = contents_.size();
        std::string line = contents_.substr(pos, end - pos);
        const bool last = end == contents_.size();
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLineLength) return "Line too long" + lineRef(lineNo);
        for (unsigned char c : line) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) return "Control character" + lineRef(lineNo);
        }
        if (line.find("\xc2\x85") != std::string::npos || line.find("\xe2\x80\xa8") != std::string::npos ||
            line.find("\xe2\x80\xa9") != std::string::npos) {
            return "Line separator character" + lineRef(lineNo);
        }
        const std::string t = trim(line);
        if (openTag) {
            if (t == "</" + *openTag + ">") {
                openTag.reset();
            } else if (!t.empty() && t[0] == '<') {
                return "Unexpected tag inside <" + *openTag + ">" + lineRef(lineNo);
            }
        } else if (t.empty() || t[0] == '#') {
            // blank or comment
        } else if (t[0] == '<') {
            const bool wellFormed = t.size() > 2 && t.back() == '>' &&
                                    std::all_of(t.begin() + 1, t.end() - 1, [](char c) {
                                        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                                    });
            if (!wellFormed) return "Malformed inline tag" + lineRef(lineNo);
            std::string tag = t.substr(1, t.size() - 2);
            if (std::find(tags.begin(), tags.end(), tag) == tags.end()) {
                return "Inline block <" + tag + "> is not allowed" + lineRef(lineNo);
            }
            openTag = tag;
            openLine = lineNo;
        } else {
            const std::string* match = nullptr;
            for (const auto& n : names) {
                if (t.compare(0, n.size(), n) == 0 && (t.size() == n.size() || isBlank(t[n.size()]))) {
                    if (!match || n.size() > match->size()) match = &n;
                }
            }
            if (!match) return "Directive not allowed" + directiveName(t) + lineRef(lineNo);
            if (mustBeBare(*match) && !trim(t.substr(match->size())).empty()) {
                return "Directive " + *match + " must not name a file" + lineRef(lineNo);
            }
        }
        if (last) break;
    }
    if (openTag) return "Inline block <" + *openTag + "> is not closed" + lineRef(openLine);
    return std::nullopt;
}

}  // namespace OvpnBridgeKit
