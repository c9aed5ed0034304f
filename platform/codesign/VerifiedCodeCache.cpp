/*
 * Returns the signer chain of an executable, running the full check only when no stored entry
 * matches the files as they are now. signingInformation() notes the time, opens the signature and
 * takes both identities from open descriptors, then searches the list under the mutex. On a miss
 * it verifies without the lock and stores the result only if mayRemember() accepts both files. The
 * list is shared by all callers of one cache and drops its least recently used entries above the
 * capacity.
 */
#include "codesign/VerifiedCodeCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <time.h>

namespace platform::codesign {
namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// a + d < b
bool earlierBy(const timespec& a, std::chrono::nanoseconds d, const timespec& b) {
    const auto ns = [](const timespec& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    return ns(a) + d < ns(b);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

struct stat statOf(int fd, const std::string& what) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        throw CodeSignError(CodeSignError::Kind::io, "cannot read " + what + ": " + std::strerror(errno));
    }
    return st;
}

}  // namespace

// A chmod alone moves the change time, so it also costs one new verification.
bool VerifiedCodeCache::Identity::operator==(const Identity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

VerifiedCodeCache::VerifiedCodeCache(Options options) : options_(options) {}

VerifiedCodeCache::~VerifiedCodeCache() {
    // Entry does not close its descriptors itself; code that removes an entry has to close both.
    for (auto& e : entries_) {
        ::close(e.codeFd);
        ::close(e.signatureFd);
    }
}

// The order must follow the fields of Identity: the two times share a type, so a swap would still
// compile.
VerifiedCodeCache::Identity VerifiedCodeCache::identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool VerifiedCodeCache::mayRemember(const struct stat& st, const timespec& now) const {
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           earlierBy(st.st_ctim, options_.settle, now) && earlierBy(st.st_mtim, options_.settle, now);
}

SigningInformation VerifiedCodeCache::signingInformation(const StaticCode& code) {
    // The file system stamps writes with its coarse clock: taken before the identity, so that any
    // write after it carries this time or a later one.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    Descriptor signature(code.openSignature());
    const struct stat codeStat = statOf(code.fd(), code.path());
    const struct stat signatureStat = statOf(signature.get(), code.path() + kSignatureSuffix);
    const Identity codeIdentity = identityOf(codeStat);
    const Identity signatureIdentity = identityOf(signatureStat);
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->code == codeIdentity && it->signature == signatureIdentity) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().info;
            }
        }
        // Counted before the check runs, so a verification that throws counts too.
        ++verifications_;
    }
    // A write during this check leaves the entry with the earlier identity, which later calls will
    // not match.
    SigningInformation info = code.signingInformation(signature.get());
    if (options_.capacity == 0 || !mayRemember(codeStat, now) || !mayRemember(signatureStat, now)) return info;
    // The entry closes its descriptor when dropped, so it needs a duplicate of its own; 3 keeps it
    // off the standard streams.
    Descriptor heldCode(::fcntl(code.fd(), F_DUPFD_CLOEXEC, 3));
    if (heldCode.get() < 0) return info;  // out of descriptors: verified, just not remembered
    std::lock_guard lock(mutex_);
    // The lock was free during verification, so a second thread may have stored the same pair; our
    // descriptors then close on return.
    for (const auto& e : entries_) {
        if (e.code == codeIdentity && e.signature == signatureIdentity) return info;  // another call was first
    }
    entries_.push_front(Entry{codeIdentity, signatureIdentity, heldCode.release(), signature.release(), info});
    while (entries_.size() > options_.capacity) {
        ::close(entries_.back().codeFd);
        ::close(entries_.back().signatureFd);
        entries_.pop_back();
    }
    return info;
}

std::uint64_t VerifiedCodeCache::verifications() const {
    std::lock_guard lock(mutex_);
    return verifications_;
}

}  // namespace platform::codesign
