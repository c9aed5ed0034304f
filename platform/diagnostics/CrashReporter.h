#pragma once

#include <filesystem>
#include <string>

namespace platform::diagnostics {

// The crash reporter: handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT that write the
// signal and a backtrace of the crashing thread into "crash-<start time>-<pid>.log" in `folder`
// (made 0700 when missing; the file 0600) and on standard error, then restore the default action
// and raise the signal again, so the process dies of it (core dump and exit status as without the
// reporter). The handlers run on an alternate stack on the installing thread, so a stack overflow
// there is reported too. Only async-signal-safe calls run in a handler. Install once, early, on the
// main thread; a later call moves the folder.
bool installCrashReporter(const std::filesystem::path& folder);

// The file the handlers write to; empty before installCrashReporter().
std::filesystem::path crashReportFile();

}  // namespace platform::diagnostics
