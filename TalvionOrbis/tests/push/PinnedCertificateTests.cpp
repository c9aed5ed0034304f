// Where the pinned broker certificate comes from: the settings the backend hosts are read from can
// name another file than the application's own resource.
#include <cstdio>
#include <fstream>
#include <memory>

#include <QFileInfo>

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include "../storage/StorageTestSupport.h"
#include "MQTT/BrokerCertificate.h"
#include "MQTT/SSLCertificateValidator.h"
#include "fakebackend/TestPki.h"
#include "Shared/API/BackendHosts.h"
#include "testing/TestSupport.h"

namespace orbis::testing {
namespace {

// Follows the lookup order for the certificate path: environment, settings file, then the bundled
// resource. The steps share files, so their order counts: the pinned file is removed only after
// the lookups that need it.
TEST(PinnedCertificateTest, SettingsNameAnotherFileAndAMissingFileIsNone) {
    platform::testing::TemporaryDirectory dir{"pin"};
    const auto pinned = dir.path() / "broker.der";
    const auto other = dir.path() / "other.der";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything looks for it. Its content is no certificate, which does not matter here as only
    // paths are compared.
    std::ofstream(pinned) << "der";
    std::ofstream(other) << "der";
    const auto settings = dir.path() / "backend.json";

    std::ofstream(settings) << R"({"mqttCertificateFile": ")" + pinned.string() + R"("})";
    // The second argument stands for the environment; empty means that only the file speaks.
    auto fromFile = BackendHosts::load(settings, {});
    EXPECT_TRUE(fromFile.problems().empty());
    // brokerCertificateLocator returns a function, and the second pair of parentheses performs the
    // lookup.
    EXPECT_EQ(brokerCertificateLocator(fromFile)(), QString::fromStdString(pinned.string()));

    // The settings file still names broker.der, so getting other.der shows that the environment
    // wins.
    auto fromEnvironment = BackendHosts::load(settings, {{"ORBIS_MQTT_CERTIFICATE_FILE", other.string()}});
    EXPECT_EQ(brokerCertificateLocator(fromEnvironment)(), QString::fromStdString(other.string()));

    // Looked up at every handshake: a file that goes away is none from then on.
    auto locator = brokerCertificateLocator(fromFile);
    std::filesystem::remove(pinned);
    EXPECT_FALSE(locator());

    // Opening the stream again truncates the file, so the earlier setting is gone. A number where
    // a path belongs is noted as one problem and the setting counts as absent; loading still
    // returns.
    std::ofstream(settings) << R"({"mqttCertificateFile": 5})";
    auto malformed = BackendHosts::load(settings, {});
    EXPECT_EQ(malformed.problems().size(), 1u);
    EXPECT_FALSE(malformed.mqttCertificateFile());

    // Without a setting: the application's own resource, which a build without one does not have.
    EXPECT_EQ(bundledBrokerCertificatePath(), ":/orbis/certificates/mqtt.der");
    // Compares presence with presence, so the expectation holds in builds with and without the
    // resource.
    EXPECT_EQ(brokerCertificateLocator(std::nullopt)().has_value(),
              QFileInfo::exists(bundledBrokerCertificatePath()));
}

}  // namespace
}  // namespace orbis::testing

namespace orbis::testing {
namespace {

// OpenSSL objects must be released through their own function, not with delete; this lets
// unique_ptr do so.
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// Reads the first certificate of a PEM file and hands ownership to the caller; the result is null
// if none can be read. The file must exist, and it is closed on return.
std::unique_ptr<X509, X509Free> readPem(const std::filesystem::path& file) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "r"), &std::fclose);
    return std::unique_ptr<X509, X509Free>(PEM_read_X509(in.get(), nullptr, nullptr, nullptr));
}

// Shows that the public key decides. A different certificate for another host passes because it
// was issued for the pinned private key, whereas one from the same authority for the same address
// is refused because its key differs.
TEST(SSLCertificateValidatorTest, OnlyTheSameKeyPassesAndEveryOutcomeIsLogged) {
    platform::testing::TemporaryDirectory dir{"validator"};
    fakebackend::TestPki pki(dir.path() / "pki");
    const auto pinned = pki.issueServerCertificate("pinned", {"127.0.0.1"});
    // Passing the pinned private key file makes this certificate share its key, while its name,
    // other.example, differs.
    const auto sameKey = pki.issueServerCertificate("same-key", {}, {"other.example"}, pinned.privateKeyFile);
    const auto otherKey = pki.issueServerCertificate("other-key", {"127.0.0.1"});
    const auto garbage = dir.path() / "garbage.der";
    std::ofstream(garbage) << "not a certificate";
    // The right certificate in the wrong encoding: it must fail while loading, before any
    // comparison.
    const auto pemInsteadOfDer = pinned.certificateFile;

    struct Case {
        const char* name;
        std::filesystem::path local;
        std::filesystem::path server;  // PEM; empty: no server certificate
        bool accepted;
        // Matched as a part of the log, so a row may give just the fixed beginning of a message.
        std::string line;
    };
    const std::vector<Case> cases = {
        {"same certificate", pinned.derCertificateFile, pinned.certificateFile, true,
         "[SSLValidator] Certificate validation succeeded"},
        {"other certificate, same key", pinned.derCertificateFile, sameKey.certificateFile, true,
         "[SSLValidator] Certificate validation succeeded"},
        {"same CA, other key", pinned.derCertificateFile, otherKey.certificateFile, false,
         "[SSLValidator] Certificate validation failed"},
        {"no server certificate", pinned.derCertificateFile, {}, false, "[SSLValidator] Certificate validation failed"},
        {"unreadable local file", dir.path() / "missing.der", pinned.certificateFile, false,
         "[SSLValidator] Failed to get local certificate's data: "},
        {"local file not DER", garbage, pinned.certificateFile, false, "[SSLValidator] Failed to load local certificate"},
        {"local file PEM", pemInsteadOfDer, pinned.certificateFile, false,
         "[SSLValidator] Failed to load local certificate"},
    };
    const SSLCertificateValidator validator;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The validator gets only a raw pointer, so this owner has to outlive the call. An empty
        // path becomes null, the case of a peer that showed no certificate.
        auto server = c.server.empty() ? nullptr : readPem(c.server);
        LogWatch log;
        int calls = 0;
        // Starts as the opposite of the expected result, so a callback that never runs cannot
        // pass: a row expecting true begins with false.
        bool accepted = !c.accepted;
        validator.validate(QString::fromStdString(c.local.string()), server.get(), [&](bool result) {
            ++calls;
            accepted = result;
        });
        // Checked directly after the call, so the answer has to come before validate returns, and
        // exactly once on every path in the table.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
    }
}

}  // namespace
}  // namespace orbis::testing
