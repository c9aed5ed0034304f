#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "systemconfiguration/CommandRunner.h"

namespace platform::servicemanagement {

// Why programs in `folder` could run code that root did not put there, or none: a path component
// of it (links resolved) belongs to another user than root or is writable by group or others
// (the world-writable /tmp counts, sticky or not). Components that do not exist yet are left to
// the installation that makes them. The same rule as cmake/install/CheckInstallFolders.cmake.
std::optional<std::string> unsafeInstallFolder(const std::string& folder);

// The helper's operators: creates `group` as a system group when the user database lacks it
// (groupadd --system), and adds the user of `uid` to it (usermod -a -G) unless it is root or
// already a member. Programs run from absolute paths with argument vectors, no shell. Empty on
// success, else what failed.
std::string ensureOperator(const std::string& group, std::optional<uid_t> uid,
                           systemconfiguration::CommandRunner& runner);

inline constexpr const char* kGroupAdd = "/usr/sbin/groupadd";
inline constexpr const char* kUserMod = "/usr/sbin/usermod";

}  // namespace platform::servicemanagement
