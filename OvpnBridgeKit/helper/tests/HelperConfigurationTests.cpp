#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "OvpnBridgeKit/HelperConfiguration.h"
#include "testing/TestSupport.h"

using OvpnBridgeKit::HelperConfiguration;
namespace fs = std::filesystem;

// The helper trusts its settings file only when it is root's alone; anything else stops it.
TEST(HelperConfiguration, OnlyARootOwnedFileOthersCannotWriteIsTaken) {
    if (::geteuid() != 0) GTEST_FAIL() << "makes files of other users: run as root";
    platform::testing::TemporaryDirectory dir("helper-settings");
    const fs::path good = dir.path() / "good.conf";
    std::ofstream(good) << "# comment\n\n  operator-group =  vpn-ops  \n";
    ::chmod(good.c_str(), 0644);
    EXPECT_EQ(HelperConfiguration::load(good.string()).operatorGroup, "vpn-ops");
    EXPECT_EQ(HelperConfiguration::load((dir.path() / "missing.conf").string()).operatorGroup,
              HelperConfiguration::defaults().operatorGroup);

    struct Case {
        const char* name;
        std::string text;
        uid_t owner;
        mode_t mode;
        bool link;
    };
    const Case cases[] = {
        {"another user's", "operator-group = vpn-ops\n", 65534, 0644, false},
        {"writable by its group", "operator-group = vpn-ops\n", 0, 0664, false},
        {"writable by others", "operator-group = vpn-ops\n", 0, 0646, false},
        {"a link to a good file", "", 0, 0644, true},
        {"an unknown key", "operator-group = vpn-ops\nplugin = /tmp/x.so\n", 0, 0644, false},
        {"a bad group name", "operator-group = Root;rm\n", 0, 0644, false},
        {"no value", "operator-group\n", 0, 0644, false},
        {"too large", "# " + std::string(HelperConfiguration::kMaxFileSize, 'x') + "\n", 0, 0644, false},
        {"a relative IKEv2 roots file", "ikev2-trust-roots = roots.pem\n", 0, 0644, false},
        {"an IKEv2 roots file that is missing", "ikev2-trust-roots = " + (dir.path() / "none.pem").string() + "\n", 0,
         0644, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / "bad.conf";
        fs::remove(file);
        if (c.link) {
            fs::create_symlink(good, file);
        } else {
            std::ofstream(file) << c.text;
            ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        }
        EXPECT_THROW(HelperConfiguration::load(file.string()), std::runtime_error);
    }
    // What the installation writes reads back as itself.
    HelperConfiguration written;
    written.operatorGroup = "netdev";
    EXPECT_EQ(HelperConfiguration::parse(written.text()).operatorGroup, "netdev");
    EXPECT_EQ(HelperConfiguration::parse(written.text()).ikev2TrustRootsFile, "");
    written.ikev2TrustRootsFile = "/etc/orbis/ikev2-roots.pem";
    EXPECT_EQ(HelperConfiguration::parse(written.text()).ikev2TrustRootsFile, written.ikev2TrustRootsFile);
}

// The IKEv2 roots file the settings name is read with the settings, under the same rules, one
// entry per certificate; what else it may hold is white space.
TEST(HelperConfiguration, TheIkeRootsFileIsReadCertificateByCertificate) {
    if (::geteuid() != 0) GTEST_FAIL() << "makes files of other users: run as root";
    platform::testing::TemporaryDirectory dir("helper-settings");
    const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
    const std::string b = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----";
    const fs::path settings = dir.path() / "helper.conf", roots = dir.path() / "roots.pem";
    std::ofstream(settings) << "ikev2-trust-roots = " << roots.string() << "\n";
    ::chmod(settings.c_str(), 0644);
    std::ofstream(roots) << "\n" << a << "\n\r\n" << b;
    ::chmod(roots.c_str(), 0644);
    const auto loaded = HelperConfiguration::load(settings.string());
    EXPECT_EQ(loaded.operatorGroup, HelperConfiguration::defaults().operatorGroup);
    EXPECT_EQ(loaded.ikev2TrustRoots, (std::vector<std::string>{a + "\n", b + "\n"}));

    ASSERT_EQ(::chown(roots.c_str(), 65534, 65534), 0);
    EXPECT_THROW(HelperConfiguration::load(settings.string()), std::runtime_error);

    struct Case {
        const char* name;
        std::string text;
    };
    const Case bad[] = {
        {"empty", "\n"},
        {"text before", "root:\n" + a},
        {"text between", a + "\nand\n" + b},
        {"a private key", a + "\n-----BEGIN PRIVATE KEY-----\nKKKK\n-----END PRIVATE KEY-----\n"},
        {"no end line", a + "\n-----BEGIN CERTIFICATE-----\nBBBB\n"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(HelperConfiguration::splitCertificates(c.text), std::runtime_error);
    }
}
