#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "servicemanagement/HelperInstaller.h"

namespace platform::servicemanagement::testing {

// The installer of tests: instead of asking for approval and registering a service, it runs
// `launch`, which starts the helper from the build tree (in a namespace, with test paths) and
// returns once it listens, or throws. Records every call; a scripted outcome replaces the launch
// for the next calls (an approval that is refused, an installation that fails).
class TestHelperInstaller final : public HelperInstaller {
  public:
    using Launch = std::function<void(const std::string& label)>;

    explicit TestHelperInstaller(Launch launch = {}) : launch_(std::move(launch)) {}

    InstallResult install(const std::string& label) override {
        Launch launch;
        {
            std::lock_guard lock(mutex_);
            labels_.push_back(label);
            if (scripted_) return *scripted_;
            launch = launch_;
        }
        if (!launch) return InstallResult::success();
        try {
            launch(label);
        } catch (const std::exception& e) {
            return InstallResult::failure(InstallError::Kind::installFailed, e.what());
        }
        return InstallResult::success();
    }

    // Every later call answers `result` without launching anything (reset with std::nullopt).
    void script(std::optional<InstallResult> result) {
        std::lock_guard lock(mutex_);
        scripted_ = std::move(result);
    }
    std::size_t callCount() const {
        std::lock_guard lock(mutex_);
        return labels_.size();
    }
    std::vector<std::string> labels() const {
        std::lock_guard lock(mutex_);
        return labels_;
    }

  private:
    mutable std::mutex mutex_;
    Launch launch_;
    std::optional<InstallResult> scripted_;
    std::vector<std::string> labels_;
};

}  // namespace platform::servicemanagement::testing
