#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "codesign/StaticCode.h"

namespace platform::codesign {

// Remembers code whose signature was verified, so that the same unchanged executable is not hashed
// and its chain checked again at every use. An entry is the identity of the executable and of its
// signature file (device, inode, size, modification and change times) and the signer chain found;
// it is used only when both files, opened again, have exactly that identity.
//
// The cache holds both files open while it remembers them, so their inodes cannot be freed and
// given to other files. Any write to a file sets its change time to the file system's current
// time; code is remembered only when its change times lie `settle` before the moment its identity
// was taken, so that a later write cannot leave the change time as it was. Only files that nobody
// but root can write are remembered (a writer through a shared mapping does not always move the
// times); other code is verified in full at every call, as is everything that fails.
class VerifiedCodeCache {
public:
    struct Options {
        std::size_t capacity = 32;
        // At least the file system's clock tick and time granularity.
        std::chrono::nanoseconds settle = std::chrono::seconds(2);
    };

    VerifiedCodeCache() : VerifiedCodeCache(Options{}) {}
    explicit VerifiedCodeCache(Options options);
    ~VerifiedCodeCache();
    VerifiedCodeCache(const VerifiedCodeCache&) = delete;
    VerifiedCodeCache& operator=(const VerifiedCodeCache&) = delete;

    // The signer chain of `code`, from memory when it is unchanged, else verified in full (then
    // remembered when it may be); throws CodeSignError as StaticCode::signingInformation does.
    SigningInformation signingInformation(const StaticCode& code);

    // How many full verifications this cache has run.
    std::uint64_t verifications() const;

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    struct Entry {
        Identity code;
        Identity signature;
        int codeFd = -1;
        int signatureFd = -1;
        SigningInformation info;
    };
    static Identity identityOf(const struct stat& st);
    bool mayRemember(const struct stat& st, const timespec& now) const;

    Options options_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::uint64_t verifications_ = 0;
};

}  // namespace platform::codesign
