#pragma once

namespace orbis {

class Updater;

// How the application presents itself: an ordinary windowed application (regular), one that
// lives in the tray without a window of its own in the task list (accessory), or none at all.
enum class ActivationPolicy { regular, accessory, prohibited };

// The software updater's delegate. It answers whether the member is asked for permission before
// the updater checks for updates: only an ordinary windowed application asks; a tray application
// such as this one does not.
class UpdaterDelegate {
public:
    explicit UpdaterDelegate(ActivationPolicy policy = ActivationPolicy::accessory) : policy_(policy) {}

    bool shouldPromptForPermissionToCheckForUpdates(const Updater& updater) const;

private:
    ActivationPolicy policy_;
};

}  // namespace orbis
