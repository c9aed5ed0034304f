#include "Core/SystemPackagesUpdater.h"

#include "Logger/AppLogger.h"

namespace orbis {

void SystemPackagesUpdater::installAvailableUpdates() {
    LOG_INFO("[Auto-updates] Updates come with the system's packages; nothing is installed here");
}

}  // namespace orbis
