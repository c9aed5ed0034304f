#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "netns/NetworkNamespace.h"

namespace orbis::testsupport {

// A user database of a namespace's own, for the helper's operator group: the host's /etc/passwd
// and /etc/group, plus a user "orbis-uN" for each uid the host does not know, plus the group
// `group` (a gid the host does not use) listing the users of `members`. Written as
// /etc/netns/NAME/passwd and group, so that commands started in the namespace afterwards see it
// as /etc/passwd and /etc/group; written again in place, a running command sees the change at
// once. The host's files are never touched.
class UserDatabase {
public:
    UserDatabase(const NetworkNamespace& ns, std::string group) : ns_(ns), group_(std::move(group)) {}

    // Writes the files with `members` in the group; `others` get a user entry but stay outside.
    void write(const std::vector<uid_t>& members, const std::vector<uid_t>& others = {}) const;
    const std::string& group() const { return group_; }
    // The file the helper takes as its settings (--config): names the group and, when given, the
    // file of the helper's IKEv2 roots; root's, 0644.
    void writeHelperSettings(const std::string& path, const std::string& ikev2TrustRootsFile = {}) const;

private:
    const NetworkNamespace& ns_;
    std::string group_;
};

}  // namespace orbis::testsupport
