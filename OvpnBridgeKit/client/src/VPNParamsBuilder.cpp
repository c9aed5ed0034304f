/*
 * Saves the OpenVPN configuration and checks the binaries folder, so a constructed object holds
 * both paths. If the constructor throws, errorObject() maps the exception to a domain, a code and
 * a text.
 */
#include "OvpnBridgeKit/VPNParamsBuilder.h"

#include <sys/stat.h>

namespace OvpnBridgeKit {

VPNParamsBuilder::VPNParamsBuilder(const OpenVPNConnectionConfig& config,
                                   const VPNConfigTemplateValues& values,
                                   const std::optional<std::string>& binariesFolder) {
    // Saved before the folder check, so the file stays on disk even when that check throws.
    configFilePath = VPNConfigFile(config, values).save();
    struct stat st {};
    if (!binariesFolder || binariesFolder->empty() || ::stat(binariesFolder->c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        throw Error(Exception::cannotRetrieveBinariesFolderPath);
    }
    binariesPath = *binariesFolder;
}

ErrorObject VPNParamsBuilder::errorObject(const std::exception& failure) {
    if (auto* e = dynamic_cast<const Error*>(&failure)) {
        return {"OvpnBridgeKit.VPNParamsBuilder.Exception", static_cast<std::int64_t>(e->code()), e->what()};
    }
    if (auto* e = dynamic_cast<const VPNConfigFile::Error*>(&failure)) {
        return {"OvpnBridgeKit.VPNConfigFile.Exception", static_cast<std::int64_t>(e->code()), e->what()};
    }
    // Other exceptions have no code() to pass on, hence 0.
    return {"OvpnBridgeKit.FileError", 0, failure.what()};
}

}  // namespace OvpnBridgeKit
