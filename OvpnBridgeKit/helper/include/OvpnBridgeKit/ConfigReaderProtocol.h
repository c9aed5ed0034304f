#pragma once

// What the helper and its configuration reader (helper/config-reader) agree on. The reader is a
// program of its own so that the helper never has to fork itself: the helper starts it with
// posix_spawn, as root, from its verified executable, with no environment and only its three
// pipes; the reader drops to the caller's identity before it touches the path.
//
// Arguments: NAME UID GID [GROUP...], numbers in decimal. The path comes on standard input, ended
// by a NUL (not in the arguments, which every user can read in /proc while the reader runs). The
// file's bytes come on standard output; how it went is the exit status. Nothing is written to
// standard error.
namespace OvpnBridgeKit::ConfigReaderProtocol {

// The reader's file name in the helper's binaries folder.
inline constexpr const char* kProgramName = "com.talvion.macos.orbis.ovpnConfigReader";

inline constexpr int kArgumentsBeforeGroups = 3;

// The longest path the reader takes, its NUL not counted (PATH_MAX less one).
inline constexpr unsigned long kMaxPathLength = 4095;

// The largest file the reader passes on (ConfigValidator::kMaxConfigSize).
inline constexpr unsigned long kMaxFileSize = 64 * 1024;

enum ExitStatus : int {
    readOk = 0,
    readNotFound = 1,
    readNotRegular = 2,   // a link, a hard-linked file, a FIFO, a device, a folder, or swapped meanwhile
    readForeign = 3,      // owned by someone other than the caller
    readTooLarge = 4,
    readFailed = 5,       // anything else, also arguments that do not parse or a drop that did not hold
};

}  // namespace OvpnBridgeKit::ConfigReaderProtocol
