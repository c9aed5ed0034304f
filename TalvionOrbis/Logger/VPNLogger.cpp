/*
 * Forwards each text to the application's logger at the matching level.
 */
#include "Logger/VPNLogger.h"

#include "Logger/AppLogger.h"

namespace orbis {

void VPNLogger::info(const std::string& text) { LOG_INFO(text); }

void VPNLogger::debug(const std::string& text) { LOG_DEBUG(text); }

void VPNLogger::error(const std::string& text) { LOG_ERROR(text); }

const std::shared_ptr<VPNLogger>& VPNLogger::shared() {
    // The holder is never deleted, so the returned reference stays valid during teardown at exit.
    static const auto* logger = new std::shared_ptr<VPNLogger>(std::make_shared<VPNLogger>());
    return *logger;
}

}  // namespace orbis
