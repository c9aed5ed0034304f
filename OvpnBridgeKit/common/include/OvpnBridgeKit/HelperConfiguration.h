#pragma once

#include <optional>
#include <string>

namespace OvpnBridgeKit {

// The helper's own settings, from a root-owned file the installation writes (its path is
// compiled in: orbis::install::kHelperConfigFile). One "key = value" per line; "#" starts a
// comment line. Keys:
//   operator-group   the group whose members may drive the helper (besides root)
// A missing file means the build's defaults. A file that is a link, not regular, not root's,
// writable by group or others, too large, or that holds an unknown key or a bad value is refused
// as a whole: the helper then does not serve.
struct HelperConfiguration {
    std::string operatorGroup;

    // The build's defaults (the group configured with ORBIS_OPERATOR_GROUP).
    static HelperConfiguration defaults();
    // Reads `path` without following a link; throws std::runtime_error saying what is wrong.
    static HelperConfiguration load(const std::string& path);
    // Parses the file's text; throws std::runtime_error.
    static HelperConfiguration parse(const std::string& text);
    // The file's text for these values.
    std::string text() const;

    static constexpr std::size_t kMaxFileSize = 64 * 1024;
    // A group name as the user database tools accept it: [a-z_][a-z0-9_-]*, at most 32 bytes.
    static bool isGroupName(const std::string& name);
};

}  // namespace OvpnBridgeKit
