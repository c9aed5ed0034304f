#include "OvpnBridgeKit/CallerAdmission.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

namespace OvpnBridgeKit::CallerAdmission {
namespace {

// The user database's answers come through buffers the caller sizes; grown on ERANGE up to this.
constexpr std::size_t kMaxDatabaseBuffer = 1 << 20;
// /proc files read whole: larger ones are refused rather than checked in part.
constexpr std::size_t kMaxEnvironSize = 8 << 20;
constexpr std::size_t kMaxMapsSize = 16 << 20;
constexpr std::string_view kRefusedVariables[] = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH", "QT_PLUGIN_PATH"};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<std::string> readAll(int dirfd, const char* name, std::size_t limit) {
    Fd file{::openat(dirfd, name, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > limit) return std::nullopt;
    }
}

std::optional<std::string> tracer(const std::string& status) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("TracerPid:", 0) != 0) continue;
        const long pid = std::strtol(line.c_str() + 10, nullptr, 10);
        if (pid != 0) return "it is traced by process " + std::to_string(pid);
        return std::nullopt;
    }
    return "its status has no tracer line";
}

std::optional<std::string> loaderVariable(const std::string& environ) {
    std::size_t start = 0;
    while (start < environ.size()) {
        std::size_t end = environ.find('\0', start);
        if (end == std::string::npos) end = environ.size();
        const std::string_view entry(environ.data() + start, end - start);
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const auto refused : kRefusedVariables) {
            if (name == refused) return "its environment has " + std::string(refused);
        }
        start = end + 1;
    }
    return std::nullopt;
}

// One line of /proc/PID/maps: "start-end perms offset major:minor inode path".
std::optional<std::string> unsafeMapping(int procfd, const std::string& maps) {
    std::istringstream lines(maps);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long long inode = 0;
        if (!(fields >> range >> perms >> offset >> device >> inode)) return "its memory map does not read";
        if (perms.size() < 3 || perms[2] != 'x') continue;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (path.empty() || path.front() != '/') continue;  // anonymous, [vdso] and the like
        // The path as the caller sees it, through its own root and mounts; the file found there
        // must still be the mapped one (a mapping names its file by inode; the device numbers of
        // maps and stat differ on some file systems).
        struct stat st {};
        const std::string viaRoot = "root" + path;
        if (::fstatat(procfd, viaRoot.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_ino != inode) {
            return "it runs code from a file that is gone or replaced: " + path;
        }
        if (st.st_uid != 0) return "it runs code from a file not owned by root: " + path;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "it runs code from a file others may write: " + path;
    }
    return std::nullopt;
}

}  // namespace

bool isOperator(uid_t uid, const std::string& operatorGroup) {
    if (uid == 0) return true;
    if (operatorGroup.empty()) return false;
    std::vector<char> buffer(16384);
    group grp{};
    group* foundGroup = nullptr;
    while (::getgrnam_r(operatorGroup.c_str(), &grp, buffer.data(), buffer.size(), &foundGroup) == ERANGE &&
           buffer.size() < kMaxDatabaseBuffer) {
        buffer.resize(buffer.size() * 2);
    }
    if (!foundGroup) return false;
    const gid_t operatorGid = grp.gr_gid;

    std::vector<char> userBuffer(16384);
    passwd pw{};
    passwd* foundUser = nullptr;
    while (::getpwuid_r(uid, &pw, userBuffer.data(), userBuffer.size(), &foundUser) == ERANGE &&
           userBuffer.size() < kMaxDatabaseBuffer) {
        userBuffer.resize(userBuffer.size() * 2);
    }
    if (!foundUser) return false;
    if (pw.pw_gid == operatorGid) return true;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        if (static_cast<std::size_t>(count) <= groups.size() || static_cast<std::size_t>(count) > 65536) return false;
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), operatorGid) != groups.end();
}

std::optional<std::string> processProblem(pid_t pid, int pidfd) {
    Fd own;
    if (pidfd < 0) {
        own.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        pidfd = own.fd;
        if (pidfd < 0) return "it has ended";
    }
    Fd proc{::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // The pidfd pins the process: alive now means the folder opened above is this process's, not
    // a later holder's of the same id (whose files the folder would never show).
    if (proc.fd < 0 || ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0) return "it has ended";

    const auto status = readAll(proc.fd, "status", 1 << 16);
    if (!status) return "its status cannot be read";
    if (auto problem = tracer(*status)) return problem;
    const auto environ = readAll(proc.fd, "environ", kMaxEnvironSize);
    if (!environ) return "its environment cannot be read";
    if (auto problem = loaderVariable(*environ)) return problem;
    const auto maps = readAll(proc.fd, "maps", kMaxMapsSize);
    if (!maps) return "its memory map cannot be read";
    return unsafeMapping(proc.fd, *maps);
}

}  // namespace OvpnBridgeKit::CallerAdmission
