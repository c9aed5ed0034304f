#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "ipc/UniqueFd.h"

namespace platform::ipc {

// Who is at the other end of an accepted connection, read once from the kernel when the
// connection was accepted (SO_PEERCRED) and never refreshed. `pidfd` refers to exactly that
// process (SO_PEERPIDFD where the kernel offers it, else pidfd_open right after accept), so a
// check that uses it cannot be fooled by a recycled process id.
struct PeerCredentials {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::shared_ptr<const UniqueFd> pidfd;
    std::vector<gid_t> groups;  // supplementary groups (SO_PEERGROUPS)

    // Reads the credentials of the peer of a connected Unix stream socket; throws std::system_error.
    static PeerCredentials fromSocket(int fd);
};

}  // namespace platform::ipc
