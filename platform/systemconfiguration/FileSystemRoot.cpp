/*
 * Maps absolute system paths below a root prefix and does small synchronous file operations there
 * with POSIX calls. Each operation passes its path through resolve() first, so a relative path or
 * one with ".." throws std::invalid_argument before any system call, while failures of the
 * operating system come back as none or false. The root is fixed at construction and no descriptor
 * stays open between calls.
 */
#include "systemconfiguration/FileSystemRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform::systemconfiguration {

FileSystemRoot::FileSystemRoot(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path FileSystemRoot::resolve(const std::filesystem::path& systemPath) const {
    if (!systemPath.is_absolute())
        throw std::invalid_argument("not an absolute path: " + systemPath.string());
    // The test is made per component and on the text alone: "/etc/../x" is refused, a file called
    // "a..b" is accepted, and symbolic links are not looked at.
    for (const auto& part : systemPath) {
        if (part == "..") throw std::invalid_argument("path leaves its root: " + systemPath.string());
    }
    if (root_ == "/") return systemPath;
    // Joining with an absolute right-hand side would discard root_, so the leading slash is
    // dropped first: root "/tmp/t" and "/etc/resolv.conf" give "/tmp/t/etc/resolv.conf".
    return root_ / systemPath.relative_path();
}

std::optional<std::string> FileSystemRoot::readFile(const std::filesystem::path& systemPath,
                                                    size_t limit) const {
    int fd = ::open(resolve(systemPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
        // A file of exactly `limit` bytes is still returned; one byte more gives none rather than
        // a cut text.
        if (data.size() > limit) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return data;
}

bool FileSystemRoot::exists(const std::filesystem::path& systemPath) const {
    struct stat st {};
    return ::stat(resolve(systemPath).c_str(), &st) == 0;
}

bool FileSystemRoot::isExecutableFile(const std::filesystem::path& systemPath) const {
    struct stat st {};
    const auto real = resolve(systemPath);
    return ::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(real.c_str(), X_OK) == 0;
}

std::optional<std::string> FileSystemRoot::readLink(const std::filesystem::path& systemPath) const {
    char buffer[4096];
    ssize_t n = ::readlink(resolve(systemPath).c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return std::nullopt;
    // readlink() adds no terminating null, so the length has to come from its result.
    return std::string(buffer, static_cast<size_t>(n));
}

bool FileSystemRoot::writeInPlace(const std::filesystem::path& systemPath, const std::string& bytes,
                                  std::string& error, unsigned mode, bool flush) const {
    const auto real = resolve(systemPath);
    int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot open " + real.string() + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from `done` until all are out.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + real.string() + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // fsync() gives EINVAL for files that do not support syncing, which counts as success here.
    if (flush && ::fsync(fd) != 0 && errno != EINVAL) {
        error = "cannot flush " + real.string() + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool FileSystemRoot::removeFile(const std::filesystem::path& systemPath, std::string& error) const {
    const auto real = resolve(systemPath);
    // A file that is already gone counts as removed, so the call can be repeated.
    if (::unlink(real.c_str()) == 0 || errno == ENOENT) return true;
    if (errno == EBUSY) return writeInPlace(systemPath, std::string(), error);
    error = "cannot remove " + real.string() + ": " + std::strerror(errno);
    return false;
}

}  // namespace platform::systemconfiguration
