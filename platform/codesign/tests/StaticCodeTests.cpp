/*
 * Checks signature verification on real executables copied into a temporary directory, so that
 * signature files are written beside the copies and not beside the system programs. The tests sign
 * copies with two unrelated identities, then compare signer chains, damage or withhold signatures,
 * and judge a running child process. Refusals are compared by error kind, so a file rejected for
 * the wrong reason also fails the test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "codesign/StaticCode.h"
#include "codesign/testing/TestSigningIdentity.h"
#include "testing/TestSupport.h"

using namespace platform::codesign;
using platform::codesign::testing::TestSigningIdentity;
namespace fs = std::filesystem;

namespace {

// The identities are made once for the suite, as the tests only read them; the directory is new
// for each test.
class StaticCodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        identity_ = new TestSigningIdentity(TestSigningIdentity::create("Orbis Test Signing"));
        other_ = new TestSigningIdentity(TestSigningIdentity::create("Someone Else"));
    }
    static void TearDownTestSuite() {
        delete identity_;
        delete other_;
    }

    // copy_file throws when the target exists, so names must be distinct within a test.
    std::string copyOf(const char* program, const std::string& name) {
        fs::path to = dir_ / name;
        fs::copy_file(program, to);
        return to;
    }
    CodeSignError::Kind failureKind(const std::string& path) {
        try {
            StaticCode::atPath(path).signingInformation();
        } catch (const CodeSignError& e) {
            return e.kind();
        }
        // The value returned below equals a kind that one test expects, so this recorded failure
        // is what exposes a missing error there.
        ADD_FAILURE() << "no error for " << path;
        return CodeSignError::Kind::io;
    }

    static TestSigningIdentity* identity_;
    static TestSigningIdentity* other_;
    platform::testing::TemporaryDirectory directory_{"codesign"};
    // Initialised from directory_, which therefore has to be declared first.
    fs::path dir_ = directory_.path();
};
TestSigningIdentity* StaticCodeTest::identity_ = nullptr;
TestSigningIdentity* StaticCodeTest::other_ = nullptr;

}  // namespace

TEST_F(StaticCodeTest, SignedFilesCompareBySignerChain) {
    auto a = copyOf("/bin/true", "a");
    auto b = copyOf("/bin/false", "b");
    auto c = copyOf("/bin/true", "c");
    auto d = copyOf("/bin/true", "d");
    identity_->sign(a);
    identity_->sign(b);
    other_->sign(c);
    // The leaf keeps its key and common name, so only the issuing root separates this chain from
    // the one on a.
    identity_->reissuedUnderNewRoot("Orbis Test Signing").sign(d);

    auto ia = StaticCode::atPath(a).signingInformation();
    ASSERT_EQ(ia.size(), 2u);  // leaf and root
    EXPECT_TRUE(sameSigner(ia, StaticCode::atPath(b).signingInformation()));
    EXPECT_FALSE(sameSigner(ia, StaticCode::atPath(c).signingInformation()));
    // Same key, other root: the chains differ in a position.
    EXPECT_FALSE(sameSigner(ia, StaticCode::atPath(d).signingInformation()));
    // An empty chain matches nothing, not even another empty one, so two files without signers do
    // not count as equal.
    EXPECT_FALSE(sameSigner({}, {}));
    EXPECT_FALSE(sameSigner(ia, {}));
}

TEST_F(StaticCodeTest, BrokenMissingAndUnsignedCodeIsRefused) {
    auto tampered = copyOf("/bin/true", "tampered");
    identity_->sign(tampered);
    // The byte is appended after signing, so the signature still describes the shorter file.
    std::ofstream(tampered, std::ios::app) << 'x';

    auto unsignedCode = copyOf("/bin/true", "unsigned");

    auto garbage = copyOf("/bin/true", "garbage");
    std::ofstream(garbage + ".sig") << "not a signature";

    auto linked = copyOf("/bin/true", "linked");
    // The link leads to a valid signature over the same bytes, which leaves the link itself as the
    // only reason to refuse.
    identity_->sign(copyOf("/bin/true", "real"));
    fs::create_symlink(dir_ / "real.sig", linked + ".sig");

    EXPECT_EQ(failureKind(tampered), CodeSignError::Kind::invalidSignature);
    EXPECT_EQ(failureKind(unsignedCode), CodeSignError::Kind::unsignedCode);
    EXPECT_EQ(failureKind(garbage), CodeSignError::Kind::malformedSignature);
    EXPECT_EQ(failureKind(linked), CodeSignError::Kind::io);  // a linked signature file is not followed
    EXPECT_EQ(failureKind(dir_ / "absent"), CodeSignError::Kind::noSuchCode);
    EXPECT_EQ(failureKind(dir_), CodeSignError::Kind::notRegularFile);
}

TEST_F(StaticCodeTest, RunningProcessIsJudgedByItsOwnExecutable) {
    auto sleeper = copyOf("/bin/sleep", "sleeper");
    identity_->sign(sleeper);
    // Until exec, the child's /proc entry names the test binary. The loop below polls at 1 ms
    // intervals, up to 10000 times, so it gives up after roughly ten seconds.
    pid_t pid = ::fork();
    // If exec fails, _exit ends the child without running the exit handlers and test code
    // inherited from the parent.
    if (pid == 0) {
        ::execl(sleeper.c_str(), "sleeper", "30", nullptr);
        ::_exit(127);
    }
    // Wait until the child has exec'd (its /proc/PID/exe names the copy).
    for (int i = 0; i < 10000 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe") != sleeper; ++i) {
        ::usleep(1000);
    }
    auto info = StaticCode::ofProcess(pid, -1).signingInformation();
    EXPECT_TRUE(sameSigner(info, StaticCode::atPath(sleeper).signingInformation()));

    // Replacing the file on disk after start does not change what the process is judged by.
    fs::remove(sleeper);
    // The process is still running and its signature file still exists; either of the two calls
    // may be the one that throws.
    EXPECT_THROW(StaticCode::ofProcess(pid, -1).signingInformation(), CodeSignError);

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now; as a zombie it would still have a /proc entry.
    try {
        StaticCode::ofProcess(pid, -1);
        ADD_FAILURE() << "ended process accepted";
    } catch (const CodeSignError& e) {
        EXPECT_EQ(e.kind(), CodeSignError::Kind::noSuchCode);
    }
    // The test binary itself carries no signature.
    try {
        StaticCode::self().signingInformation();
        ADD_FAILURE() << "unsigned self accepted";
    } catch (const CodeSignError& e) {
        EXPECT_EQ(e.kind(), CodeSignError::Kind::unsignedCode);
    }
}
