#include "OvpnBridgeKit/HelperConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "OrbisInstallLayout.h"

namespace OvpnBridgeKit {
namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool onlyWhiteSpace(const std::string& s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
    }
    return true;
}

// The text of `path`, read without following a link, when it is a regular file of root's that
// group and others cannot write and at most kMaxFileSize bytes; none when it does not exist.
std::optional<std::string> readRootOwned(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    struct stat st {};
    std::string text;
    const bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
        static_cast<std::size_t>(st.st_size) <= HelperConfiguration::kMaxFileSize) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0 && text.size() <= HelperConfiguration::kMaxFileSize) {
            text.append(buffer, n);
        }
        ::close(fd);
        if (n < 0) throw std::runtime_error(path + ": cannot be read");
        if (text.size() > HelperConfiguration::kMaxFileSize) throw std::runtime_error(path + ": too large");
        return text;
    }
    ::close(fd);
    throw std::runtime_error(path + ": must be a regular file of root's that only root may write, at most 64 KiB");
}

}  // namespace

HelperConfiguration HelperConfiguration::defaults() {
    HelperConfiguration c;
    c.operatorGroup = orbis::install::kOperatorGroup;
    return c;
}

bool HelperConfiguration::isGroupName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    if (!(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z'))) return false;
    for (char c : name) {
        if (!(c == '_' || c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

HelperConfiguration HelperConfiguration::parse(const std::string& text) {
    HelperConfiguration c = defaults();
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') continue;
        const auto eq = content.find('=');
        if (eq == std::string::npos) throw std::runtime_error("line " + std::to_string(number) + " is not key = value");
        const std::string key = trimmed(content.substr(0, eq));
        const std::string value = trimmed(content.substr(eq + 1));
        if (key == "operator-group") {
            if (!isGroupName(value)) throw std::runtime_error("line " + std::to_string(number) + ": bad group name");
            c.operatorGroup = value;
        } else if (key == "ikev2-trust-roots") {
            const bool plain = std::none_of(value.begin(), value.end(),
                                            [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; });
            if (value.empty() || value[0] != '/' || !plain) {
                throw std::runtime_error("line " + std::to_string(number) + ": the IKEv2 roots file must be an absolute path");
            }
            c.ikev2TrustRootsFile = value;
        } else {
            throw std::runtime_error("line " + std::to_string(number) + ": unknown key");
        }
    }
    return c;
}

std::vector<std::string> HelperConfiguration::splitCertificates(const std::string& text) {
    static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    std::vector<std::string> certificates;
    std::size_t at = 0;
    while (true) {
        const auto begin = text.find("-----BEGIN ", at);
        if (!onlyWhiteSpace(text, at, begin == std::string::npos ? text.size() : begin)) {
            throw std::runtime_error("holds something besides PEM certificates");
        }
        if (begin == std::string::npos) break;
        if (text.compare(begin, kBegin.size(), kBegin) != 0) throw std::runtime_error("holds a PEM block that is no certificate");
        const auto end = text.find(kEnd, begin + kBegin.size());
        if (end == std::string::npos) throw std::runtime_error("holds a certificate without its end line");
        at = end + kEnd.size();
        certificates.push_back(text.substr(begin, at - begin) + "\n");
    }
    if (certificates.empty()) throw std::runtime_error("holds no certificate");
    return certificates;
}

HelperConfiguration HelperConfiguration::load(const std::string& path) {
    const auto text = readRootOwned(path);
    if (!text) return defaults();
    HelperConfiguration c;
    try {
        c = parse(*text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    if (!c.ikev2TrustRootsFile.empty()) {
        const auto roots = readRootOwned(c.ikev2TrustRootsFile);
        if (!roots) throw std::runtime_error(path + ": the IKEv2 roots file it names, " + c.ikev2TrustRootsFile + ", does not exist");
        try {
            c.ikev2TrustRoots = splitCertificates(*roots);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(c.ikev2TrustRootsFile + ": " + e.what());
        }
    }
    return c;
}

std::string HelperConfiguration::text() const {
    return "# The privileged helper's settings (written by its installation; root's, 0644).\n"
           "# Members of this group, besides root, may drive the helper.\n"
           "operator-group = " +
           operatorGroup + "\n" +
           (ikev2TrustRootsFile.empty() ? std::string()
                                        : "# The IKEv2 gateways' roots (PEM) a relay load may name.\n"
                                          "ikev2-trust-roots = " +
                                              ikev2TrustRootsFile + "\n");
}

}  // namespace OvpnBridgeKit
