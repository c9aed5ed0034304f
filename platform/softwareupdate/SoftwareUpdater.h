#pragma once

#include <functional>
#include <string>

namespace platform::softwareupdate {

// A newer version of the application's package that the system's packages offer.
struct AvailableUpdate {
    std::string package;  // the package's name ("talvion-orbis")
    std::string version;  // the version it would update to
    bool operator==(const AvailableUpdate&) const = default;
};

// The program's updates as the system's software updates deliver them. Members may be called from
// any thread; the work itself, and the handler, run on the main thread.
class SoftwareUpdater {
  public:
    using UpdateAvailableHandler = std::function<void(const AvailableUpdate&)>;

    virtual ~SoftwareUpdater() = default;

    // Whether the updater looks for a new version by itself: once when switched on, then at a
    // fixed interval while it stays on.
    virtual bool automaticChecksEnabled() const = 0;
    virtual void setAutomaticChecksEnabled(bool enabled) = 0;
    // Whether an update is being looked for or installed after installAvailableUpdates().
    virtual bool isUpdating() const = 0;
    // Looks for a new version of the application's package and installs it when there is one. A
    // call while an update is under way does nothing.
    virtual void installAvailableUpdates() = 0;
    // Called on the main thread when an automatic check finds a new version, once per version.
    virtual void setUpdateAvailableHandler(UpdateAvailableHandler handler) = 0;
};

}  // namespace platform::softwareupdate
