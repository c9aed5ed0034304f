#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {

class SerialQueue;

// The member's settings: one JSON object in one file, each write replacing the file atomically
// (mode 0600, folder 0700). A missing file reads as empty. A file that does not parse as a JSON
// object is reported, moved aside as "<name>.corrupt-<unix time>" and read as empty; it never
// stops the process. Safe for use from any thread.
//
// Reads come from memory. A change is kept in memory at once and the file is written on a serial
// queue of its own, so that no caller waits for the disk: a burst of changes becomes one write of
// the latest values. A write that fails is reported and tried again with the next change (or the
// next flush). flush() writes what is pending on the calling thread and returns when the file holds
// the current values; the destructor flushes. Whoever needs the file on disk (at quit, before a
// power-off, before another instance or process reads it) calls flush().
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
    // Stores in memory and queues the write of the file. False only when the value is refused (text
    // that is not UTF-8); a failed write is reported, the value stays in memory (see flush()).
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

    // Re-reads the file (another process may have written it). Changes not yet written are
    // written first; when they cannot be, the values in memory are kept instead.
    void reload();

    // Writes any change not yet in the file, on the calling thread, waiting for a write already
    // under way. True when the file holds the current values.
    bool flush();

    // Called on the thread that writes the file, just before each write (tests only).
    void setWriteHookForTesting(std::function<void()> hook);

private:
    void loadLocked();
    // Writes the latest values unless the file has them already; serialised by writeMutex_.
    bool writePending();
    void scheduleWriteLocked();

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    // Always a JSON object; held by pointer so that this header needs only the JSON declarations.
    std::unique_ptr<nlohmann::json> values_;
    // Each change counts up `version_`; `written_` is the last version the file holds.
    std::uint64_t version_ = 0;
    std::uint64_t written_ = 0;
    bool writeQueued_ = false;
    std::function<void()> writeHook_;
    // Held for the whole of a file write; taken before mutex_, never after.
    std::mutex writeMutex_;
    // Made at the first change; destroyed first, running what it still holds.
    std::unique_ptr<SerialQueue> writer_;
};

}  // namespace platform
