#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orbis {

class Helper {
public:
    Helper() = delete;

    static constexpr const char* kBundleIdentifier = "com.talvion.macos.orbis";

    // The device identifier the backend sees: HMAC-SHA256 of the machine id keyed by the bundle
    // identifier, as 64 hex digits. The raw machine id never leaves the machine: it identifies the
    // installation to every program, while this value is ours alone. None when the machine id
    // cannot be read or is empty.
    static std::optional<std::string> macSerialNumber(const std::filesystem::path& machineIdFile = "/etc/machine-id");
};

}  // namespace orbis
