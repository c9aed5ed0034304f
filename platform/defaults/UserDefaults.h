#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// The member's settings: one JSON object in one file, each write replacing the file atomically
// (mode 0600, folder 0700). A missing file reads as empty. A file that does not parse as a JSON
// object is reported, moved aside as "<name>.corrupt-<unix time>" and read as empty; it never
// stops the process. Safe for use from any thread.
class UserDefaults {
public:
    static constexpr const char* kDomain = "com.talvion.macos.orbis";

    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The application's defaults: $XDG_CONFIG_HOME/com.talvion.macos.orbis/defaults.json. The path
    // is taken on first use.
    static UserDefaults& standard();
    static std::filesystem::path standardPath();

    const std::filesystem::path& path() const { return path_; }

    // Any stored value; none when the key is absent.
    std::optional<nlohmann::json> object(const std::string& key) const;
    // Stores and writes through. False when the file could not be written (the value is kept in
    // memory and the failure reported).
    bool set(const std::string& key, nlohmann::json value);
    bool remove(const std::string& key);
    bool contains(const std::string& key) const;

    // Typed reads with the usual defaults for absent keys or values of another type.
    std::optional<std::string> string(const std::string& key) const;
    bool boolean(const std::string& key) const;         // false when absent
    std::int64_t integer(const std::string& key) const;  // 0 when absent
    double number(const std::string& key) const;        // 0 when absent
    // Binary values are stored as {"$data": "<base64>"}.
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) const;
    bool setData(const std::string& key, const std::vector<std::uint8_t>& bytes);

    // Re-reads the file (another process may have written it).
    void reload();

private:
    void loadLocked();
    bool writeLocked();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    // Always a JSON object; held by pointer so that this header needs only the JSON declarations.
    std::unique_ptr<nlohmann::json> values_;
};

}  // namespace platform
