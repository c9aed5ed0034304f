#pragma once

namespace orbis {

// The software updater, as the auto-update manager drives it. Members may be called from any
// thread (the organization's settings change on the thread that stored them).
class Updater {
public:
    virtual ~Updater() = default;

    // Whether the updater looks for new versions by itself.
    virtual bool automaticChecksEnabled() const = 0;
    virtual void setAutomaticChecksEnabled(bool enabled) = 0;
    // Whether an update is being fetched or installed.
    virtual bool isUpdating() const = 0;
    // Looks for an update and installs it when there is one; the outcome is the updater's business.
    virtual void installAvailableUpdates() = 0;
};

}  // namespace orbis
