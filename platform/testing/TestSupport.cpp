/*
 * Gives tests private folders, a private home and ways to turn the Qt event loop. Each folder
 * class makes its folder in the constructor with mkdtemp and deletes it in the destructor.
 * TemporaryHome also swaps environment variables, which belong to the whole process, so it must
 * exist before the code under test reads them. The wait functions run main-queue work on the
 * thread that calls them.
 */
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace platform::testing {
namespace {
// Each variable the constructor sets must be listed here, or the destructor won't restore it.
const char* const kVariables[] = {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                  "XDG_RUNTIME_DIR"};
}

TemporaryHome::TemporaryHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orbis-home.XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    for (const char* v : kVariables) {
        // Copied before setenv replaces it; nullopt records that the variable was unset, which
        // differs from empty.
        const char* old = std::getenv(v);
        saved_[v] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::filesystem::create_directories(root_ / ".cache");
    std::filesystem::create_directories(root_ / ".local/share");
    std::filesystem::create_directories(root_ / ".config");
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // The error_code overload reports failure without throwing, as a destructor must not throw.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

TemporaryDirectory::TemporaryDirectory(const std::string& tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("orbis-" + tag + ".XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    }
    // mkdtemp has replaced the X's in place, so tmpl now holds the real name.
    path_ = tmpl;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Checked after done(), so a condition that came true in the last turn still counts.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void drainMainQueue() {
    // Repeated so that work queued by earlier work gets a turn too.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

std::filesystem::path sourceDir() {
    const char* v = std::getenv("ORBIS_SOURCE_DIR");
    return v ? v : std::filesystem::current_path();
}

std::filesystem::path binaryDir() {
    const char* v = std::getenv("ORBIS_BINARY_DIR");
    return v ? v : std::filesystem::current_path();
}

}  // namespace platform::testing
