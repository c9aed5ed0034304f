#pragma once

#include <atomic>
#include <memory>

#include "Core/Updater.h"
#include "Core/UpdaterDelegate.h"

namespace orbis {

// The updater of a program that the distribution's packages install and update: it keeps the
// organization's choice for automatic checks (and the delegate) so that they are known and
// logged, is never updating, and asked to install says once more that updates come with the
// system's packages and installs nothing. Safe to call from any thread.
class SystemPackagesUpdater final : public Updater {
public:
    bool automaticChecksEnabled() const override { return automaticChecksEnabled_; }
    void setAutomaticChecksEnabled(bool enabled) override { automaticChecksEnabled_ = enabled; }
    bool isUpdating() const override { return false; }
    void installAvailableUpdates() override;

    // Held weakly: the core factory owns the process's one delegate.
    void setDelegate(std::weak_ptr<UpdaterDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<UpdaterDelegate> delegate() const { return delegate_.lock(); }

private:
    std::atomic<bool> automaticChecksEnabled_{false};
    std::weak_ptr<UpdaterDelegate> delegate_;
};

}  // namespace orbis
