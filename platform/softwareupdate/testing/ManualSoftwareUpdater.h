#pragma once

#include <utility>

#include "softwareupdate/SoftwareUpdater.h"

namespace platform::softwareupdate::testing {

// A software updater the test drives: it keeps what it is told, counts the installs it is asked
// for and announces the updates the test names.
class ManualSoftwareUpdater final : public SoftwareUpdater {
  public:
    bool automaticChecksEnabled() const override { return checks; }
    void setAutomaticChecksEnabled(bool enabled) override { checks = enabled; }
    bool isUpdating() const override { return updating; }
    void installAvailableUpdates() override { ++installs; }
    void setUpdateAvailableHandler(UpdateAvailableHandler h) override { handler = std::move(h); }

    // Calls the handler as a check that found `update` would.
    void announce(const AvailableUpdate& update) const {
        if (handler) handler(update);
    }

    bool checks = false;
    bool updating = false;
    int installs = 0;
    UpdateAvailableHandler handler;
};

}  // namespace platform::softwareupdate::testing
