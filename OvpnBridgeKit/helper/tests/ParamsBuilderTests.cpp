/*
 * Pins the exact argument list built for openvpn from the paths and DNS servers, and the rule that
 * derives the DNS tool's name from the service name. The order counts, because an option's values
 * follow it as separate elements.
 */
#include <gtest/gtest.h>

#include "OvpnBridgeKit/ParamsBuilder.h"

using namespace OvpnBridgeKit;

TEST(ParamsBuilder, CommandLineHasTheFixedLayout) {
    ParamsBuilder p("/opt/bin/ovpn", "/opt/bin/com.talvion.macos.orbis.ovpnDnsManager", "/run/h/private/config-1.ovpn",
                    "/run/h/private/mgmt-1.sock", {"10.0.0.2", "10.0.0.3"});
    // The up and down commands are one element each, with the tool's path in single quotes inside
    // it.
    const std::vector<std::string> expected = {
        "--management", "/run/h/private/mgmt-1.sock", "unix", "--management-query-passwords", "--management-hold",
        "--script-security", "2", "--mute", "5", "--hand-window", "30", "--dev", "tun", "--config",
        "/run/h/private/config-1.ovpn", "--ifconfig-ipv6", "fd00::1", "fd00::2", "--route-ipv6", "2000::/3",
        "--suppress-timestamps", "--up", "'/opt/bin/com.talvion.macos.orbis.ovpnDnsManager' set dns=10.0.0.2,10.0.0.3",
        "--down", "'/opt/bin/com.talvion.macos.orbis.ovpnDnsManager' restore"};
    EXPECT_EQ(p.managementParams, expected);
    EXPECT_EQ(p.managementParams.size(), 25u);

    ParamsBuilder empty("/b/ovpn", "/b/tool", "/c", "/s", {});
    // Without DNS servers the command is still built and ends in the blank after "set".
    EXPECT_EQ(empty.upCommand(), "'/b/tool' set ");
    EXPECT_EQ(empty.dnsCmdArguments(), "");
}

TEST(ParamsBuilder, DnsToolNameFollowsTheServiceName) {
    EXPECT_EQ(ParamsBuilder::dnsManagerName("com.talvion.macos.orbis.helper"), "com.talvion.macos.orbis.ovpnDnsManager");
    // A name without "helper" comes back unchanged; in the next one both occurrences are replaced,
    // not just the last.
    EXPECT_EQ(ParamsBuilder::dnsManagerName("org.example.service"), "org.example.service");
    EXPECT_EQ(ParamsBuilder::dnsManagerName("a.helper.helper"), "a.ovpnDnsManager.ovpnDnsManager");
}
