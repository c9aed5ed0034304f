/*
 * Routes a report to the installed sink, or to stderr when there is none. setSink() and report()
 * may run on different threads, so both touch gSink only under gMutex.
 */
#include "diagnostics/Diagnostics.h"

#include <cstdio>
#include <mutex>

namespace platform::diagnostics {
namespace {
std::mutex gMutex;
Sink gSink;

const char* severityName(Severity s) {
    switch (s) {
        case Severity::debug: return "debug";
        case Severity::info: return "info";
        case Severity::warning: return "warning";
        case Severity::error: return "error";
    }
    return "?";
}
}  // namespace

void setSink(Sink sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

void report(Severity severity, const std::string& text) {
    Sink sink;
    {
        // Only the copy is made under the lock: the sink runs without it and may itself call
        // report() or setSink().
        std::lock_guard lock(gMutex);
        sink = gSink;
    }
    if (sink) {
        sink(severity, text);
        return;
    }
    std::fprintf(stderr, "[platform] [%s] %s\n", severityName(severity), text.c_str());
}

}  // namespace platform::diagnostics
