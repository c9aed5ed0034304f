#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace OvpnBridgeKit {

// Who may drive the helper, decided on a caller's frozen peer credentials before anything is read
// from it. The code signature (CodeSignValidator) only says which file a process was started
// from; the boundary is the uid, and the process checks below keep an operator's own signed
// program from being run with somebody's code loaded into it.
namespace CallerAdmission {

// Root, or a member of the group `operatorGroup` in the user database as it is now: the uid's
// user has the group as its primary group or is listed in it (looked up afresh at every call, so
// a member added a moment ago counts without a new login). False when the group or the user
// does not exist.
bool isOperator(uid_t uid, const std::string& operatorGroup);

// Why the process must not drive the helper, or none: it is being traced (ptrace); it has
// LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH or QT_PLUGIN_PATH in its environment; or it maps a file
// for execution that is not root-owned, is writable by group or others, or is no longer the file
// at the mapped path. Everything is read from /proc/PID of the process `pidfd` pins (-1: opened
// here); a process that cannot be read is refused too.
std::optional<std::string> processProblem(pid_t pid, int pidfd);

}  // namespace CallerAdmission
}  // namespace OvpnBridgeKit
