// Where the pinned broker certificate comes from: the settings the backend hosts are read from can
// name another file than the application's own resource.
#include <fstream>

#include <QFileInfo>

#include <gtest/gtest.h>

#include "MQTT/BrokerCertificate.h"
#include "Shared/API/BackendHosts.h"
#include "testing/TestSupport.h"

namespace orbis::testing {
namespace {

TEST(PinnedCertificateTest, SettingsNameAnotherFileAndAMissingFileIsNone) {
    platform::testing::TemporaryDirectory dir{"pin"};
    const auto pinned = dir.path() / "broker.der";
    const auto other = dir.path() / "other.der";
    std::ofstream(pinned) << "der";
    std::ofstream(other) << "der";
    const auto settings = dir.path() / "backend.json";

    std::ofstream(settings) << R"({"mqttCertificateFile": ")" + pinned.string() + R"("})";
    auto fromFile = BackendHosts::load(settings, {});
    EXPECT_TRUE(fromFile.problems().empty());
    EXPECT_EQ(brokerCertificateLocator(fromFile)(), QString::fromStdString(pinned.string()));

    auto fromEnvironment = BackendHosts::load(settings, {{"ORBIS_MQTT_CERTIFICATE_FILE", other.string()}});
    EXPECT_EQ(brokerCertificateLocator(fromEnvironment)(), QString::fromStdString(other.string()));

    // Looked up at every handshake: a file that goes away is none from then on.
    auto locator = brokerCertificateLocator(fromFile);
    std::filesystem::remove(pinned);
    EXPECT_FALSE(locator());

    std::ofstream(settings) << R"({"mqttCertificateFile": 5})";
    auto malformed = BackendHosts::load(settings, {});
    EXPECT_EQ(malformed.problems().size(), 1u);
    EXPECT_FALSE(malformed.mqttCertificateFile());

    // Without a setting: the application's own resource, which a build without one does not have.
    EXPECT_EQ(bundledBrokerCertificatePath(), ":/orbis/certificates/mqtt.der");
    EXPECT_EQ(brokerCertificateLocator(std::nullopt)().has_value(),
              QFileInfo::exists(bundledBrokerCertificatePath()));
}

}  // namespace
}  // namespace orbis::testing
