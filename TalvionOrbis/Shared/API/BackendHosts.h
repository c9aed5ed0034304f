#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Core/Environment.h"

namespace orbis {

// The addresses of one environment's three backend hosts: "https://host[:port][/prefix]", without
// the API version. Base URLs are these followed by "/v1". `controlPanel` is the organization
// control panel's web address (pages such as "/forgot-password" hang below it); empty: none known.
struct EnvironmentHosts {
    std::string auth;
    std::string api;
    std::string analytics;
    std::string controlPanel{};

    bool operator==(const EnvironmentHosts&) const = default;
};

// Where the backend lives: the hosts of production and of testing, an optional extra
// certificate authority to trust (a private CA of a staging or test backend; verification itself
// is never turned off), and optionally another pinned push-broker certificate than the one the
// application carries (a DER file whose public key the broker must present).
//
// The build sets the defaults (CMake cache variables
// ORBIS_{PROD,TEST}_{AUTH,API,ANALYTICS,CONTROL_PANEL}_HOST and ORBIS_SUPPORT_HOST). The support
// desk is one address for both environments.
// At run time, in rising order of precedence:
//   1. the settings file: $ORBIS_BACKEND_CONFIG when set, else
//      $XDG_CONFIG_HOME/com.talvion.macos.orbis/backend.json, a JSON object
//        {"prod": {"auth": "...", "api": "...", "analytics": "...", "controlPanel": "..."},
//         "test": {...}, "support": "https://...", "caCertificatesFile": "/path/ca.pem",
//         "mqttCertificateFile": "/path/mqtt.der", "openvpnCaFile": "/path/ca.pem",
//         "openvpnTlsAuthKeyFile": "/path/ta.key", "ikev2RootCaFile": "/path/root.pem"}
//      where every member is optional;
//   2. environment variables ORBIS_{PROD,TEST}_{AUTH,API,ANALYTICS,CONTROL_PANEL}_HOST,
//      ORBIS_SUPPORT_HOST, ORBIS_BACKEND_CA_FILE, ORBIS_MQTT_CERTIFICATE_FILE,
//      ORBIS_OPENVPN_CA_FILE, ORBIS_OPENVPN_TLS_AUTH_KEY_FILE and ORBIS_IKEV2_CA_FILE.
// The last three replace the deployment's VPN trust that the build compiles in (the OpenVPN
// configuration template's CA and tls-auth key, the IKEv2 gateways' root), for a private test or
// demo gateway.
// A value that is not an https address (no user info, query or fragment), an unknown key or a file
// that is not such an object is refused with an error line, and the value below it stays; a missing
// settings file is not an error.
class BackendHosts {
  public:
    static constexpr const char* kVersionPath = "/v1";

    BackendHosts(EnvironmentHosts prod, EnvironmentHosts test,
                 std::optional<std::string> caCertificatesFile = {});

    // The compiled-in defaults.
    static BackendHosts builtIn();
    // builtIn() with the settings file and the process environment applied; what the application uses.
    static BackendHosts load();
    // The same from explicit inputs (tests).
    static BackendHosts load(const std::optional<std::filesystem::path>& settingsFile,
                             const std::map<std::string, std::string>& environment);

    const EnvironmentHosts& hosts(Environment environment) const;
    std::string authBaseUrl(Environment environment) const { return hosts(environment).auth + kVersionPath; }
    std::string apiBaseUrl(Environment environment) const { return hosts(environment).api + kVersionPath; }
    std::string analyticsBaseUrl(Environment environment) const {
        return hosts(environment).analytics + kVersionPath;
    }
    // The support desk's address ("https://host[:port][/prefix]", no trailing "/"); its pages, such as
    // "/hc/en-us/requests/new", hang below it.
    const std::string& support() const { return support_; }
    const std::optional<std::string>& caCertificatesFile() const { return caCertificatesFile_; }
    // The push broker's pinned certificate in place of the application's own; none: the built-in one.
    const std::optional<std::string>& mqttCertificateFile() const { return mqttCertificateFile_; }
    // The OpenVPN template's CA (PEM) and tls-auth key, and the IKEv2 gateways' root (PEM or DER), in
    // place of the built-in ones; none: the built-in ones.
    const std::optional<std::string>& openVPNCaFile() const { return openVPNCaFile_; }
    const std::optional<std::string>& openVPNTlsAuthKeyFile() const { return openVPNTlsAuthKeyFile_; }
    const std::optional<std::string>& ikev2RootCaFile() const { return ikev2RootCaFile_; }

    // Problems met while loading, one text each (also logged).
    const std::vector<std::string>& problems() const { return problems_; }

    // The address without trailing "/" when it is acceptable, none otherwise.
    static std::optional<std::string> validatedHost(const std::string& text);

  private:
    // A setting that names a file: settings file member, environment variable, field.
    struct FileSetting {
        const char* key;
        const char* variable;
        std::optional<std::string> BackendHosts::*field;
    };
    using FileSettingTable = std::array<FileSetting, 5>;
    static const FileSettingTable& fileSettings();

    EnvironmentHosts prod_;
    EnvironmentHosts test_;
    std::string support_;
    std::optional<std::string> caCertificatesFile_;
    std::optional<std::string> mqttCertificateFile_;
    std::optional<std::string> openVPNCaFile_;
    std::optional<std::string> openVPNTlsAuthKeyFile_;
    std::optional<std::string> ikev2RootCaFile_;
    std::vector<std::string> problems_;
};

}  // namespace orbis
