#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::systemconfiguration {

// The slice of the file system the DNS code reads and writes, seen through a root prefix: "/" on a
// real system, a throwaway folder in tests. Every path given is absolute as the system sees it
// ("/etc/resolv.conf") and is resolved below the root; paths with ".." are refused.
class FileSystemRoot {
  public:
    explicit FileSystemRoot(std::filesystem::path root = "/");

    const std::filesystem::path& root() const { return root_; }
    // The real path of a system path below the root (for handing to a program).
    std::filesystem::path resolve(const std::filesystem::path& systemPath) const;

    // The whole file, following links; none when it cannot be read or is larger than `limit`.
    std::optional<std::string> readFile(const std::filesystem::path& systemPath,
                                        size_t limit = 1 << 20) const;
    bool exists(const std::filesystem::path& systemPath) const;
    bool isExecutableFile(const std::filesystem::path& systemPath) const;
    // The target of a symbolic link as stored in it; none when the path is not a link.
    std::optional<std::string> readLink(const std::filesystem::path& systemPath) const;
    // Replaces the file's contents in place (truncate, write, and with `flush` flush to disk),
    // following links and keeping its inode and mode. Needed where the file is a bind mount that
    // cannot be renamed over (a namespace's /etc/resolv.conf). Creates the file with `mode` when
    // it is missing.
    bool writeInPlace(const std::filesystem::path& systemPath, const std::string& bytes, std::string& error,
                      unsigned mode = 0644, bool flush = true) const;
    // Removes the file; when that is impossible because it is a mount point, empties it instead.
    bool removeFile(const std::filesystem::path& systemPath, std::string& error) const;

  private:
    std::filesystem::path root_;
};

}  // namespace platform::systemconfiguration
