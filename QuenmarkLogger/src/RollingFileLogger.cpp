#include "RollingFileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <vector>

#include "QuenmarkLogger/LibraryBundle.h"
#include "diagnostics/Diagnostics.h"
#include "paths/StandardPaths.h"

namespace QuenmarkLogger {
namespace {

constexpr std::size_t kPendingLimit = 64 * 1024;
enum class Kind : std::uint8_t { line = 1, barrier = 2 };

// Fixed part of an encoded line; the texts follow in the order of `lengths`.
struct Header {
    Kind kind;
    std::uint8_t hasFunction;
    std::uint8_t hasTag;
    std::uint8_t hasBundleName;
    std::size_t flag;
    long context;
    unsigned line;
    std::int64_t timestampNs;
    std::uint64_t threadID;
    std::uint32_t lengths[7];  // text, file, function, tag, thread name, queue label, bundle name
};
static_assert(std::is_trivially_copyable_v<Header>);

std::int64_t toNanoseconds(Timestamp t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

RollingFileLogger::RollingFileLogger(std::shared_ptr<const ZarnLogFileManager> fileManager, ZarnLogFormatter formatter,
                                     RollingFileLimits limits)
    : fileManager_(std::move(fileManager)), formatter_(std::move(formatter)), limits_(limits) {
    limits_.maximumNumberOfLogFiles = std::max<std::size_t>(limits_.maximumNumberOfLogFiles, 1);
    lastNameTime_ = std::chrono::system_clock::now();
    currentPath_ = fileManager_->logsDirectory() / fileManager_->newLogFileName(lastNameTime_);
}

RollingFileLogger::~RollingFileLogger() { closeFile(); }

void RollingFileLogger::encode(const ZarnLogMessage& m, std::string& out) {
    const std::string empty;
    // The bundle is read here, on the caller's side; the writer gets its name only.
    const std::optional<std::string> bundleName =
        m.bundle != nullptr ? ZarnLogMessage::shownBundleName(m.bundle) : m.bundleName;
    const std::string* texts[7] = {&m.text, &m.file, m.function ? &*m.function : &empty,
                                   m.tag ? &*m.tag : &empty, &m.threadName, &m.queueLabel,
                                   bundleName ? &*bundleName : &empty};
    Header h{};
    h.kind = Kind::line;
    h.hasFunction = m.function.has_value();
    h.hasTag = m.tag.has_value();
    h.flag = static_cast<std::size_t>(m.flag);
    h.context = m.context;
    h.line = m.line;
    h.timestampNs = toNanoseconds(m.timestamp);
    h.threadID = m.threadID;
    h.hasBundleName = bundleName.has_value();
    std::size_t total = sizeof h;
    for (int i = 0; i < 7; ++i) {
        h.lengths[i] = static_cast<std::uint32_t>(texts[i]->size());
        total += texts[i]->size();
    }
    out.clear();
    out.reserve(total);
    out.append(reinterpret_cast<const char*>(&h), sizeof h);
    for (const std::string* t : texts) out += *t;
}

void RollingFileLogger::encodeBarrier(std::uint64_t barrier, std::string& out) {
    out.assign(1, static_cast<char>(Kind::barrier));
    out.append(reinterpret_cast<const char*>(&barrier), sizeof barrier);
}

void RollingFileLogger::log(const spdlog::details::log_msg& msg) {
    const auto payload = msg.payload;
    if (payload.size() == 0) return;
    const auto kind = static_cast<Kind>(payload[0]);
    if (kind == Kind::barrier && payload.size() == 1 + sizeof(std::uint64_t)) {
        std::uint64_t barrier = 0;
        std::memcpy(&barrier, payload.data() + 1, sizeof barrier);
        writePending();
        // Notified under the lock: a waiter that returns may destroy the sink at once.
        std::lock_guard lock(barrierMutex_);
        barriersReached_ = std::max(barriersReached_, barrier);
        barrierReached_.notify_all();
        return;
    }
    if (kind != Kind::line || payload.size() < sizeof(Header)) return;

    Header h;
    std::memcpy(&h, payload.data(), sizeof h);
    std::size_t offset = sizeof h;
    std::string texts[7];
    for (int i = 0; i < 7; ++i) {
        if (offset + h.lengths[i] > payload.size()) return;  // never produced by encode()
        texts[i].assign(payload.data() + offset, h.lengths[i]);
        offset += h.lengths[i];
    }
    ZarnLogMessage message{ZarnLogMessage::Restored{}};
    if (h.hasBundleName) message.bundleName = std::move(texts[6]);
    message.text = std::move(texts[0]);
    message.flag = static_cast<LogFlag>(h.flag);
    message.level = LogLevel::ceilLogFlag(message.flag);
    message.context = h.context;
    message.file = std::move(texts[1]);
    if (h.hasFunction) message.function = std::move(texts[2]);
    if (h.hasTag) message.tag = std::move(texts[3]);
    message.line = h.line;
    message.timestamp = Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::nanoseconds(h.timestampNs)));
    message.threadID = h.threadID;
    message.threadName = std::move(texts[4]);
    message.queueLabel = std::move(texts[5]);

    const auto pool = pool_.lock();
    if (pool) noteDroppedEntries(pool->overrun_counter());
    writeLine(message);

    if (pending_.size() >= kPendingLimit || !pool || pool->queue_size() == 0) writePending();
}

void RollingFileLogger::noteDroppedEntries(std::size_t dropped) {
    if (dropped == droppedSeen_) return;
    const std::size_t lost = dropped - droppedSeen_;
    droppedSeen_ = dropped;
    ZarnLogMessage note(ZarnLogMessage::Restored{}, libraryBundle());
    note.flag = LogFlag::warning;
    note.level = LogLevel::warning;
    note.timestamp = std::chrono::system_clock::now();
    note.queueLabel = "QuenmarkLogger";
    note.text = std::to_string(lost) + " log lines were dropped because the log queue was full";
    writeLine(note);
}

void RollingFileLogger::writeLine(const ZarnLogMessage& message) {
    rollIfNeeded();
    if (!openIfNeeded()) return;
    std::string line = formatter_.format(message);
    line += '\n';
    pending_ += line;
    fileSize_ += line.size();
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

std::uint64_t RollingFileLogger::nextBarrier() {
    std::lock_guard lock(barrierMutex_);
    return ++barriersIssued_;
}

bool RollingFileLogger::waitForBarrier(std::uint64_t barrier, std::chrono::milliseconds timeout) {
    std::unique_lock lock(barrierMutex_);
    return barrierReached_.wait_for(lock, timeout, [&] { return barriersReached_ >= barrier; });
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
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    pending_.clear();
}

void RollingFileLogger::closeFile() {
    if (fd_ < 0) return;
    writePending();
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
