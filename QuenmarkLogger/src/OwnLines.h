#pragma once

#include <string>

namespace QuenmarkLogger::detail {

// Writes one Info line of the library's own (a level change, start-up details) through
// Logger::logger(): its proxy, its bundle, no file, function or line, the current time,
// asynchronously, whatever that bundle's level.
void logOwnInfo(std::string text);

// The change-line formats: every %@ is filled in order.
std::string fillPlaceholders(const char* format, std::initializer_list<std::string> values);

}  // namespace QuenmarkLogger::detail
