/*
 * Checks the text of the generated OpenVPN configuration, the refusal of malformed server
 * addresses, and the place where the file is saved. The fake certificate and key have fixed line
 * counts, which lets the layout test compare lines by index. The other tests use the same
 * request() and values() helpers, and one feeds the generated text to ConfigValidator, so
 * generator and validator have to agree.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "OvpnBridgeKit/ConfigValidator.h"
#include "OvpnBridgeKit/VPNConfigFile.h"
#include "bundle/Bundle.h"
#include "paths/StandardPaths.h"
#include "testing/TestSupport.h"

using namespace OvpnBridgeKit;

namespace {

std::string fakeCertificate() {
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    // 28 rows plus the BEGIN and END lines make 30; the index arithmetic in the layout test
    // depends on this. The last row is short, with 20 characters instead of 64.
    for (int i = 0; i < 28; ++i) pem += std::string(i == 27 ? 20 : 64, 'A' + i % 26) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

std::string fakeStaticKey() {
    std::string key = "#\n# 2048 bit OpenVPN static key\n#\n-----BEGIN OpenVPN Static key V1-----\n";
    for (int i = 0; i < 16; ++i) key += std::string(32, "0123456789abcdef"[i]) + "\n";
    return key + "-----END OpenVPN Static key V1-----\n";
}

VPNConfigTemplateValues values() { return {fakeCertificate(), fakeStaticKey()}; }

OpenVPNConnectionConfig request(OpenVPNConnectionProtocol p, std::string server = "198.51.100.7") {
    return OpenVPNConnectionConfig(std::nullopt, std::move(server), p, std::nullopt, "alice", "s3cret", "tag");
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        auto nl = text.find('\n', pos);
        // At the last line nl is npos, and substr() clamps the huge length to the end of the text.
        // A text ending in a newline would give one more, empty element.
        out.push_back(text.substr(pos, nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

}  // namespace

TEST(ConfigFile, LineLayoutForUdpAndTcp) {
    const auto udp = lines(VPNConfigFile::createConfigFile(request(OpenVPNConnectionProtocol::udp), values()));
    const auto tcp = lines(VPNConfigFile::createConfigFile(request(OpenVPNConnectionProtocol::tcp), values()));
    // For udp: 27 lines up to <ca>, 30 of certificate, 4 from </ca> to <tls-auth>, 3 comment
    // lines, 18 of key and </tls-auth> give 82. For tcp the explicit-exit-notify line is missing,
    // hence 81.
    ASSERT_EQ(udp.size(), 82u);
    ASSERT_EQ(tcp.size(), 81u);
    const std::vector<std::string> udpHead = {
        "client", "dev tun", "proto udp", "remote 198.51.100.7 1194", "explicit-exit-notify",
        "resolv-retry infinite", "remote-random", "nobind", "tun-mtu 1500", "tun-mtu-extra 32", "mssfix 1450",
        "persist-key", "persist-tun", "ping 60", "ping-restart 120", "ping-timer-rem", "reneg-sec 0", "comp-lzo",
        "remote-cert-tls server", "auth-user-pass", "verb 3", "pull", "fast-io", "connect-timeout 10",
        "cipher AES-256-CBC", "auth SHA512", "<ca>", "-----BEGIN CERTIFICATE-----"};
    for (std::size_t i = 0; i < udpHead.size(); ++i) EXPECT_EQ(udp[i], udpHead[i]) << "udp line " << i + 1;
    EXPECT_EQ(tcp[2], "proto tcp");
    EXPECT_EQ(tcp[3], "remote 198.51.100.7 8443");
    EXPECT_EQ(tcp[4], "resolv-retry infinite");  // line 5 is gone for tcp
    // The tail: end of the certificate, key direction, the tls-auth block with its comments.
    const std::vector<std::string> tail = {"-----END CERTIFICATE-----", "</ca>", "key-direction 1", "<tls-auth>", "#",
                                           "# 2048 bit OpenVPN static key", "#",
                                           "-----BEGIN OpenVPN Static key V1-----"};
    // The certificate begins at index 27, so its END line is at 27 + 29 = 56. That </ca> follows
    // directly shows that the PEM text's final newline leaves no blank line.
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(udp[56 + i], tail[i]) << "udp line " << 57 + i;
    EXPECT_EQ(udp[64], std::string(32, '0'));
    EXPECT_EQ(udp[80], "-----END OpenVPN Static key V1-----");
    EXPECT_EQ(udp[81], "</tls-auth>");
    EXPECT_EQ(udp.back(), tcp.back());
    const std::string text = VPNConfigFile::createConfigFile(request(OpenVPNConnectionProtocol::udp), values());
    EXPECT_NE(text.back(), '\n');
}

TEST(ConfigFile, WrittenFilePassesTheHelperCheck) {
    for (auto p : {OpenVPNConnectionProtocol::udp, OpenVPNConnectionProtocol::tcp}) {
        auto v = ConfigValidator::fromContents(VPNConfigFile::createConfigFile(request(p), values()));
        EXPECT_EQ(v.firstProblem(), std::nullopt);
    }
}

TEST(ConfigFile, ServerAddressThatWouldInjectLinesIsRefused) {
    // The address becomes part of the "remote" line, so a line break would start another directive
    // and a space another argument. An empty address is refused as well.
    for (const char* bad : {"10.0.0.1\nup /bin/sh", "10.0.0.1 1194\rx", "", "a b"}) {
        SCOPED_TRACE(bad);
        try {
            VPNConfigFile(request(OpenVPNConnectionProtocol::udp, bad), values());
            ADD_FAILURE() << "accepted";
        } catch (const VPNConfigFile::Error& e) {
            EXPECT_EQ(e.code(), VPNConfigFile::Exception::failedToCreateVPNConfigFile);
        }
    }
}

TEST(ConfigFile, SaveWritesIntoTheBundlesConfigFolder) {
    // Created before save(), because the expected path lies under this home directory.
    platform::testing::TemporaryHome home;
    static platform::Bundle app(std::map<std::string, std::string>{{"CFBundleIdentifier", "com.talvion.macos.orbis"}});
    platform::Bundle::setMain(app);
    VPNConfigFile file(request(OpenVPNConnectionProtocol::tcp), values());
    const std::string path = file.save();
    EXPECT_EQ(path, (home.path() / ".local/share/com.talvion.macos.orbis/VPNConfigs/config.ovpn").string());
    EXPECT_EQ(platform::paths::readFile(path), file.fileContents);
    // A second save replaces the first.
    VPNConfigFile second(request(OpenVPNConnectionProtocol::udp), values());
    // The file name is fixed, so a new request overwrites the previous configuration, whatever its
    // protocol.
    EXPECT_EQ(second.save(), path);
    EXPECT_EQ(platform::paths::readFile(path), second.fileContents);
}
