#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuenmarkLogger/FileLoggerProtocol.h"
#include "QuenmarkLogger/ZarnLogFileManager.h"
#include "QuenmarkLogger/ZarnLogFormatter.h"
#include "QuenmarkLogger/ZarnLogMessage.h"

namespace QuenmarkLogger {

// The file sink: receives lines from the proxy's writer thread, formats them and appends them to
// the current log file of its file manager's folder.
//  - the first file's name is fixed when the sink is made (so it can be reported at once); it is
//    opened with the first line, appending when it exists (two processes started in the same ms);
//  - a file that has reached the size limit is closed and the next line starts a new file, whose
//    name sorts after the previous one (its time stamp is moved on by a millisecond where needed);
//  - when a file starts, the oldest of the manager's files beyond the count limit are removed;
//  - lines are formatted into one reused buffer, written when the writer's queue runs empty
//    (flush()), when 64 KiB are pending and before a roll, so a burst costs few system calls and an
//    idle logger leaves nothing unwritten;
//  - files are 0600 in a 0700 folder; a failure to open or write is reported to the platform's
//    diagnostics once per failure streak, the lines meanwhile are lost, and opening is tried again
//    at most once a second.
// Everything but currentLogFileInfo() runs on the writer thread only.
class RollingFileLogger final : public FileLoggerProtocol {
public:
    RollingFileLogger(std::shared_ptr<const ZarnLogFileManager> fileManager, ZarnLogFormatter formatter,
                      RollingFileLimits limits);
    ~RollingFileLogger() override;

    const ZarnLogFormatter& formatter() const { return formatter_; }

    void writeLine(const ZarnLogLine& line);
    // Notes in the file that `lost` lines were dropped because the queue was full.
    void noteDroppedLines(std::uint64_t lost);
    // Writes what is pending.
    void flush();

    LogFileInfo currentLogFileInfo() const override;

private:
    bool openIfNeeded();
    void rollIfNeeded();
    void writePending();
    void closeFile();
    void removeOldFiles();
    void reportFailure(const std::string& what, int error);
    void setCurrentPath(std::filesystem::path path);

    std::shared_ptr<const ZarnLogFileManager> fileManager_;
    ZarnLogFormatter formatter_;
    RollingFileLimits limits_;

    // Writer thread only.
    int fd_ = -1;
    std::uint64_t fileSize_ = 0;  // bytes in the file plus pending
    std::string pending_;
    bool failing_ = false;
    std::chrono::steady_clock::time_point lastOpenFailure_{};
    std::optional<std::string> libraryName_;  // the bundle the notes of dropped lines show
    Timestamp lastNameTime_;

    mutable std::mutex pathMutex_;
    std::filesystem::path currentPath_;

};

}  // namespace QuenmarkLogger
