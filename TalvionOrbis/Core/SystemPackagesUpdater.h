#pragma once

#include <memory>

#include "Core/Updater.h"
#include "Core/UpdaterDelegate.h"
#include "softwareupdate/SoftwareUpdater.h"

namespace orbis {

class LocalNotificator;

// The updater of a program that the system's packages install and update: each member goes to the
// system's software updates (platform/softwareupdate, PackageKit on Linux), and a new version that
// an automatic check finds is told to the member with a local notification. Safe to call from any
// thread.
class SystemPackagesUpdater final : public Updater {
  public:
    explicit SystemPackagesUpdater(std::shared_ptr<platform::softwareupdate::SoftwareUpdater> packages);

    bool automaticChecksEnabled() const override { return packages_->automaticChecksEnabled(); }
    void setAutomaticChecksEnabled(bool enabled) override { packages_->setAutomaticChecksEnabled(enabled); }
    bool isUpdating() const override { return packages_->isUpdating(); }
    void installAvailableUpdates() override { packages_->installAvailableUpdates(); }

    // Held weakly: the core factory owns the process's one delegate.
    void setDelegate(std::weak_ptr<UpdaterDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<UpdaterDelegate> delegate() const { return delegate_.lock(); }

    // Where a new version is told to the member.
    void setNotificator(std::shared_ptr<LocalNotificator> notificator);

  private:
    std::shared_ptr<platform::softwareupdate::SoftwareUpdater> packages_;
    std::weak_ptr<UpdaterDelegate> delegate_;
};

}  // namespace orbis
