// The installed system's VPN environment with the VPN trust of the configuration in place of the
// built-in one, as a private gateway (the demo world's) needs it: the OpenVPN template's CA and
// tls-auth key and the IKEv2 root come from the files the settings name. A process of its own: the
// process reads its backend settings once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <QFile>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/ServerValidator.h"
#include "VPN/VPNFactory.h"
#include "fakebackend/TestPki.h"
#include "ikev2/CertificateEndpoint.h"
#include "testing/TestSupport.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using IkeTunnelKit::ServerValidationOperation;

std::string builtIn(const char* resource) {
    QFile file(resource);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

TEST(VPNFactoryTrust, TheDefaultEnvironmentTakesTheConfiguredTrustFiles) {
    platform::testing::TemporaryHome home;
    fakebackend::TemporaryDirectory dir{"vpn-trust"};
    fakebackend::TestPki pki{dir.path() / "pki"};
    const std::string openVPNCa = "-----BEGIN CERTIFICATE-----\nb3BlbnZwbi1jYQ==\n-----END CERTIFICATE-----\n";
    std::ofstream(dir.path() / "openvpn-ca.pem") << openVPNCa;
    ::setenv("ORBIS_OPENVPN_CA_FILE", (dir.path() / "openvpn-ca.pem").c_str(), 1);
    // A configured file that cannot be read leaves the built-in value.
    ::setenv("ORBIS_OPENVPN_TLS_AUTH_KEY_FILE", (dir.path() / "missing.key").c_str(), 1);
    ::setenv("ORBIS_IKEV2_CA_FILE", pki.caCertificateFile().c_str(), 1);

    const auto environment = VPNFactory::defaultEnvironment();
    EXPECT_EQ(environment.openVPN.templateValues.caCertificatePem, openVPNCa);
    EXPECT_EQ(environment.openVPN.templateValues.tlsAuthStaticKey, builtIn(":/orbis/vpn/openvpn-ta.key"));

    // The gateways' certificate check now trusts the configured root (the build names none).
    const std::string address = orbis::testsupport::CertificateEndpoint::processLoopbackAddress();
    const auto leaf = pki.issueServerCertificate("gateway", {address});
    orbis::testsupport::CertificateEndpoint endpoint(
        {address, leaf.certificateFile, leaf.privateKeyFile, false, std::nullopt, {}});
    std::mutex mutex;
    std::condition_variable done;
    std::optional<ServerValidationOperation::Result> result;
    IkeTunnelKit::IkeTunnelKitConfiguration::serverValidator()->validate(
        address, [&](const ServerValidationOperation::Result& r) {
            std::lock_guard lock(mutex);
            result = r;
            done.notify_all();
        });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 20s, [&] { return result.has_value(); }));
    EXPECT_EQ(result->failure, std::nullopt) << result->description();
}

}  // namespace
}  // namespace orbis::testing
