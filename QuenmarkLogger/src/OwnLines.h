#pragma once

#include <atomic>
#include <initializer_list>
#include <string>

#include "QuenmarkLogger/LogLevel.h"

namespace QuenmarkLogger::detail {

// Writes one Info line of the library's own (a level change, start-up details) through
// Logger::logger(): its proxy, its bundle, no file, function or line, the current time,
// asynchronously, whatever that bundle's level.
void logOwnInfo(std::string text);

// The change-line formats: every %@ is filled in order.
std::string fillPlaceholders(const char* format, std::initializer_list<std::string> values);

// The default file level itself, which the entries of bundles without a configuration read.
const std::atomic<LogLevel::RawValue>& defaultFileLevelSource();

}  // namespace QuenmarkLogger::detail
