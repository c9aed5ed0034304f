/*
 * Opens the settings file once, then checks, reads and parses it through that one descriptor, so a
 * file swapped in at the path meanwhile is not the one read. Nothing is parsed until the
 * ownership, size and folder checks have passed. Refusals leave as exceptions, so a caller never
 * gets a half-filled list.
 */
#include "HelperConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace {

// Mode 0644 passes; 0664 keeps the group write bit under the mask and is refused.
bool safelyOwned(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

HelperConfiguration HelperConfiguration::read(const std::string& path) {
    auto fail = [&](const std::string& why) { return std::runtime_error("the configuration " + path + " " + why); };
    // O_NONBLOCK keeps a FIFO at this path from blocking the open before the file type is checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        throw fail(std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw fail(std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw fail("is not a regular file");
    if (!safelyOwned(st)) throw fail("is not owned by root or is writable by group or others");
    if (static_cast<std::size_t>(st.st_size) > kMaxSize) throw fail("is too large");
    struct stat folder{};
    const auto parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, so the current folder is checked instead.
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0 || !safelyOwned(folder)) {
        throw fail("is in a folder not owned by root or writable by group or others");
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero here means the file shrank after its size was taken.
        if (n <= 0) throw fail("cannot be read");
        done += static_cast<std::size_t>(n);
    }
    HelperConfiguration config;
    try {
        const auto json = nlohmann::json::parse(bytes);
        if (!json.is_object()) throw fail("is not a JSON object");
        if (auto it = json.find("ikev2TrustRoots"); it != json.end()) {
            if (!it->is_array()) throw fail("has an ikev2TrustRoots that is not a list");
            for (const auto& root : *it) {
                if (!root.is_string()) throw fail("has an IKEv2 trust root that is not text");
                config.ikev2TrustRoots.push_back(root.get<std::string>());
            }
        }
    } catch (const nlohmann::json::exception& e) {
        // The refusals thrown above are not json exceptions, so they pass this handler unchanged;
        // an empty file ends here.
        throw fail(std::string("is not valid JSON: ") + e.what());
    }
    return config;
}
