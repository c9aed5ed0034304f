/*
 * Checks when the cache may answer from memory and when it must verify again, using
 * verifications() to tell the two apart. Each test signs copies of system programs in its own
 * directory and waits until their change times lie in the past. It then calls the cache before and
 * after a change to the program or its signature. Most caches here use a settling time of zero, so
 * waiting for one clock tick is enough. Entries are kept only for files owned by root, so the
 * expected counts need the tests to run as root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "codesign/StaticCode.h"
#include "codesign/VerifiedCodeCache.h"
#include "codesign/testing/TestSigningIdentity.h"

using namespace platform::codesign;
using platform::codesign::testing::TestSigningIdentity;
namespace fs = std::filesystem;

namespace {

class VerifiedCodeCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        identity_ = new TestSigningIdentity(TestSigningIdentity::create("Orbis Test Signing"));
        other_ = new TestSigningIdentity(TestSigningIdentity::create("Someone Else"));
    }
    static void TearDownTestSuite() {
        delete identity_;
        delete other_;
    }
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "orbis-codecache.XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so it needs the writable buffer of
        // a local string.
        dir_ = ::mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string signedCopy(const char* program, const std::string& name) {
        const fs::path to = dir_ / name;
        fs::copy_file(program, to);
        identity_->sign(to);
        return to;
    }

    // Waits until the file system's clock has moved past the last change of `path` and its
    // signature: from then on any write gives them a change time they do not have now.
    static void waitUntilSettled(const std::string& path) {
        // The cache checks the change times of both files, so a signature that is still fresh
        // would prevent remembering as well.
        for (const std::string& p : {path, path + kSignatureSuffix}) {
            struct stat st{};
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            for (;;) {
                timespec now{};
                ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
                // Strictly later, as mayRemember() demands even with a settling time of zero:
                // equal times are not enough.
                if (now.tv_sec > st.st_ctim.tv_sec ||
                    (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // Takes the caller's cache so that the attempts show up in its count.
    static CodeSignError::Kind failureKind(VerifiedCodeCache& cache, const std::string& path) {
        try {
            cache.signingInformation(StaticCode::atPath(path));
        } catch (const CodeSignError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no error for " << path;
        return CodeSignError::Kind::io;
    }

    static TestSigningIdentity* identity_;
    static TestSigningIdentity* other_;
    fs::path dir_;
};
TestSigningIdentity* VerifiedCodeCacheTest::identity_ = nullptr;
TestSigningIdentity* VerifiedCodeCacheTest::other_ = nullptr;

void overwriteInPlace(const std::string& path) {
    // Same inode, same size, other bytes.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x7f');
}

}  // namespace

TEST_F(VerifiedCodeCacheTest, UnchangedCodeIsVerifiedOnceAndOnlyWhenItMayBeRemembered) {
    const auto settled = signedCopy("/bin/true", "settled");
    const auto fresh = signedCopy("/bin/true", "fresh");
    const auto groupWritable = signedCopy("/bin/true", "group-writable");
    // This moves the change time, so it has to come before the wait; the permission is then the
    // only obstacle to remembering.
    fs::permissions(groupWritable, fs::perms::group_write, fs::perm_options::add);
    waitUntilSettled(settled);
    waitUntilSettled(groupWritable);

    VerifiedCodeCache cache({32, std::chrono::nanoseconds(0)});
    const auto first = cache.signingInformation(StaticCode::atPath(settled));
    // The right side bypasses the cache, so the remembered chain is compared with an independent
    // verification.
    EXPECT_EQ(first, StaticCode::atPath(settled).signingInformation());
    EXPECT_EQ(cache.signingInformation(StaticCode::atPath(settled)), first);
    EXPECT_EQ(cache.verifications(), 1u);

    // Others may write it: verified in full every time.
    cache.signingInformation(StaticCode::atPath(groupWritable));
    cache.signingInformation(StaticCode::atPath(groupWritable));
    // One for the settled program and two for the group-writable one.
    EXPECT_EQ(cache.verifications(), 3u);

    // Changed a moment ago (within the settling time): a write in the same clock tick would not
    // show, so it is verified in full again.
    VerifiedCodeCache careful;
    careful.signingInformation(StaticCode::atPath(fresh));
    careful.signingInformation(StaticCode::atPath(fresh));
    EXPECT_EQ(careful.verifications(), 2u);
}

TEST_F(VerifiedCodeCacheTest, ChangedCodeIsVerifiedAgain) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        CodeSignError::Kind refusal;
        // A check that fails still counts, because the counter rises before verification starts; a
        // missing signature throws before the counter is reached.
        std::uint64_t fullChecks;  // after the change, for the two calls (no signature: none to check)
    };
    const std::vector<Case> cases = {
        {"new bytes in the same inode", overwriteInPlace, CodeSignError::Kind::invalidSignature, 2},
        {"new bytes, modification time put back",
         [](const std::string& path) {
             // Only access and modification times can be set. utimensat itself moves the change
             // time, and that gives the write away.
             struct stat before{};
             ::stat(path.c_str(), &before);
             overwriteInPlace(path);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         },
         CodeSignError::Kind::invalidSignature, 2},
        {"replaced by an unsigned file",
         [this](const std::string& path) {
             // The rename puts a different inode under the same path. Without a signature file,
             // opening it fails first, hence no full check.
             const fs::path other = dir_ / "replacement";
             fs::copy_file("/bin/false", other);
             fs::rename(other, path);
             fs::remove(path + kSignatureSuffix);
         },
         CodeSignError::Kind::unsignedCode, 0},
        {"replaced by another file under the old signature",
         [this](const std::string& path) {
             // The old signature file stays and still describes the bytes of /bin/true, so the
             // check runs and fails.
             const fs::path other = dir_ / "replacement";
             fs::copy_file("/bin/false", other);
             fs::rename(other, path);
         },
         CodeSignError::Kind::invalidSignature, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = signedCopy("/bin/true", "program");
        waitUntilSettled(path);
        // A new cache for each case lets the count start from zero.
        VerifiedCodeCache cache({32, std::chrono::nanoseconds(0)});
        cache.signingInformation(StaticCode::atPath(path));
        // Held open the whole time, as the helper holds the program it is about to start.
        const StaticCode opened = StaticCode::atPath(path);
        // A hit through a handle opened earlier: the identity comes from its descriptor, so the
        // count stays at one.
        cache.signingInformation(opened);
        ASSERT_EQ(cache.verifications(), 1u);

        c.change(path);
        EXPECT_EQ(failureKind(cache, path), c.refusal);
        EXPECT_EQ(failureKind(cache, path), c.refusal);  // failures are never remembered
        EXPECT_EQ(cache.verifications(), 1u + c.fullChecks);
        // The next case reuses the name, and copy_file would refuse an existing target. Removing a
        // signature that is already gone does no harm.
        fs::remove(path);
        fs::remove(path + kSignatureSuffix);
    }
}

TEST_F(VerifiedCodeCacheTest, ANewSignatureOverTheSameBytesIsVerifiedAgain) {
    const auto path = signedCopy("/bin/true", "resigned");
    waitUntilSettled(path);
    VerifiedCodeCache cache({32, std::chrono::nanoseconds(0)});
    const auto ours = cache.signingInformation(StaticCode::atPath(path));
    // Only the signature file changes; the executable keeps its identity, so a lookup by the
    // program alone would return the old chain.
    other_->sign(path);
    const auto theirs = cache.signingInformation(StaticCode::atPath(path));
    EXPECT_FALSE(sameSigner(ours, theirs));
    EXPECT_EQ(theirs, StaticCode::atPath(path).signingInformation());
}

TEST_F(VerifiedCodeCacheTest, HeldDescriptorsAreBoundedAndClosedWithTheCache) {
    const auto countOpen = [] {
        std::size_t n = 0;
        // The iterator's own descriptor is counted too, but equally in every call, so differences
        // are exact.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    std::vector<std::string> programs;
    for (int i = 0; i < 4; ++i) programs.push_back(signedCopy("/bin/true", "p" + std::to_string(i)));
    // A program that had not settled would not be remembered, and the descriptor count would come
    // out too low.
    for (const auto& p : programs) waitUntilSettled(p);
    const std::size_t before = countOpen();
    {
        VerifiedCodeCache cache({2, std::chrono::nanoseconds(0)});
        // After p0 to p3 with room for two, the list holds p3 and p2.
        for (const auto& p : programs) cache.signingInformation(StaticCode::atPath(p));
        EXPECT_EQ(countOpen(), before + 2 * 2);  // two entries, each the code and its signature
        cache.signingInformation(StaticCode::atPath(programs[0]));  // evicted: verified again
        // Four first verifications and one more for p0, which had been dropped.
        EXPECT_EQ(cache.verifications(), 5u);
    }
    EXPECT_EQ(countOpen(), before);
}
