#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "QuenmarkLogger/ZarnLogMessage.h"

namespace platform {
class Bundle;
}

namespace QuenmarkLogger {

// Where a bundle's log files live, how a new one is named and which files in the folder are its own.
//   folder:  <caches>/<main bundle identifier>/Logs[/<bundle name>]  (see logsDirectoryFor)
//   name:    "<bundle name> yyyy-MM-dd HH-mm-ss-SSS.log", e.g. "Talvion Orbis 2024-03-05 14-07-09-123.log"
class ZarnLogFileManager {
public:
    static constexpr const char* kDateFormat = "yyyy-MM-dd HH-mm-ss-SSS";

    // The folder under the member's caches folder, by the rules of logsDirectoryFor().
    explicit ZarnLogFileManager(const platform::Bundle& bundle);
    // An explicit folder (tests and benchmarks); names and the file test are the same.
    ZarnLogFileManager(const platform::Bundle& bundle, std::filesystem::path logsDirectory);

    // The log folder for `bundle`:
    //  1. base = `caches` itself when its text already contains the main bundle's identifier (a
    //     sandbox whose caches folder carries the identifier), else caches/<main identifier>; a main
    //     bundle without identifier uses its name, or "Unknown", in place of the identifier;
    //  2. folder = base/Logs;
    //  3. a bundle other than the main bundle that has a name gets its own sub-folder base/Logs/<name>.
    static std::filesystem::path logsDirectoryFor(const std::filesystem::path& caches, const platform::Bundle& bundle,
                                                  const platform::Bundle& mainBundle);

    const platform::Bundle& bundle() const { return bundle_; }
    const std::string& dateFormat() const { return dateFormat_; }
    const std::filesystem::path& logsDirectory() const { return logsDirectory_; }

    // The bundle's name (or "Unknown"), a blank, the time through kDateFormat, ".log".
    std::string newLogFileName() const;
    std::string newLogFileName(Timestamp at) const;

    // True for a name that begins with the bundle's name (or "Unknown"), ends with ".log" and holds
    // the date pattern somewhere, with a decimal digit for each letter of kDateFormat.
    bool isLogFile(std::string_view fileName) const;

private:
    std::string fileNamePrefix() const;

    const platform::Bundle& bundle_;
    std::string dateFormat_ = kDateFormat;
    std::filesystem::path logsDirectory_;
};

}  // namespace QuenmarkLogger
