#pragma once

#include <optional>
#include <string>
#include <vector>

namespace OvpnBridgeKit {

// The helper's own settings, from a root-owned file the installation writes (its path is
// compiled in: orbis::install::kHelperConfigFile). One "key = value" per line; "#" starts a
// comment line. Keys:
//   operator-group      the group whose members may drive the helper (besides root)
//   ikev2-trust-roots   an absolute path to a PEM file of the IKEv2 gateways' roots a relay load
//                       may name (one or more certificates, nothing but white space between them);
//                       without it no root is configured and every IKEv2 load is refused
// A missing file means the build's defaults. A file that is a link, not regular, not root's,
// writable by group or others, too large, or that holds an unknown key or a bad value is refused
// as a whole, and so is a roots file that fails the same checks: the helper then does not serve.
struct HelperConfiguration {
    std::string operatorGroup;
    // The roots file as the settings name it; empty when they name none.
    std::string ikev2TrustRootsFile;
    // Its certificates, each one PEM block as the file holds it (load() fills them; parse() does
    // not read files). Whether each is a CA certificate is for the relay's TrustRoots to check.
    std::vector<std::string> ikev2TrustRoots;

    // The build's defaults (the group configured with ORBIS_OPERATOR_GROUP; no IKEv2 root).
    static HelperConfiguration defaults();
    // Reads `path`, and the roots file it names, without following links; throws
    // std::runtime_error saying what is wrong.
    static HelperConfiguration load(const std::string& path);
    // Parses the file's text; throws std::runtime_error.
    static HelperConfiguration parse(const std::string& text);
    // The certificates of a roots file's text, each one PEM block; throws std::runtime_error when
    // the text holds none or anything else besides white space.
    static std::vector<std::string> splitCertificates(const std::string& text);
    // The file's text for these values.
    std::string text() const;

    static constexpr std::size_t kMaxFileSize = 64 * 1024;
    // A group name as the user database tools accept it: [a-z_][a-z0-9_-]*, at most 32 bytes.
    static bool isGroupName(const std::string& name);
};

}  // namespace OvpnBridgeKit
