#pragma once

// The application's logging calls. Every log line of the application goes through `appLogger()`
// with context 0, the calling file, function and line, no tag, no timestamp and async delivery.
// Texts begin with their component's bracketed tag, e.g. LOG_INFO("[MQTT] Did connect").

#include "QuenmarkLogger/Logger.h"

namespace orbis {

// The one logger of the application, for its main bundle; made on first use.
QuenmarkLogger::Logger& appLogger();

}  // namespace orbis

#define ORBIS_APP_LOG(level, text) \
    ::orbis::appLogger().level((text), 0, __FILE__, __func__, static_cast<unsigned>(__LINE__), {}, {}, true)

#define LOG_VERBOSE(text) ORBIS_APP_LOG(verbose, text)
#define LOG_DEBUG(text) ORBIS_APP_LOG(debug, text)
#define LOG_INFO(text) ORBIS_APP_LOG(info, text)
#define LOG_WARNING(text) ORBIS_APP_LOG(warning, text)
#define LOG_ERROR(text) ORBIS_APP_LOG(error, text)
