/*
 * Decides where log files go and what they are called, and recognises such files again by name.
 * newLogFileName() and isLogFile() have to agree on prefix, date pattern and ending, because the
 * file sink removes old files only when isLogFile() accepts their names.
 */
#include "QuenmarkLogger/ZarnLogFileManager.h"

#include <cctype>

#include "QuenmarkLogger/DateFormatter.h"
#include "bundle/Bundle.h"
#include "paths/StandardPaths.h"

namespace QuenmarkLogger {

ZarnLogFileManager::ZarnLogFileManager(const platform::Bundle& bundle)
    : ZarnLogFileManager(bundle,
                         logsDirectoryFor(platform::paths::cachesDirectory(), bundle, platform::Bundle::main())) {}

ZarnLogFileManager::ZarnLogFileManager(const platform::Bundle& bundle, std::filesystem::path logsDirectory)
    : bundle_(bundle), logsDirectory_(std::move(logsDirectory)) {}

// The identifier is added only when the caches path does not contain it yet: for "org.demo",
// /home/u/.cache gives /home/u/.cache/org.demo/Logs, while /data/org.demo/cache gives
// /data/org.demo/cache/Logs.
std::filesystem::path ZarnLogFileManager::logsDirectoryFor(const std::filesystem::path& caches,
                                                           const platform::Bundle& bundle,
                                                           const platform::Bundle& mainBundle) {
    std::string identifier = mainBundle.identifier().value_or("");
    if (identifier.empty()) identifier = mainBundle.name().value_or("Unknown");
    const bool inContainer = caches.string().find(identifier) != std::string::npos;
    std::filesystem::path folder = (inContainer ? caches : caches / identifier) / "Logs";
    // Compared by address, not by content; a bundle other than the main one gets its own subfolder
    // if it has a name.
    if (&bundle != &mainBundle) {
        if (auto name = bundle.name()) folder /= *name;
    }
    return folder;
}

std::string ZarnLogFileManager::fileNamePrefix() const { return bundle_.name().value_or("Unknown"); }

std::string ZarnLogFileManager::newLogFileName() const { return newLogFileName(std::chrono::system_clock::now()); }

std::string ZarnLogFileManager::newLogFileName(Timestamp at) const {
    return fileNamePrefix() + " " + DateFormatter::dateFormatter(dateFormat_).string(at) + ".log";
}

bool ZarnLogFileManager::isLogFile(std::string_view fileName) const {
    const std::string prefix = fileNamePrefix();
    if (!fileName.starts_with(prefix) || !fileName.ends_with(".log")) return false;
    // Every letter of the date pattern stands for one decimal digit; other characters for themselves.
    const std::string_view pattern = dateFormat_;
    if (fileName.size() < pattern.size()) return false;
    // Looks for the date stamp at each position: with the pattern yyyy-MM, "App 2024-05.log"
    // matches at position 4, while "App notes.log" matches nowhere and is refused.
    for (std::size_t start = 0; start + pattern.size() <= fileName.size(); ++start) {
        bool matches = true;
        for (std::size_t k = 0; k < pattern.size() && matches; ++k) {
            const unsigned char p = static_cast<unsigned char>(pattern[k]);
            const unsigned char c = static_cast<unsigned char>(fileName[start + k]);
            matches = std::isalpha(p) ? (c >= '0' && c <= '9') : c == p;
        }
        if (matches) return true;
    }
    return false;
}

}  // namespace QuenmarkLogger
