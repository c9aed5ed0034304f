/*
 * Appends formatted log lines to a file, starts a new one at the size limit and deletes the oldest
 * beyond the count limit. A line passes rollIfNeeded() and openIfNeeded(), is formatted into
 * pending_, and reaches the descriptor through writePending(). A closed file is simply fd_ == -1,
 * and the next line opens whatever currentPath_ names, so a roll and a write error both continue
 * from there. The mutex guards only that path; the buffer, descriptor and counters rely on a
 * single calling thread.
 */
#include "RollingFileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "QuenmarkLogger/LibraryBundle.h"
#include "diagnostics/Diagnostics.h"
#include "paths/StandardPaths.h"

namespace QuenmarkLogger {
namespace {

constexpr std::size_t kPendingLimit = 64 * 1024;

}  // namespace

RollingFileLogger::RollingFileLogger(std::shared_ptr<const ZarnLogFileManager> fileManager, ZarnLogFormatter formatter,
                                     RollingFileLimits limits)
    : fileManager_(std::move(fileManager)), formatter_(std::move(formatter)), limits_(limits) {
    // The open file counts towards the limit, so it is at least 1: with 0, removeOldFiles() would
    // compute one deletion more than it has candidates and index past the end of its list.
    limits_.maximumNumberOfLogFiles = std::max<std::size_t>(limits_.maximumNumberOfLogFiles, 1);
    lastNameTime_ = std::chrono::system_clock::now();
    libraryName_ = ZarnLogMessage::shownBundleName(&libraryBundle());
    // The limit is checked after a line is added, so the buffer can pass it by up to one line; the
    // extra 4096 bytes absorb a usual overshoot without a reallocation.
    pending_.reserve(kPendingLimit + 4096);
    currentPath_ = fileManager_->logsDirectory() / fileManager_->newLogFileName(lastNameTime_);
}

RollingFileLogger::~RollingFileLogger() { closeFile(); }

void RollingFileLogger::noteDroppedLines(std::uint64_t lost) {
    const std::string text = std::to_string(lost) + " log lines were dropped because the log queue was full";
    ZarnLogLine note;
    note.text = text;
    note.level = LogLevel::warning;
    note.timestamp = std::chrono::system_clock::now();
    note.queueLabel = "QuenmarkLogger";
    if (libraryName_) note.bundleName = *libraryName_;
    writeLine(note);
}

void RollingFileLogger::writeLine(const ZarnLogLine& line) {
    rollIfNeeded();
    if (!openIfNeeded()) return;
    const std::size_t before = pending_.size();
    formatter_.append(line, pending_);
    pending_ += '\n';
    // Pending bytes count at once, and the roll check comes before the append, so a file may pass
    // the limit by its last line: with a limit of 1000 and 990 bytes counted, a 50-byte line still
    // goes in and the next one rolls.
    fileSize_ += pending_.size() - before;
    if (pending_.size() >= kPendingLimit) writePending();
}

void RollingFileLogger::flush() { writePending(); }

LogFileInfo RollingFileLogger::currentLogFileInfo() const {
    std::lock_guard lock(pathMutex_);
    return {currentPath_, currentPath_.filename().string()};
}

void RollingFileLogger::setCurrentPath(std::filesystem::path path) {
    std::lock_guard lock(pathMutex_);
    currentPath_ = std::move(path);
}

bool RollingFileLogger::openIfNeeded() {
    if (fd_ >= 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (failing_ && now - lastOpenFailure_ < std::chrono::seconds(1)) return false;

    const std::filesystem::path path = currentLogFileInfo().filePath;
    std::string error;
    if (!platform::paths::ensureDirectory(path.parent_path(), 0700, &error)) {
        lastOpenFailure_ = now;
        if (!failing_) {
            failing_ = true;
            platform::diagnostics::report(platform::diagnostics::Severity::error,
                                          "[QuenmarkLogger] Cannot create the log folder: " + error);
        }
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        lastOpenFailure_ = now;
        reportFailure("open " + path.string(), errno);
        return false;
    }
    struct stat st {};
    // A file that already has content brings its size into the count, so the limit covers those
    // bytes too.
    fileSize_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    fd_ = fd;
    failing_ = false;
    removeOldFiles();
    return true;
}

void RollingFileLogger::rollIfNeeded() {
    if (fd_ < 0 || fileSize_ < limits_.maximumFileSize) return;
    writePending();
    closeFile();
    const auto folder = fileManager_->logsDirectory();
    const auto current = currentLogFileInfo().filePath;
    // Names must sort after every earlier one (removal of old files goes by name), also when files
    // roll faster than the millisecond in the name moves on.
    auto at = std::max(std::chrono::system_clock::now(), lastNameTime_ + std::chrono::milliseconds(1));
    std::filesystem::path next;
    // Tries up to 1000 names, one millisecond apart: if the last stamp was 12:00:00.500 and the
    // clock still shows .500, the search starts at .501 and goes on to .502 when that file exists.
    for (int i = 0; i < 1000; ++i, at += std::chrono::milliseconds(1)) {
        next = folder / fileManager_->newLogFileName(at);
        std::error_code ec;
        if (next != current && !std::filesystem::exists(next, ec)) break;
    }
    lastNameTime_ = at;
    setCurrentPath(next);
}

void RollingFileLogger::writePending() {
    if (pending_.empty()) return;
    if (fd_ < 0) {
        pending_.clear();
        return;
    }
    const char* data = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            reportFailure("write", errno);
            // Not closeFile(): it writes what is pending first, which would try this write again.
            ::close(fd_);
            fd_ = -1;
            break;
        }
        // write() may take only a part: if 60 of 100 bytes were accepted, the next turn sends the
        // other 40.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Also reached after a failed write, so the unwritten rest is discarded and not repeated in
    // the reopened file.
    pending_.clear();
}

void RollingFileLogger::closeFile() {
    if (fd_ < 0) return;
    writePending();
    // Tested again because writePending() closes the descriptor itself when a write fails.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void RollingFileLogger::removeOldFiles() {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    const auto current = currentLogFileInfo().filePath;
    for (const auto& entry : std::filesystem::directory_iterator(fileManager_->logsDirectory(), ec)) {
        const auto name = entry.path().filename().string();
        if (entry.path() != current && fileManager_->isLogFile(name) && entry.is_regular_file(ec)) {
            files.push_back(entry.path());
        }
    }
    if (files.size() + 1 <= limits_.maximumNumberOfLogFiles) return;
    // Names carry the time stamp after the same prefix, so name order is age order.
    std::sort(files.begin(), files.end());
    // The current file is not in the list, hence the + 1: with 6 other files and a limit of 5, 6 +
    // 1 - 5 = 2 are removed.
    const std::size_t excess = files.size() + 1 - limits_.maximumNumberOfLogFiles;
    for (std::size_t i = 0; i < excess; ++i) std::filesystem::remove(files[i], ec);
}

void RollingFileLogger::reportFailure(const std::string& what, int error) {
    if (failing_) return;
    failing_ = true;
    platform::diagnostics::report(platform::diagnostics::Severity::error,
                                  "[QuenmarkLogger] Cannot " + what + ": " + std::strerror(error));
}

}  // namespace QuenmarkLogger
