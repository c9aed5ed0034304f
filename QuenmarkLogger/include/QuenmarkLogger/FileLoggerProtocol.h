#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace QuenmarkLogger {

// What the file sink tells about the file it currently writes.
struct LogFileInfo {
    std::filesystem::path filePath;
    std::string fileName;
};

// The file sink as the rest of the library sees it.
class FileLoggerProtocol {
public:
    virtual ~FileLoggerProtocol() = default;
    // The file the sink writes now (or will open for the next line); safe from any thread.
    virtual LogFileInfo currentLogFileInfo() const = 0;
};

// When the sink starts a new file and how many of its files it keeps.
struct RollingFileLimits {
    // A file that has reached this size is closed and the next line starts a new one.
    std::uint64_t maximumFileSize = 10 * 1024 * 1024;
    // Files of the bundle kept in the folder, the current one included; older ones are removed when
    // a new file starts (also at the first file of a process).
    std::size_t maximumNumberOfLogFiles = 5;
};

}  // namespace QuenmarkLogger
