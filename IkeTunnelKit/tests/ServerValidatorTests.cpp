/*
 * Runs the server validator against real TLS endpoints on a loopback address, with certificates
 * issued by throwaway test authorities. A check starts in validate() and reports through a
 * completion handler, which Results stores under a lock so that the test thread can wait for it.
 * Time-outs run on a manual scheduler and pass only when a test advances it. Other tests cover
 * addresses settled without a connection, loading a root from a file, and the root that comes with
 * the build.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/ServerValidator.h"
#include "RecordingLogger.h"
#include "fakebackend/TestPki.h"
#include "ikev2/CertificateEndpoint.h"
#include "testing/ManualScheduler.h"

namespace IkeTunnelKit {
namespace {

using orbis::testsupport::CertificateEndpoint;
using Exception = ServerValidationOperation::Exception;
using Result = ServerValidationOperation::Result;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every result a check reported, in order, from whatever thread.
class Results {
public:
    // The handler keeps a bare pointer to this object, so the Results must outlive any check that
    // may still call it.
    ServerValidationOperation::CompletionHandler handler() {
        return [this](const Result& r) {
            std::lock_guard lock(mutex_);
            results_.push_back(r);
            changed_.notify_all();
        };
    }
    // Returns at once if a result is already stored, so a limit of 0ms is a plain poll. The result
    // is left in place, and running out of time gives nullopt.
    std::optional<Result> waitForFirst(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return !results_.empty(); })) return std::nullopt;
        return results_.front();
    }
    std::vector<Result> all() const {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Result> results_;
};

// The validator lets go of a check just after its completion has run, on the check's queue.
bool releasesAllChecks(const ServerValidator& validator) {
    // The release happens on another thread, so it is polled for; the deadline turns a check that
    // is never released into a failed test instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!validator.operations().empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class ServerValidatorTest : public ::testing::Test {
protected:
    // The logger is process-wide, so it is installed for each test and taken out again afterwards,
    // leaving no recorder behind for later tests.
    void SetUp() override { IkeTunnelKitConfiguration::set(logger); }
    void TearDown() override { IkeTunnelKitConfiguration::set(std::shared_ptr<IkeTunnelKitLogger>()); }

    std::shared_ptr<ServerValidator> validator(std::vector<std::uint8_t> root) {
        return ServerValidator::make({std::move(root), &scheduler});
    }
    std::vector<std::uint8_t> rootOf(const fakebackend::TestPki& pki) {
        return ServerValidator::derFromPem(readFile(pki.caCertificateFile())).value();
    }

    const std::string address = CertificateEndpoint::processLoopbackAddress();
    // Declared before the two authorities that keep their files in it, so it is created before
    // them and removed after them.
    fakebackend::TemporaryDirectory dir{"ike-check"};
    fakebackend::TestPki pki{dir.path() / "builtin"};
    fakebackend::TestPki otherPki{dir.path() / "other"};
    // Validators get a bare pointer to this. They are locals of the test bodies and so are gone
    // before the fixture is destroyed.
    platform::testing::ManualScheduler scheduler;
    std::shared_ptr<testing::RecordingLogger> logger = std::make_shared<testing::RecordingLogger>();
};

TEST_F(ServerValidatorTest, JudgesTheServersChainAgainstTheBuiltInRootOnly) {
    struct Case {
        const char* name;
        enum { ownRoot, otherRoot, otherIp, closedPort, brokenRoot } setup;
        // Compared with the result's failure, so nullopt stands for a check that must succeed.
        std::optional<Exception> expected;
    };
    const std::vector<Case> cases = {
        {"chain to the built-in root", Case::ownRoot, std::nullopt},
        {"chain to another root the default trust store holds", Case::otherRoot, Exception::invalidServerIdentity},
        {"certificate for another IP address", Case::otherIp, Exception::invalidServerIdentity},
        {"nothing listens on the port", Case::closedPort, Exception::serverUnreachable},
        {"built-in root that is no certificate", Case::brokenRoot, Exception::missingLocalAnchorCert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto issuer = c.setup == Case::otherRoot ? &otherPki : &pki;
        // The pointer difference is the case's index, giving gw-0 to gw-4, so cases sharing an
        // authority do not share a certificate name.
        auto leaf = issuer->issueServerCertificate(std::string("gw-") + std::to_string(&c - cases.data()),
                                                   {c.setup == Case::otherIp ? "127.0.0.1" : address});
        // The other root in the default trust store: it must still not count.
        ::setenv("SSL_CERT_FILE", otherPki.caCertificateFile().c_str(), 1);
        // Stays null in the closed-port case, so that nothing accepts the connection.
        std::unique_ptr<CertificateEndpoint> endpoint;
        if (c.setup != Case::closedPort) {
            endpoint = std::make_unique<CertificateEndpoint>(
                CertificateEndpoint::Options{address, leaf.certificateFile, leaf.privateKeyFile, false, std::nullopt, {}});
        }
        // The other-root case also gets the root of pki: only the issuer of the server's
        // certificate changes, which is what makes the chain fail.
        auto root = c.setup == Case::brokenRoot ? std::vector<std::uint8_t>{0x30, 0x82, 0x01, 0x02, 0x03} : rootOf(pki);
        auto checker = validator(root);
        Results results;
        checker->validate(address, results.handler());
        auto result = results.waitForFirst();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->failure, c.expected) << result->description();
        if (endpoint) {
            // The handshake was broken off at the certificate: no request ever reached the server.
            ASSERT_TRUE(endpoint->waitForServed(1));
            // Holds for the successful case as well, since the verdict needs only the certificate.
            // The broken-root case also connects once before it fails.
            EXPECT_EQ(endpoint->connections(), 1);
            EXPECT_EQ(endpoint->handshakesCompleted(), 0);
            EXPECT_EQ(endpoint->bytesReceived(), 0u);
        }
        // Waiting until the check has been let go first means that a wrongly repeated result would
        // show up in the count below.
        EXPECT_TRUE(releasesAllChecks(*checker));
        EXPECT_EQ(results.all().size(), 1u);
        ::unsetenv("SSL_CERT_FILE");
    }
}

TEST_F(ServerValidatorTest, LocalhostPassesAtOnceWithoutTraffic) {
    auto checker = validator(rootOf(pki));
    Results results;
    checker->validate("127.0.0.1", results.handler());
    // Reported before validate() returned, and not kept.
    ASSERT_EQ(results.all().size(), 1u);
    EXPECT_TRUE(results.all()[0].ok());
    EXPECT_TRUE(checker->operations().empty());
    // Compares the complete log, so any extra line, such as one about connecting, would fail the
    // test too.
    EXPECT_EQ(logger->lines(), (std::vector<std::string>{
                                   "debug [ServerValidationOperation] Starting server validation",
                                   "debug [ServerValidationOperation] Skipping validation because server IP is localhost",
                                   "debug [ServerValidationOperation] Server validation did finish with result: success(true)",
                               }));
    // No time-out was scheduled, so the shortcut is taken before the request is set up.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ServerValidatorTest, TextThatIsNoAddressFailsAtOnce) {
    auto checker = validator(rootOf(pki));
    // A host name is refused rather than looked up, and an otherwise valid address is refused once
    // it carries a port.
    for (const char* text : {"not an ip", "gateway.example.com", "10.0.0.1:4443", ""}) {
        SCOPED_TRACE(text);
        // Fresh for each text, so the expected count of one applies to this call alone.
        Results results;
        checker->validate(text, results.handler());
        ASSERT_EQ(results.all().size(), 1u);
        EXPECT_EQ(results.all()[0].failure, Exception::missingValidationUrl);
    }
    EXPECT_TRUE(checker->operations().empty());
}

TEST_F(ServerValidatorTest, SilentServerIsUnreachableOnceTheTimeOutPassesAndLateEventsCallNothing) {
    auto leaf = pki.issueServerCertificate("silent", {address});
    // The flag that is false for the other endpoints is true here: the server is there but never
    // answers, so only the time-out can end the check.
    CertificateEndpoint silent({address, leaf.certificateFile, leaf.privateKeyFile, true, std::nullopt, {}});
    auto checker = validator(rootOf(pki));
    Results results;
    checker->validate(address, results.handler());
    ASSERT_EQ(checker->operations().size(), 1u);
    // Keeps the check alive after the validator has dropped it, so that handle() can still be
    // called on it further down.
    auto operation = checker->operations()[0];

    // Stops one millisecond short of the limit. The real 200ms wait that follows gives a result
    // reported too early the chance to arrive, and the last 1ms then fires the timer.
    scheduler.advance(ServerValidationOperation::kRequestTimeout - 1ms);
    EXPECT_FALSE(results.waitForFirst(200ms).has_value());
    scheduler.advance(1ms);
    // A poll is enough, because the timer's work has finished by the time advance() returns.
    auto result = results.waitForFirst(0ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->failure, Exception::serverUnreachable);
    EXPECT_TRUE(checker->operations().empty());  // the timer ran on the check's queue through sync()

    // A second event after the result (the I/O ending, a late judgement) calls nothing.
    operation->handle(Result::success());
    operation->handle(Result::failed(Exception::serverUnreachable));
    EXPECT_EQ(results.all().size(), 1u);
}

TEST_F(ServerValidatorTest, RootFromASettingsFileInPemOrDer) {
    const auto der = rootOf(pki);
    {
        // The inner scope closes both streams, so their contents are flushed to disk before the
        // files are read back.
        std::ofstream out(dir.path() / "root.der", std::ios::binary);
        out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        std::ofstream bad(dir.path() / "bad.pem");
        // The markers are in order but the body is no certificate, so finding the markers must not
        // be enough to accept a file.
        bad << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    }
    // PEM and DER files of the same certificate must give identical bytes, so callers need not
    // know which form they were handed.
    EXPECT_EQ(ServerValidator::rootCAFromFile(pki.caCertificateFile()), der);
    EXPECT_EQ(ServerValidator::rootCAFromFile(dir.path() / "root.der"), der);
    EXPECT_EQ(ServerValidator::rootCAFromFile(dir.path() / "bad.pem"), std::nullopt);
    // A missing file gives the same nullopt as an unusable one; the caller cannot tell the two
    // apart from the result.
    EXPECT_EQ(ServerValidator::rootCAFromFile(dir.path() / "missing.pem"), std::nullopt);
}

TEST_F(ServerValidatorTest, BuiltInRootComesFromTheBuild) {
    // The build names no organisation root in CI: the built-in one is empty, and the check then
    // refuses every server rather than trusting any.
    const auto builtIn = ServerValidator::builtInRootCA();
    auto leaf = pki.issueServerCertificate("builtin", {address});
    // A real server listens here, so a refusal comes from judging the certificate and not from a
    // failed connection.
    CertificateEndpoint endpoint({address, leaf.certificateFile, leaf.privateKeyFile, false, std::nullopt, {}});
    auto checker = ServerValidator::make({builtIn, &scheduler});
    Results results;
    checker->validate(address, results.handler());
    auto result = results.waitForFirst();
    ASSERT_TRUE(result.has_value());
    // Handles both kinds of build. Either way the check must fail; only the reason depends on
    // whether a root was built in.
    if (builtIn.empty()) {
        EXPECT_EQ(result->failure, Exception::missingLocalAnchorCert);
    } else {
        EXPECT_EQ(result->failure, Exception::invalidServerIdentity);  // a test CA is never the organisation's
    }
}

}  // namespace
}  // namespace IkeTunnelKit
