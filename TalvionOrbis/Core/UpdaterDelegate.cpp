/*
 * Decides the permission prompt from the stored policy alone, ignoring the updater.
 */
#include "Core/UpdaterDelegate.h"

namespace orbis {

bool UpdaterDelegate::shouldPromptForPermissionToCheckForUpdates(const Updater&) const {
    return policy_ == ActivationPolicy::regular;
}

}  // namespace orbis
