// Checks of the namespace fixture itself, so that a broken fixture shows here and not as a puzzling
// failure in a test that uses it.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "netns/NetworkNamespace.h"
#include "netns/OpenVpnServer.h"
#include "netns/TestPki.h"

using namespace orbis::testsupport;

namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(NetnsFixture, NamespaceIsUniqueAndRemovedWithItsEtcFiles) {
    ORBIS_SKIP_WITHOUT_NETNS();
    std::string name;
    std::filesystem::path etc;
    // Taken before the namespace exists, as the reference for both later comparisons with the
    // host's file.
    const std::string hostResolv = readFile("/etc/resolv.conf");
    {
        // The inner scope ends the namespace's life, so the checks after it see what the
        // destructor left behind.
        NetworkNamespace ns("fx");
        name = ns.name();
        etc = ns.etcDirectory();
        // The process id in the name keeps test processes that run at the same time apart.
        EXPECT_NE(name.find(std::to_string(::getpid())), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists("/run/netns/" + name));

        ns.setResolvConf("nameserver 192.0.2.53\n");
        EXPECT_EQ(ns.runOrThrow({"cat", "/etc/resolv.conf"}), "nameserver 192.0.2.53\n");
        // Writing in place inside the namespace reaches the namespace's file only.
        ns.runOrThrow({"cp", "/etc/hostname", "/etc/resolv.conf"});
        EXPECT_EQ(ns.readEtcFile("resolv.conf"), readFile("/etc/hostname"));
        EXPECT_EQ(readFile("/etc/resolv.conf"), hostResolv);

        CommandResult links = ns.run({"ip", "-o", "link"});
        ASSERT_TRUE(links.ok()) << links.output;
        EXPECT_NE(links.output.find("lo:"), std::string::npos);
        // "eth" also occurs in "veth" and in the "link/ether" that ip prints, so an Ethernet
        // device of another name is caught too.
        EXPECT_EQ(links.output.find("eth"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name));
    EXPECT_FALSE(std::filesystem::exists(etc));
    EXPECT_EQ(readFile("/etc/resolv.conf"), hostResolv);
}

TEST(NetnsFixture, PairIsJoinedAndBindMountsStayInside) {
    ORBIS_SKIP_WITHOUT_NETNS();
    NamespacePair pair(3);
    EXPECT_EQ(pair.leftAddress(), "10.201.0.13");
    CommandResult ping = pair.left().run({"ping", "-c", "1", "-W", "5", pair.rightAddress()});
    EXPECT_TRUE(ping.ok()) << ping.output;

    TemporaryDirectory run("run");
    // The temporary stream is destroyed at the end of the statement, so the marker is on disk
    // before the command lists the folder.
    std::ofstream(run.path() / "marker") << "x";
    RunOptions options;
    options.bindMounts.emplace_back(run.path(), "/run");
    options.input = "from stdin";
    // `ls` shows which folder is mounted on /run, and `cat` then copies stdin; it ends because the
    // input is closed after the text.
    CommandResult inside = pair.right().run({"sh", "-c", "ls /run; cat"}, options);
    ASSERT_TRUE(inside.ok()) << inside.output;
    EXPECT_NE(inside.output.find("marker"), std::string::npos);
    EXPECT_NE(inside.output.find("from stdin"), std::string::npos);
    // The mount belongs to the child's private mount namespace, so the host's /run must not show
    // the marker.
    EXPECT_FALSE(std::filesystem::exists("/run/marker"));
}

// Needs no namespace, hence no skip: both commands run directly on the host.
TEST(NetnsFixture, CommandFailuresAreReported) {
    CommandResult missing = runCommand({"/nonexistent/program"});
    // 127 is the status a shell also gives for a command that was not found.
    EXPECT_EQ(missing.exitCode, 127);
    // The sleep is far longer than the 50 ms limit, so only the kill can end it this early.
    CommandResult slow = runCommand({"sleep", "30"}, {}, std::chrono::milliseconds(50));
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.ok());
}

class OpenVpnServerFixture : public ::testing::TestWithParam<OpenVpnServer::Protocol> {};

TEST_P(OpenVpnServerFixture, ClientConnectsWithTheRightPasswordOnly) {
    ORBIS_SKIP_WITHOUT_NETNS();
    NamespacePair pair;
    TestPki pki;
    OpenVpnServer::Options options;
    options.protocol = GetParam();
    options.listenAddress = pair.leftAddress();
    options.dnsServers = {"10.8.0.1", "10.8.0.2"};
    OpenVpnServer server(pair.left(), pki, options);

    TemporaryDirectory client("ovpn-client");
    const auto credentials = client.path() / "credentials";
    // The client configuration refers to this file by path, and the second half of the test relies
    // on that.
    server.writeCredentials(credentials);
    std::ofstream(client.path() / "client.conf") << server.clientConfig(&credentials);
    {
        auto proc = pair.right().start({"openvpn", "--config", (client.path() / "client.conf").string()},
                                       client.path() / "client.log");
        // openvpn logs this line once the tunnel is up; a ping through the tunnel before that
        // could fail for no good reason.
        ASSERT_TRUE(proc->waitForLog("Initialization Sequence Completed", std::chrono::seconds(30))) << proc->log();
        // The client logs the pushed options separated by commas, so this one text checks both
        // servers and their order.
        EXPECT_NE(proc->log().find("dhcp-option DNS 10.8.0.1,dhcp-option DNS 10.8.0.2"), std::string::npos)
            << proc->log();
        CommandResult ping = pair.right().run({"ping", "-c", "1", "-W", "5", OpenVpnServer::tunnelAddress()});
        EXPECT_TRUE(ping.ok()) << ping.output;
        proc->stop();
    }

    // Rewriting the file is enough to give the next client a wrong password, since client.conf
    // stays the same.
    std::ofstream(credentials, std::ios::trunc) << "alice\nwrong\n";
    auto bad = pair.right().start({"openvpn", "--config", (client.path() / "client.conf").string()},
                                  client.path() / "client-bad.log");
    EXPECT_TRUE(bad->waitForLog("AUTH_FAILED", std::chrono::seconds(30))) << bad->log();
    // The second client has a log of its own, so the success line of the first cannot turn up
    // here.
    EXPECT_EQ(bad->log().find("Initialization Sequence Completed"), std::string::npos);
}

// The last argument names the instances, so the test names end in /udp and /tcp instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Protocols, OpenVpnServerFixture,
                         ::testing::Values(OpenVpnServer::Protocol::udp, OpenVpnServer::Protocol::tcp),
                         [](const auto& info) { return info.param == OpenVpnServer::Protocol::udp ? "udp" : "tcp"; });
