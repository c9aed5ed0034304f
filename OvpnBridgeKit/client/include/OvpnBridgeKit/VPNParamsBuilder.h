#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "OvpnBridgeKit/OpenVPNConnectionConfig.h"
#include "OvpnBridgeKit/OpenVPNManagerStatus.h"
#include "OvpnBridgeKit/VPNConfigFile.h"

namespace OvpnBridgeKit {

// What one connect hands to the helper: the configuration file just written from the template,
// and the application's "Bin" resource folder (openvpn and the DNS tool; the helper runs only its
// own copies, but the folder must exist in the application's resources).
class VPNParamsBuilder {
  public:
    enum class Exception { cannotRetrieveBinariesFolderPath };

    class Error : public std::runtime_error {
      public:
        explicit Error(Exception code)
            : std::runtime_error("cannotRetrieveBinariesFolderPath"), code_(code) {}
        Exception code() const { return code_; }

      private:
        Exception code_;
    };

    // Writes and saves the file, then looks for the binaries folder. Throws VPNConfigFile::Error,
    // std::runtime_error (folder or file not written) or Error; the file written first stays on
    // disk when the folder is missing.
    VPNParamsBuilder(const OpenVPNConnectionConfig& config, const VPNConfigTemplateValues& values,
                     const std::optional<std::string>& binariesFolder);

    std::string binariesPath;
    std::string configFilePath;

    // The platform error object a failure of the constructor is reported with.
    static ErrorObject errorObject(const std::exception& failure);
};

}  // namespace OvpnBridgeKit
