// The tunnel address over the interfaces of a network namespace the test makes: two openvpn-like
// tun devices, a user-space IPsec device and a tun device outside the tunnel's address range.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "Helpers/IPHelper.h"
#include "VPN/DefaultRouteReachability.h"
#include "netns/NetworkNamespace.h"

namespace orbis::testing {
namespace {

// Runs `body` on a thread that joined the namespace `name`; the test's own thread stays where it is.
template <typename Body>
void inNamespace(const std::string& name, Body body) {
    std::string failure;
    std::thread thread([&] {
        const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            failure = "cannot join namespace " + name;
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
        body();
    });
    thread.join();
    ASSERT_EQ(failure, "");
}

class TunnelAddressNamespaceTest : public ::testing::Test {
  protected:
    void SetUp() override { ORBIS_SKIP_WITHOUT_NETNS(); }
};

TEST_F(TunnelAddressNamespaceTest, TheLastMatchingInterfaceWithATunnelAddressWins) {
    orbis::testsupport::NetworkNamespace ns("tun");
    const std::vector<std::pair<std::string, std::string>> interfaces{
        {"tun7", "10.6.0.2/24"}, {"tun8", "10.6.0.3/24"}, {"ipsec0", "10.6.1.2/24"}, {"tun9", "10.9.0.2/24"}};
    for (const auto& [device, address] : interfaces) {
        ns.runOrThrow({"ip", "tuntap", "add", "dev", device, "mode", "tun"});
        ns.runOrThrow({"ip", "address", "add", address, "dev", device});
    }

    struct Case {
        const char* interfacePrefix;
        const char* addressPrefix;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"tun", "10.6.", "10.6.0.3"},
        {"ipsec", "10.6.", "10.6.1.2"},
        {"tun", "10.9.", "10.9.0.2"},
        {"tun7", "10.6.", "10.6.0.2"},
        {"wg", "10.6.", std::nullopt},
        {"ipsec", "10.9.", std::nullopt},
    };
    std::vector<std::optional<std::string>> found;
    inNamespace(ns.name(), [&] {
        for (const auto& c : cases) found.push_back(IPHelper::tunnelAddress(c.interfacePrefix, c.addressPrefix));
    });
    ASSERT_EQ(found.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].interfacePrefix) + " " + cases[i].addressPrefix);
        EXPECT_EQ(found[i], cases[i].expected);
    }
    // The test's own namespace has none of these devices.
    EXPECT_NE(IPHelper::tunnelAddress("tun", "10.6.0."), std::optional<std::string>("10.6.0.3"));
}

TEST_F(TunnelAddressNamespaceTest, TheNetworkIsReachableWhileADefaultRouteExists) {
    orbis::testsupport::NetworkNamespace ns("rch");
    ns.runOrThrow({"ip", "link", "set", "lo", "up"});
    // A veth pair with both ends inside: the kernel here has no dummy device type.
    ns.runOrThrow({"ip", "link", "add", "eth7", "type", "veth", "peer", "name", "eth7p"});
    ns.runOrThrow({"ip", "address", "add", "192.0.2.10/24", "dev", "eth7"});
    ns.runOrThrow({"ip", "link", "set", "eth7p", "up"});
    ns.runOrThrow({"ip", "link", "set", "eth7", "up"});
    std::vector<bool> answers;
    const auto ask = [&] { inNamespace(ns.name(), [&] { answers.push_back(DefaultRouteReachability().isReachable()); }); };
    ask();
    ns.runOrThrow({"ip", "route", "add", "default", "via", "192.0.2.1", "dev", "eth7"});
    ask();
    ns.runOrThrow({"ip", "route", "del", "default"});
    ns.runOrThrow({"ip", "-6", "address", "add", "2001:db8::10/64", "dev", "eth7", "nodad"});
    ns.runOrThrow({"ip", "-6", "route", "add", "default", "via", "2001:db8::1", "dev", "eth7"});
    ask();
    EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));
}

}  // namespace
}  // namespace orbis::testing
