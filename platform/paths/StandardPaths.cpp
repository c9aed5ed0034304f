/*
 * Works out the user's base folders from the environment, makes folders with an exact mode, and
 * reads or replaces whole files. The folder functions return paths without creating anything, and
 * writeFileAtomically() needs the parent folder to exist, so ensureDirectory() comes first.
 * Failures come back as false, with a text in `error` unless it is null, or as nullopt from
 * readFile().
 */
#include "paths/StandardPaths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::paths {
namespace {

// An unset or empty variable falls back like a relative one: XDG_CACHE_HOME=cache with
// HOME=/home/u gives /home/u/.cache.
std::filesystem::path xdg(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    return homeDirectory() / fallback;
}

void setError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

}  // namespace

std::filesystem::path homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    if (passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/tmp";
}

std::filesystem::path cachesDirectory() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path applicationSupportDirectory() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path configDirectory() { return xdg("XDG_CONFIG_HOME", ".config"); }

bool ensureDirectory(const std::filesystem::path& dir, mode_t mode, std::string* error) {
    // One level at a time with mkdir, each folder made here then set to `mode` with chmod: the
    // umask never decides the mode of our folders (create_directories would give the missing
    // parents whatever the umask leaves). Folders that exist already, other than `dir`, keep theirs.
    std::filesystem::path target = dir.lexically_normal();
    // A trailing slash leaves an empty last component: "/a/b/" becomes "/a/b", so the walk below
    // starts at b itself.
    if (target.has_parent_path() && !target.has_filename()) target = target.parent_path();
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = target; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        // Only ENOENT means the level can be made. Others, such as ENOTDIR for a file in the
        // middle of the path, end the walk and name the level at fault.
        if (errno != ENOENT) {
            setError(error, "cannot create " + dir.string() + ": " + p.string() + ": " + std::strerror(errno));
            return false;
        }
        missing.push_back(p);
        // The root is its own parent, so without this stop the walk would never end.
        if (p == p.parent_path()) break;
    }
    // The walk collected the deepest level first; mkdir needs each parent before its child, hence
    // the reverse order.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) == 0) {
            // mkdir masks the mode with the umask: 0770 under umask 022 gives 0750, and chmod
            // restores 0770.
            if (::chmod(it->c_str(), mode) != 0) {
                setError(error, "cannot set the mode of " + it->string() + ": " + std::strerror(errno));
                return false;
            }
        } else if (errno != EEXIST) {  // EEXIST: made by someone else meanwhile
            setError(error, "cannot create " + dir.string() + ": " + std::strerror(errno));
            return false;
        }
    }
    // EEXIST above may have come from a file or a dangling link, so the result is checked again.
    // stat follows links, so a link to a folder passes.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        setError(error, "cannot create " + dir.string() + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        setError(error, "cannot create " + dir.string() + ": " + std::strerror(ENOTDIR));
        return false;
    }
    if (::chmod(target.c_str(), mode) != 0) {
        setError(error, "cannot set the mode of " + dir.string() + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::filesystem::path& file, const std::string& bytes, mode_t mode,
                         std::string* error, Durability durability) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkstemp replaces the X's in place, so `tmpl` then holds the real name.
    std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        setError(error, "cannot create a temporary file next to " + file.string() + ": " + std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t written = 0;
    // write may take only part of the bytes, so the loop goes on from `written`; an interrupted
    // call is simply repeated.
    while (ok && written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ok = ok && (durability == Durability::replacedOnly || ::fsync(fd) == 0);
    // Kept now because close and unlink may overwrite errno before the message is built.
    int savedErrno = errno;
    ::close(fd);
    if (ok && ::rename(tmpl.c_str(), file.c_str()) == 0) return true;
    if (ok) savedErrno = errno;
    ::unlink(tmpl.c_str());
    setError(error, "cannot write " + file.string() + ": " + std::strerror(savedErrno));
    return false;
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    // An empty file gives an empty string, not nullopt.
    out << in.rdbuf();
    return out.str();
}

}  // namespace platform::paths
