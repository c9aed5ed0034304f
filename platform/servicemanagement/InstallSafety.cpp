/*
 * Checks, ahead of a helper installation, who could change the target folder, and sets up the
 * group whose members may operate the helper. The two functions are independent and report in
 * opposite styles: unsafeInstallFolder() returns nullopt when it finds no objection,
 * ensureOperator() an empty string when all is in place. Any other text is the reason for a
 * refusal or failure.
 */
#include "servicemanagement/InstallSafety.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace platform::servicemanagement {

std::optional<std::string> unsafeInstallFolder(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') return folder + " is not an absolute path";
    // The deepest folder that exists, links resolved: every component of it is checked.
    std::string existing = folder;
    struct stat st {};
    // Drops the last component until a folder is found: with only /opt present, /opt/a/b becomes
    // /opt/a, then /opt. The root ends the loop.
    while (::stat(existing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const auto slash = existing.find_last_of('/');
        existing = slash == 0 ? "/" : existing.substr(0, slash);
        if (existing == "/") break;
    }
    char real[PATH_MAX];
    if (!::realpath(existing.c_str(), real)) return existing + " cannot be checked";
    const std::string path = real;
    std::vector<std::string> components{"/"};
    // Cuts the path at each slash and at its end: /usr/local gives /usr and /usr/local after the
    // root. For "/" alone nothing is added.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            if (pos > 1) components.push_back(path.substr(0, pos));
        }
    }
    // One component that others may write to is enough to refuse, because whoever can write to a
    // folder can rename or replace what is below it. A sticky bit makes no difference.
    for (const auto& component : components) {
        if (::lstat(component.c_str(), &st) != 0) return component + " cannot be checked";
        if (st.st_uid != 0) return component + " belongs to uid " + std::to_string(st.st_uid) + ", not root";
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return component + " is writable by group or others";
    }
    return std::nullopt;
}

namespace {

bool groupExists(const std::string& group, gid_t& gid) {
    std::vector<char> buffer(16384);
    ::group grp{};
    ::group* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles from 16 KiB up to 1 MiB. An entry
    // still too large counts as not found.
    while (::getgrnam_r(group.c_str(), &grp, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found) gid = grp.gr_gid;
    return found != nullptr;
}

}  // namespace

std::string ensureOperator(const std::string& group, std::optional<uid_t> uid,
                           systemconfiguration::CommandRunner& runner) {
    gid_t gid = 0;
    if (!groupExists(group, gid)) {
        const auto added = runner.run({kGroupAdd, "--system", group}, "");
        // The second lookup confirms the new group and also fills in `gid`, which the membership
        // test below compares.
        if (added.exitCode != 0 || !groupExists(group, gid)) {
            return "cannot create the group " + group + ": " + added.output;
        }
    }
    // Without a user, or for root, having the group is enough.
    if (!uid || *uid == 0) return {};
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    while (::getpwuid_r(*uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) return "no user has uid " + std::to_string(*uid);
    const std::string name = pw.pw_name;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    // When the array is too small, getgrouplist puts the needed size in `count`: for 100 groups
    // the first call fails with 64 slots and the second fits.
    while (::getgrouplist(name.c_str(), pw.pw_gid, groups.data(), &count) < 0 &&
           static_cast<std::size_t>(count) > groups.size() && count <= 65536) {
        groups.resize(static_cast<std::size_t>(count));
    }
    // Cuts off unused slots, whose zeros would otherwise read as membership of group 0.
    groups.resize(std::min<std::size_t>(groups.size(), static_cast<std::size_t>(std::max(count, 0))));
    for (gid_t g : groups) {
        if (g == gid) return {};
    }
    // -a adds to the user's supplementary groups; -G alone would replace them.
    const auto joined = runner.run({kUserMod, "-a", "-G", group, name}, "");
    if (joined.exitCode != 0) return "cannot add " + name + " to the group " + group + ": " + joined.output;
    return {};
}

}  // namespace platform::servicemanagement
