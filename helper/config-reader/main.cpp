// com.talvion.macos.orbis.ovpnConfigReader: reads an openvpn configuration file for the helper
// with the rights of the user who asked for the tunnel, never root's (see
// OvpnBridgeKit/ConfigReaderProtocol.h for the arguments and exit statuses).
//
// The helper starts it as root; it drops to the caller's uid, gid and supplementary groups before
// it looks at the path, and checks that the drop holds. The last path component is never followed
// when it is a link, and nothing is opened for reading before the file is known to be a regular
// file with a single link, owned by the caller (root may name any file) and not too large.
//
// Kept to the C library and linked statically (in the normal build), so that it loads nothing at
// start. It ends with _exit() so that nothing runs after the file is passed on (with root's rights
// gone, a leak check at exit, in the sanitizer build, could not inspect the process and would fail
// it).
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "OvpnBridgeKit/ConfigReaderProtocol.h"

namespace {

using namespace OvpnBridgeKit::ConfigReaderProtocol;

// A decimal id, whole, below the "no id" value (uid_t)-1.
bool parseId(const char* text, unsigned int& out) {
    if (text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value >= 0xffffffffULL) return false;
    out = static_cast<unsigned int>(value);
    return true;
}

gid_t gGroups[NGROUPS_MAX];
char gPath[kMaxPathLength + 1];

// The path from standard input, up to its NUL.
bool readPath() {
    std::size_t length = 0;
    while (length < sizeof(gPath)) {
        const ssize_t n = ::read(STDIN_FILENO, gPath + length, sizeof(gPath) - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        length += static_cast<std::size_t>(n);
        if (std::memchr(gPath, '\0', length) != nullptr) return true;
    }
    return false;
}

bool dropTo(uid_t uid, gid_t gid, const gid_t* groups, std::size_t groupCount) {
    if (::setgroups(groupCount, groups) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        return false;
    }
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return false;
    if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid) return false;
    // Root must be out of reach for good (the root group only for a caller whose group it is).
    return ::setresuid(0, 0, 0) != 0 && (gid == 0 || ::setresgid(0, 0, 0) != 0);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int readAsCaller(const char* path, uid_t caller) {
    const int where = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (where < 0) return errno == ENOENT || errno == ENOTDIR ? readNotFound : readFailed;
    struct stat st{};
    if (::fstat(where, &st) != 0) return readFailed;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return readNotRegular;
    if (caller != 0 && st.st_uid != caller) return readForeign;
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileSize) return readTooLarge;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened{};
    if (fd < 0 || ::fstat(fd, &opened) != 0) return readFailed;
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return readNotRegular;  // swapped meanwhile
    char buf[8192];
    unsigned long total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return readFailed;
        if (n == 0) return readOk;
        total += static_cast<unsigned long>(n);
        if (total > kMaxFileSize) return readTooLarge;  // grew after the check
        if (!writeAll(STDOUT_FILENO, buf, static_cast<std::size_t>(n))) return readFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < kArgumentsBeforeGroups || argc - kArgumentsBeforeGroups > NGROUPS_MAX) ::_exit(readFailed);
    unsigned int uid = 0, gid = 0;
    if (!parseId(argv[1], uid) || !parseId(argv[2], gid)) ::_exit(readFailed);
    const std::size_t groupCount = static_cast<std::size_t>(argc - kArgumentsBeforeGroups);
    for (std::size_t i = 0; i < groupCount; ++i) {
        unsigned int group = 0;
        if (!parseId(argv[kArgumentsBeforeGroups + i], group)) ::_exit(readFailed);
        gGroups[i] = group;
    }
    // Root asking for a file of its own keeps root's rights (the helper lets root name any file).
    if (uid != 0 && !dropTo(uid, gid, gGroups, groupCount)) ::_exit(readFailed);
    if (!readPath()) ::_exit(readFailed);
    ::_exit(readAsCaller(gPath, uid));
}
