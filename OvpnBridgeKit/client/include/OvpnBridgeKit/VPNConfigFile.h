#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "OvpnBridgeKit/OpenVPNConnectionConfig.h"

namespace OvpnBridgeKit {

// The deployment's values in the configuration template: the root certificate of the authority
// that issued the VPN servers' certificates (one PEM certificate) and the tls-auth static key
// shared with the servers (OpenVPN static key V1 text; comment lines in it are dropped). They are
// configuration, handed in by whoever builds the file, never compiled into the code.
struct VPNConfigTemplateValues {
    std::string caCertificatePem;
    std::string tlsAuthStaticKey;
};

// The openvpn configuration file "config.ovpn", written from the fixed template.
class VPNConfigFile {
public:
    enum class Exception { failedToCreateVPNConfigFile, failedToRetrieveSupportDirectoryUrl };

    class Error : public std::runtime_error {
    public:
        Error(Exception code, const std::string& what) : std::runtime_error(what), code_(code) {}
        Exception code() const { return code_; }

    private:
        Exception code_;
    };

    // Builds the file's bytes; throws Error(failedToCreateVPNConfigFile) when a value would not
    // stay on its line (a server address or template value with line breaks or control characters).
    VPNConfigFile(const OpenVPNConnectionConfig& config, const VPNConfigTemplateValues& values);

    static std::string createConfigFile(const OpenVPNConnectionConfig& config, const VPNConfigTemplateValues& values);

    // Writes the file to <application support>/<bundle id>/VPNConfigs/config.ovpn (folders 0700,
    // file 0600, replaced atomically) and returns its path. Throws Error or std::runtime_error.
    std::string save() const;

    std::optional<std::string> fileContents;
};

}  // namespace OvpnBridgeKit
