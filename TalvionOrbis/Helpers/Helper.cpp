/*
 * Turns the content of a machine id file into a keyed hash that serves as the device identifier.
 */
#include "Helpers/Helper.h"

#include "Shared/StringUtilities.h"
#include "paths/StandardPaths.h"

namespace orbis {

std::optional<std::string> Helper::macSerialNumber(const std::filesystem::path& machineIdFile) {
    auto content = platform::paths::readFile(machineIdFile);
    if (!content) return std::nullopt;
    std::string id = *content;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
    // Content of only line ends and spaces counts as no id, so an empty string is never hashed.
    if (id.empty()) return std::nullopt;
    return hmacSHA256(id, kBundleIdentifier);
}

}  // namespace orbis
