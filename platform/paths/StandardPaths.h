#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::paths {

// The member's folders, following the XDG base-directory rules:
//   caches       $XDG_CACHE_HOME  or $HOME/.cache
//   data         $XDG_DATA_HOME   or $HOME/.local/share   (the application-support folder)
//   config       $XDG_CONFIG_HOME or $HOME/.config
// A relative XDG value is ignored, as the XDG base-directory rules ask. Without HOME the home folder comes
// from the password database.
std::filesystem::path homeDirectory();
std::filesystem::path cachesDirectory();
std::filesystem::path applicationSupportDirectory();
std::filesystem::path configDirectory();

// Creates `dir` and its missing parents with exactly `mode` whatever the umask (the member's data
// folders use 0700) and tightens the mode of `dir` itself when it already exists. Returns false and sets `error` on failure.
bool ensureDirectory(const std::filesystem::path& dir, mode_t mode = 0700, std::string* error = nullptr);

// Whether a file must survive a crash of the machine (flushed to disk before it replaces the old
// one) or only has to be whole for the readers that follow (a scratch file rewritten at every use).
enum class Durability { flushed, replacedOnly };

// Writes `bytes` to `file` atomically: a temporary file in the same folder with `mode`, flushed to
// disk unless `durability` says otherwise, then renamed over `file`. A reader sees the old or the
// new content, never a mix.
bool writeFileAtomically(const std::filesystem::path& file, const std::string& bytes, mode_t mode = 0600,
                         std::string* error = nullptr, Durability durability = Durability::flushed);

// Reads a whole file; none when it cannot be opened.
std::optional<std::string> readFile(const std::filesystem::path& file);

}  // namespace platform::paths
