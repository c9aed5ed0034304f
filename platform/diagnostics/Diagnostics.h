#pragma once

#include <functional>
#include <string>

namespace platform::diagnostics {

enum class Severity { debug, info, warning, error };

// Where the platform layer reports its own problems (a corrupt defaults file, a queue task that
// threw). The platform layer sits below the logging library, so it cannot log through it; the
// application installs a sink that forwards to its logger. The default sink writes to stderr.
using Sink = std::function<void(Severity, const std::string&)>;

void setSink(Sink sink);  // an empty sink restores the stderr default
void report(Severity severity, const std::string& text);

}  // namespace platform::diagnostics
