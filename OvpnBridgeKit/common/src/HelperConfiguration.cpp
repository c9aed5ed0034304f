#include "OvpnBridgeKit/HelperConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
        } else {
            throw std::runtime_error("line " + std::to_string(number) + ": unknown key");
        }
    }
    return c;
}

HelperConfiguration HelperConfiguration::load(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return defaults();
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    struct stat st {};
    std::string text;
    const bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
        static_cast<std::size_t>(st.st_size) <= kMaxFileSize) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0 && text.size() <= kMaxFileSize) text.append(buffer, n);
        ::close(fd);
        if (n < 0) throw std::runtime_error(path + ": cannot be read");
        if (text.size() > kMaxFileSize) throw std::runtime_error(path + ": too large");
        try {
            return parse(text);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(path + ": " + e.what());
        }
    }
    ::close(fd);
    throw std::runtime_error(path + ": must be a regular file of root's that only root may write, at most 64 KiB");
}

std::string HelperConfiguration::text() const {
    return "# The privileged helper's settings (written by its installation; root's, 0644).\n"
           "# Members of this group, besides root, may drive the helper.\n"
           "operator-group = " +
           operatorGroup + "\n";
}

}  // namespace OvpnBridgeKit
