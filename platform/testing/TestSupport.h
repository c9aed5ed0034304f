#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform::testing {

// A throwaway HOME with XDG_CACHE_HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR inside
// it; the previous values come back and the folder is removed when the object goes.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return root_; }

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// A private folder (mode 0700) named "orbis-<tag>.XXXXXX" in the temporary folder, removed with
// everything in it when the object goes. Throws std::runtime_error when it cannot be made.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& tag = "tmp");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Turns the Qt event loop (the main queue) until `done` holds or `timeout` passes; returns `done()`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Turns the event loop for a short while so that queued main-queue work runs.
void drainMainQueue();

// The source and build folders of the project, from the environment CTest sets.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

}  // namespace platform::testing
