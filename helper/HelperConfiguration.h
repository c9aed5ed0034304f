#pragma once

#include <string>
#include <vector>

// The helper's root-owned configuration: a JSON object in one file, written by the installation
// (and by the demo world and tests for the helpers they start). Each setting has its own key;
// keys this reader does not know belong to other readers and are left alone.
//   "ikev2TrustRoots": [PEM text, …]   the IKEv2 gateways' roots a relay load may name
struct HelperConfiguration {
    // Where the installed helper reads it unless started with --config.
    static constexpr const char* kDefaultPath = "/etc/com.talvion.macos.orbis.helper/helper.json";
    static constexpr std::size_t kMaxSize = 1024 * 1024;

    std::vector<std::string> ikev2TrustRoots;

    // Reads `path` without following a link. The file must be a regular file owned by root and not
    // writable by group or others, in a folder of the same kind, and at most kMaxSize bytes; a
    // missing file is an empty configuration. Throws std::runtime_error saying what is wrong.
    static HelperConfiguration read(const std::string& path);
};
