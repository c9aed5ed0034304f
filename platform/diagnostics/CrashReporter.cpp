/*
 * Prepares all that a crash handler needs while the process still runs normally, then reports from
 * the handler with plain writes. installCrashReporter() stores the path, loads the unwinder and
 * sets the alternate stack before it registers handleCrash(), so the handler finds them ready. On
 * a signal, handleCrash() sends the same frames through writeReport() twice, to the file and to
 * standard error, and lets the signal end the process. The two sides share reportPath, a fixed
 * array that is read without allocating.
 */
#include "diagnostics/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <system_error>

#include "diagnostics/Diagnostics.h"

namespace platform::diagnostics {
namespace {

constexpr std::array<int, 5> kSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Written before any handler can run, read only by handlers.
char reportPath[4096] = {};
// The same path for crashReportFile(); the handlers open the plain array instead.
std::filesystem::path reportFile;

// write() may take only part of the text, hence the loop. An error ends it quietly, since a
// handler has nowhere to report it.
void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

// Fills the buffer from its end, because the digits come out lowest first, and needs neither
// printf nor the heap. For -42 it stores '2', '4' and '-' at 23, 22 and 21, then writes three
// bytes from 21. The do loop gives 0 its one digit.
void writeNumber(int fd, long value) {
    char digits[24];
    int i = sizeof(digits);
    bool negative = value < 0;
    unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        digits[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && i > 1);
    if (negative) digits[--i] = '-';
    writeAll(fd, digits + i, sizeof(digits) - static_cast<std::size_t>(i));
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

void writeReport(int fd, int signal, const siginfo_t* info, void* const* frames, int count) {
    writeText(fd, "Fatal signal ");
    writeNumber(fd, signal);
    writeText(fd, " (");
    writeText(fd, signalName(signal));
    writeText(fd, ") in process ");
    writeNumber(fd, static_cast<long>(::getpid()));
    writeText(fd, ", fault address 0x");
    char hex[2 * sizeof(void*) + 1];
    auto address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    // Four bits a step from the last digit to the first, without stopping at zero, so the width is
    // fixed: with 8-byte pointers a null address prints as sixteen zeros.
    for (int i = static_cast<int>(sizeof(hex)) - 2; i >= 0; --i) {
        hex[i] = "0123456789abcdef"[address & 0xf];
        address >>= 4;
    }
    hex[sizeof(hex) - 1] = '\0';
    writeText(fd, hex);
    writeText(fd, "\nBacktrace:\n");
    ::backtrace_symbols_fd(frames, count, fd);
}

void handleCrash(int signal, siginfo_t* info, void*) {
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeReport(fd, signal, info, frames, count);
        ::close(fd);
    }
    // The same on standard error: the session's journal keeps it, and so does a test's log when
    // the log folder is already gone.
    writeReport(STDERR_FILENO, signal, info, frames, count);
    // Die of the same signal: the default action again, then the signal once the handler returns
    // (it is blocked while the handler runs).
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
}

}  // namespace

bool installCrashReporter(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            report(Severity::error, "Crash reporter: cannot make " + folder.string() + ": " + error.message());
            return false;
        }
        ::chmod(folder.c_str(), 0700);
    }
    const auto file = folder / ("crash-" + std::to_string(::time(nullptr)) + "-" + std::to_string(::getpid()) + ".log");
    const std::string text = file.string();
    // The terminating null needs a byte too, so 4095 is the longest length that fits. Checked
    // before the copy, so a refused call leaves an earlier path in place.
    if (text.size() >= sizeof(reportPath)) {
        report(Severity::error, "Crash reporter: the log folder's path is too long");
        return false;
    }
    std::memcpy(reportPath, text.c_str(), text.size() + 1);
    reportFile = file;

    // backtrace() loads its unwinder on first use, which may allocate: do it now, not in a handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    // Static because the kernel keeps using this memory after the function returns.
    static std::array<char, 64 * 1024> alternateStack;
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = handleCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            report(Severity::error, std::string("Crash reporter: cannot handle ") + signalName(signal));
            return false;
        }
    }
    return true;
}

std::filesystem::path crashReportFile() { return reportFile; }

}  // namespace platform::diagnostics
