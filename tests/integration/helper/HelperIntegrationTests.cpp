/*
 * Runs the helper, OpenVPN and a command-line client as real processes and judges them by the
 * client's output lines and exit code, the helper's log, the resolver file and the openvpn pid
 * file. The fixture signs copies of the programs, writes a user database and settings, starts the
 * helper in the right-hand network namespace and waits for its socket. Tests that need a tunnel
 * then start a server in the left-hand one. Each client() call is a new process that works through
 * a list of actions, so a test plays different callers by changing the program, the uid or the
 * environment. The settings-file test does without the fixture and starts the helper on its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "OvpnBridgeKit/VPNConfigFile.h"
#include "codesign/testing/TestSigningIdentity.h"
#include "netns/NetworkNamespace.h"
#include "netns/OpenVpnServer.h"
#include "netns/TestPki.h"
#include "netns/UserDatabase.h"
#include "paths/StandardPaths.h"

using namespace orbis::testsupport;
using platform::codesign::testing::TestSigningIdentity;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A missing or unreadable file reads as empty. For a missing pid file atoi() then gives 0, which
// the tests' "greater than 1" checks turn into a failure.
std::string readFile(const fs::path& p) { return platform::paths::readFile(p).value_or(""); }

bool hasLine(const std::string& output, const std::string& line) {
    std::istringstream in(output);
    std::string l;
    while (std::getline(in, l)) {
        if (l == line) return true;
    }
    return false;
}

const char* const kHostResolvConf = "nameserver 192.0.2.53\n";

class HelperEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        pair_ = std::make_unique<NamespacePair>();
        fs::permissions(bin_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        // Mode 0711: callers that play other uids can reach the socket by its path but cannot list
        // the folder. A later test compares this exact mode, so change both together.
        fs::permissions(sock_.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        const auto identity = TestSigningIdentity::create("Orbis Integration Signing");
        const auto other = TestSigningIdentity::create("Somebody Else");
        // Copies a program into bin_ with mode 0755, so that only its owner may write it. A null
        // `signer` leaves the copy unsigned; otherwise the signature goes into a file of its own
        // beside it, named with ".sig" added.
        auto install = [&](const fs::path& from, const std::string& name, const TestSigningIdentity* signer) {
            const fs::path to = bin_.path() / name;
            fs::copy_file(from, to);
            fs::permissions(to, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                    fs::perms::group_read | fs::perms::others_read);
            if (signer) signer->sign(to);
            return to;
        };
        helper_ = install(HELPER_PATH, "com.talvion.macos.orbis.helper", &identity);
        client_ = install(CLIENT_PATH, "client", &identity);
        // The same client binary as above, so these two differ from the accepted one only in their
        // signature.
        install(CLIENT_PATH, "client-unsigned", nullptr);
        install(CLIENT_PATH, "client-other", &other);
        // A signed copy of the system's openvpn. One test takes away its execute bits, which must
        // not happen to the installed program.
        install("/usr/sbin/openvpn", "ovpn", &identity);
        install(DNS_TOOL_PATH, "com.talvion.macos.orbis.ovpnDnsManager", &identity);
        install(CONFIG_READER_PATH, "com.talvion.macos.orbis.ovpnConfigReader", &identity);

        // The client namespace has its own resolver file, which the DNS tool rewrites in place,
        // and its own /run, where the DNS tool keeps its store.
        pair_->right().setResolvConf(kHostResolvConf);
        // The helper's own user database: the uids the tests play are its operators, but one.
        users_ = std::make_unique<UserDatabase>(pair_->right(), "orbis-test-operators");
        // The second list holds users that the database knows but that are not in the operators'
        // group.
        users_->write(kOperators, {kOutsider});
        users_->writeHelperSettings(sock_.path() / "helper.conf");
        RunOptions options;
        options.bindMounts.emplace_back(privateRun_.path(), "/run");
        socket_ = sock_.path() / "helper.sock";
        // Every tool is given by path, so the helper runs the signed copies from bin_ and keeps
        // its working files under sock_.
        helperProcess_ = pair_->right().start(
            {helper_, "--socket", socket_, "--run-dir", sock_.path() / "private", "--openvpn", bin_.path() / "ovpn",
             "--dns-tool", bin_.path() / "com.talvion.macos.orbis.ovpnDnsManager", "--config-reader",
             bin_.path() / "com.talvion.macos.orbis.ovpnConfigReader", "--stop-timeout-ms", "10000", "--config",
             sock_.path() / "helper.conf"},
            sock_.path() / "helper.log", options);
        // Clients started before the socket exists would fail to connect. If this wait fails,
        // googletest does not run the test body, and the helper's log tells why.
        ASSERT_TRUE(pollUntil([&] { return fs::exists(socket_); }, 20s)) << helperProcess_->log();
    }

    void TearDown() override {
        // Null when SetUp skipped the test or failed before the start; TearDown runs even then.
        if (helperProcess_) {
            helperProcess_->stop();
            if (HasFailure()) std::cerr << "helper log:\n" << helperProcess_->log() << "\n";
        }
        // Ends the server explicitly while the namespace it runs in still exists.
        server_.reset();
    }

    void startServer(OpenVpnServer::Protocol protocol) {
        OpenVpnServer::Options o;
        o.protocol = protocol;
        o.listenAddress = pair_->leftAddress();
        // writeConfig() is told the protocol and no port, so these numbers have to match what the
        // template yields: 1194 for UDP and 8443 for TCP.
        o.port = protocol == OpenVpnServer::Protocol::udp ? 1194 : 8443;
        o.dnsServers = {"10.8.0.1"};
        o.controlChannel = OpenVpnServer::Options::ControlChannel::tlsAuth;
        // The template's client: no client certificate, SHA512, LZO framing (comp-lzo).
        o.extraConfig = {"verify-client-cert none", "username-as-common-name", "auth SHA512", "comp-lzo no"};
        // Ends the old server first. Assignment alone would construct the new one before
        // destroying the old, and both would run in the left namespace at once.
        server_.reset();
        server_ = std::make_unique<OpenVpnServer>(pair_->left(), pki_, o);
    }

    // The configuration the application writes from its template, in a folder of the caller.
    fs::path writeConfig(OvpnBridgeKit::OpenVPNConnectionProtocol protocol) {
        OvpnBridgeKit::OpenVPNConnectionConfig request(std::nullopt, pair_->leftAddress(), protocol, std::nullopt,
                                                       "alice", "s3cret", "tag");
        const fs::path file = user_.path() / "config.ovpn";
        // A new file gets the test process's owner and default mode instead of those that a test
        // set on an earlier one.
        fs::remove(file);
        std::ofstream(file) << OvpnBridgeKit::VPNConfigFile::createConfigFile(
            request, {readFile(pki_.caCertificate()), readFile(pki_.tlsCryptKey())});
        return file;
    }

    CommandResult client(std::vector<std::string> actions, const fs::path& program = {}, const char* setuid = nullptr,
                         const RunOptions& options = {}, std::vector<std::string> wrapper = {}) {
        // The order is wrapper, program, "--socket" with its path, optionally "--setuid" with a
        // uid, then the actions. The wrapper comes first so that a tracer such as strace starts
        // the client as its own child.
        std::vector<std::string> argv = std::move(wrapper);
        argv.insert(argv.end(), {program.empty() ? client_.string() : program.string(), "--socket", socket_});
        if (setuid) {
            argv.push_back("--setuid");
            argv.push_back(setuid);
        }
        argv.insert(argv.end(), actions.begin(), actions.end());
        // The 60 seconds cover the whole list of actions, including the waits among them.
        return runCommand(argv, options, 60s);
    }

    // 65534 (nobody) is an operator too. When it is refused a tunnel or a file below, the reason
    // is ownership and not admission to the helper.
    static inline const std::vector<uid_t> kOperators{1000, 2000, 65534};
    static constexpr uid_t kOutsider = 3000;

    std::string resolvConf() { return pair_->right().readEtcFile("resolv.conf"); }

    std::unique_ptr<NamespacePair> pair_;  // made in SetUp, once namespaces are known to work
    std::unique_ptr<UserDatabase> users_;
    TestPki pki_;
    TemporaryDirectory bin_{"helper-bin"};
    TemporaryDirectory sock_{"helper-run"};
    TemporaryDirectory user_{"helper-user"};
    TemporaryDirectory privateRun_{"helper-netns-run"};
    fs::path helper_, client_, socket_;
    // Members are destroyed in reverse order, so both processes, declared after pair_, go before
    // the namespaces.
    std::unique_ptr<BackgroundProcess> helperProcess_;
    std::unique_ptr<OpenVpnServer> server_;
};

}  // namespace

// Both rounds use one running helper, so the TCP round also shows that the ended UDP tunnel left
// nothing in the way of the next connect.
TEST_F(HelperEndToEnd, UdpThenTcpTunnelsComeUpCarryTrafficAndEnd) {
    struct Case {
        const char* name;
        OpenVpnServer::Protocol server;
        OvpnBridgeKit::OpenVPNConnectionProtocol client;
        const char* dns;
    };
    const Case cases[] = {
        {"udp", OpenVpnServer::Protocol::udp, OvpnBridgeKit::OpenVPNConnectionProtocol::udp, "-"},
        {"tcp", OpenVpnServer::Protocol::tcp, OvpnBridgeKit::OpenVPNConnectionProtocol::tcp, "10.8.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startServer(c.server);
        // This client exits once its actions are done, yet the checks below find the tunnel up: it
        // belongs to the helper and outlives the connection that asked for it.
        auto up = client({"connect", writeConfig(c.client), "alice", "s3cret", c.dns, "wait-state", "0", "wait-ip", "query"});
        ASSERT_TRUE(up.ok()) << up.output << "\nserver:\n" << server_->log();
        EXPECT_TRUE(hasLine(up.output, "state 0 " + pair_->leftAddress())) << up.output;
        EXPECT_TRUE(hasLine(up.output, "ip 10.8.0.2")) << up.output;  // the tunnel address
        EXPECT_TRUE(hasLine(up.output, "query 0")) << up.output;

        auto ping = pair_->right().run({"ping", "-c", "2", "-i", "0.2", "-W", "2", OpenVpnServer::tunnelAddress()});
        EXPECT_TRUE(ping.ok()) << ping.output << "\nserver:\n" << server_->log();
        // The DNS tool ran as the up script: the tunnel's server is the namespace's resolver now.
        EXPECT_NE(resolvConf().find("nameserver 10.8.0.1"), std::string::npos) << resolvConf();
        // Read while the tunnel is up, because the file is gone after the disconnect and the pid
        // is needed to see that the process has ended too.
        const std::string pidText = readFile(sock_.path() / "private/openvpn.pid");
        const pid_t pid = std::atoi(pidText.c_str());
        EXPECT_GT(pid, 1);

        auto down = client({"disconnect", "wait-state", "1"});
        ASSERT_TRUE(down.ok()) << down.output;
        // The client stops waiting at state 1, so the state 4 line was reported on the way there.
        EXPECT_TRUE(hasLine(down.output, "state 4 " + pair_->leftAddress())) << down.output;
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "openvpn still runs";
        EXPECT_FALSE(fs::exists(sock_.path() / "private/openvpn.pid"));

        // And as the down script: the previous resolver is back.
        EXPECT_TRUE(pollUntil([&] { return resolvConf() == kHostResolvConf; }, 10s)) << resolvConf();
        // The address answered before the disconnect, so the failed ping shows that the tunnel's
        // route is gone and not just its state.
        EXPECT_FALSE(pair_->right().run({"ping", "-c", "1", "-W", "1", OpenVpnServer::tunnelAddress()}).ok());
    }
}

// Reaching state 3 is the pass condition: the client succeeds because the state it waited for
// arrived. The disconnect must then still lead to state 1, so a failed login does not leave the
// helper stuck.
TEST_F(HelperEndToEnd, WrongPasswordIsReportedAsAnError) {
    startServer(OpenVpnServer::Protocol::udp);
    auto r = client({"connect", writeConfig(OvpnBridgeKit::OpenVPNConnectionProtocol::udp), "alice", "WRONG", "-",
                     "wait-state", "3"});
    EXPECT_TRUE(r.ok()) << r.output << "\nserver:\n" << server_->log();
    auto down = client({"disconnect", "wait-state", "1"});
    EXPECT_TRUE(down.ok()) << down.output;
}

TEST_F(HelperEndToEnd, CallersNotSignedLikeTheHelperAreRefusedBeforeAnyMessage) {
    auto unsignedCaller = client({"query"}, bin_.path() / "client-unsigned");
    EXPECT_EQ(unsignedCaller.exitCode, 3) << unsignedCaller.output;
    EXPECT_FALSE(hasLine(unsignedCaller.output, "query 1"));
    auto otherKey = client({"query"}, bin_.path() / "client-other");
    EXPECT_EQ(otherKey.exitCode, 3) << otherKey.output;
    // The accepted caller comes after the two refused ones and shows that the helper still serves.
    auto signedCaller = client({"query"});
    EXPECT_TRUE(signedCaller.ok()) << signedCaller.output;
    // The socket's folder existed before the helper started: its mode is not the helper's to change.
    EXPECT_EQ(fs::status(sock_.path()).permissions(),
              fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The client asks for the version before its own actions, so this line appears with a bare
    // "query". Other tests use its absence as a sign that the caller was refused before any
    // answer.
    EXPECT_TRUE(hasLine(signedCaller.output, "version 2.0.1"));
    const std::string log = helperProcess_->log();
    EXPECT_NE(log.find("[DEBUG] shouldAcceptNewConnection codesign validation failed with error: "
                       "CodeSignValidator check failed with error: code object is not signed at all"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[DEBUG] shouldAcceptNewConnection codesign is not valid"), std::string::npos) << log;
}

TEST_F(HelperEndToEnd, AnotherUserCannotEndOrReplaceTheTunnel) {
    startServer(OpenVpnServer::Protocol::udp);
    const auto config = writeConfig(OvpnBridgeKit::OpenVPNConnectionProtocol::udp);
    auto up = client({"connect", config, "alice", "s3cret", "-", "wait-state", "0"});
    ASSERT_TRUE(up.ok()) << up.output;

    // The same signed program, run as nobody: admitted, but the tunnel is not its own.
    fs::permissions(user_.path(), fs::perms::others_exec, fs::perm_options::add);
    // One connection tries everything in turn. The disconnect gets no reply of its own, so its
    // failure shows only in the checks on the owner's tunnel further down.
    auto intruder = client({"query", "disconnect", "connect", config, "mallory", "x", "-", "wait-error", "query"}, {},
                           "65534");
    EXPECT_TRUE(intruder.ok()) << intruder.output;
    // The owner gets 0 for the running tunnel; another user gets 1, the same answer as when there
    // is no tunnel, so its existence is not given away.
    EXPECT_TRUE(hasLine(intruder.output, "query 1")) << intruder.output;
    EXPECT_NE(intruder.output.find("error 4 not permitted"), std::string::npos) << intruder.output;
    // No state line may reach this user, neither from the owner's tunnel nor from the refused
    // attempts.
    EXPECT_EQ(intruder.output.find("state "), std::string::npos) << intruder.output;

    auto owner = client({"query"});
    EXPECT_TRUE(hasLine(owner.output, "query 0")) << owner.output;
    EXPECT_TRUE(pair_->right().run({"ping", "-c", "1", "-W", "2", OpenVpnServer::tunnelAddress()}).ok());
    EXPECT_TRUE(client({"disconnect", "wait-state", "1"}).ok());
}

TEST_F(HelperEndToEnd, DeepFrameIsRefusedAndTheHelperGoesOnServing) {
    // 100 000 nested arrays in one frame: refused with the connection, before any parsing.
    auto r = client({"deep-frame", "100000", "query", "deep-frame", "33", "query"});
    ASSERT_TRUE(r.ok()) << r.output << "\nhelper:\n" << helperProcess_->log();
    // Neither depth may be answered. 33 levels are refused like 100 000, so the accepted depth
    // ends below 33, and the check does not depend on the frame being huge.
    EXPECT_EQ(r.output.find("deep-frame answered"), std::string::npos) << r.output;
    EXPECT_TRUE(hasLine(r.output, "deep-frame closed")) << r.output;
    EXPECT_TRUE(hasLine(r.output, "query 1")) << r.output;
    // A separate process, to show that the helper itself went on and not just the earlier client's
    // session.
    EXPECT_TRUE(client({"query"}).ok());
}

TEST_F(HelperEndToEnd, FramesOfAForkedUnsignedChildAreRefusedAndTheConnectionClosed) {
    // Admitted as the signed program; then a child on the same socket runs unsigned code.
    auto r = client({"fork-exec", (bin_.path() / "client-unsigned").string(), "wait-closed"});
    ASSERT_TRUE(r.ok()) << r.output << "\nhelper:\n" << helperProcess_->log();
    EXPECT_TRUE(hasLine(r.output, "query -2")) << r.output;  // the child's call died with the connection
    // The signed parent loses the connection as well, because both processes hold the same socket.
    EXPECT_TRUE(hasLine(r.output, "closed")) << r.output;
    EXPECT_TRUE(client({"query"}).ok());
}

// Each of the five paths is unusable for another reason, but the refusals must read the same, so
// that a caller cannot find out whether a path is missing, closed or somebody else's.
TEST_F(HelperEndToEnd, AnotherUserGetsOneRefusalForFilesItMayNotUseAndNoByteOfThemIsLogged) {
    const uid_t nobody = 65534;
    fs::permissions(user_.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    // Root's configuration, readable by all, with a line that would show in a refusal if read.
    const fs::path rootOwned = writeConfig(OvpnBridgeKit::OpenVPNConnectionProtocol::udp);
    { std::ofstream(rootOwned, std::ios::app) << "\nzqmarker-rootowned 1\n"; }
    fs::permissions(rootOwned, fs::perms::others_read, fs::perm_options::add);
    // The file inside belongs to the caller, but the folder lets only its owner in. A check of the
    // file's ownership alone would accept it; the caller's way to the file has to count too.
    const fs::path closed = user_.path() / "closed";
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path hidden = closed / "config.ovpn";
    { std::ofstream(hidden) << "zqmarker-hidden 1\n"; }
    ASSERT_EQ(::chown(hidden.c_str(), nobody, nobody), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // helper that simply opened the path would hang and never reach the actions that follow.
    const fs::path fifo = user_.path() / "fifo.ovpn";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chown(fifo.c_str(), nobody, nobody), 0);
    std::string shadowStart = readFile("/etc/shadow");
    // Takes at most 12 characters of the first line as a marker to look for in the log. Without a
    // newline find() returns npos, and min() still gives 12.
    shadowStart = shadowStart.substr(0, std::min<std::size_t>(shadowStart.find('\n'), 12));

    std::vector<std::string> actions;
    for (const fs::path& p : {rootOwned, fs::path("/etc/shadow"), user_.path() / "missing.ovpn", fifo, hidden}) {
        // Each connect waits for its own error before the next begins, so five files give exactly
        // five error lines to count.
        for (const char* a : {"connect", p.c_str(), "alice", "s3cret", "-", "wait-error"}) actions.emplace_back(a);
    }
    actions.emplace_back("query");
    auto r = client(actions, {}, "65534");
    ASSERT_TRUE(r.ok()) << r.output << "\nhelper:\n" << helperProcess_->log();
    std::istringstream lines(r.output);
    std::string line;
    int refusals = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("error ", 0) != 0) continue;
        ++refusals;
        EXPECT_EQ(line, "error 5 Config file can't be read.");
    }
    EXPECT_EQ(refusals, 5) << r.output;
    EXPECT_TRUE(hasLine(r.output, "query 1")) << r.output;  // the FIFO did not block the helper
    const std::string log = helperProcess_->log();
    EXPECT_EQ(log.find("Did innitiate connection"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(sock_.path() / "private/openvpn.pid"));
    EXPECT_EQ(log.find("zqmarker"), std::string::npos) << log;
    // An empty marker would be found in any log, so the test stops here if the file could not be
    // read.
    ASSERT_FALSE(shadowStart.empty());
    EXPECT_EQ(log.find(shadowStart), std::string::npos) << log;
}

TEST_F(HelperEndToEnd, AnotherUserCannotEndReplaceOrDateATunnelThatIsStillConnecting) {
    // Both uids are operators, so the helper admits both and only the ownership of the tunnel
    // tells them apart.
    const char* owner = "1000";
    const char* intruder = "2000";
    fs::permissions(user_.path(), fs::perms::others_exec, fs::perm_options::add);
    const auto config = writeConfig(OvpnBridgeKit::OpenVPNConnectionProtocol::udp);
    // The helper refuses files that are not the caller's own, so the configuration has to belong
    // to uid 1000 before that user connects with it.
    ASSERT_EQ(::chown(config.c_str(), 1000, 1000), 0);

    // Once connected and ended, so that the owner has a connected date.
    startServer(OpenVpnServer::Protocol::udp);
    auto first = client({"connect", config, "alice", "s3cret", "-", "wait-state", "0", "disconnect", "wait-state", "1"},
                        {}, owner);
    ASSERT_TRUE(first.ok()) << first.output << "\nserver:\n" << server_->log();
    // Now the server does not answer: the new tunnel stays in its first state while openvpn tries.
    server_.reset();
    // query gives 1 here although openvpn is running, because the tunnel has not come up. The date
    // is still set: it comes from the first connection, which has already ended.
    auto second = client({"connect", config, "alice", "s3cret", "-", "query", "date"}, {}, owner);
    ASSERT_TRUE(second.ok()) << second.output;
    EXPECT_TRUE(hasLine(second.output, "query 1")) << second.output;
    EXPECT_TRUE(hasLine(second.output, "date set")) << second.output;
    // The connect returns before openvpn has written its pid file, so the test waits for the file
    // before it reads the pid.
    ASSERT_TRUE(pollUntil([&] { return fs::exists(sock_.path() / "private/openvpn.pid"); }, 20s));
    const pid_t pid = std::atoi(readFile(sock_.path() / "private/openvpn.pid").c_str());
    ASSERT_GT(pid, 1);

    auto other = client({"date", "disconnect", "connect", config, "mallory", "x", "-", "wait-error", "query"}, {},
                        intruder);
    ASSERT_TRUE(other.ok()) << other.output;
    // The owner has just read "date set" from the same helper, so the date is kept from other
    // users rather than missing.
    EXPECT_TRUE(hasLine(other.output, "date none")) << other.output;
    EXPECT_NE(other.output.find("error 4 not permitted"), std::string::npos) << other.output;
    EXPECT_EQ(other.output.find("state "), std::string::npos) << other.output;
    // The connect and the one-way disconnect were both dropped: the same openvpn still runs.
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid))) << helperProcess_->log();
    // A replaced tunnel would have written another pid, so the same number here and a live process
    // together show that nothing was restarted.
    EXPECT_EQ(std::atoi(readFile(sock_.path() / "private/openvpn.pid").c_str()), pid);

    // The owner can end a tunnel that never connected, and state 1 still arrives.
    auto end = client({"disconnect", "wait-state", "1"}, {}, owner);
    EXPECT_TRUE(end.ok()) << end.output;
}

TEST_F(HelperEndToEnd, DirectivesThatOutliveTheTunnelAreRefusedAndExecFailureFailsTheConnect) {
    const auto base = writeConfig(OvpnBridgeKit::OpenVPNConnectionProtocol::udp);
    // The configuration is otherwise the one the other tests connect with, so the added line alone
    // causes the refusal.
    for (const char* directive : {"mktun", "rmtun", "user nobody", "group nogroup"}) {
        SCOPED_TRACE(directive);
        const fs::path config = user_.path() / "directive.ovpn";
        // Copied anew from the base each time, so the directives do not pile up and each is judged
        // by itself.
        fs::copy_file(base, config, fs::copy_options::overwrite_existing);
        { std::ofstream(config, std::ios::app) << "\n" << directive << "\n"; }
        auto r = client({"connect", config, "alice", "s3cret", "-", "wait-error"});
        ASSERT_TRUE(r.ok()) << r.output;
        EXPECT_TRUE(hasLine(r.output, "error 5 Bad format of config.")) << r.output;
    }
    // The helper's openvpn, still signed and root's, but not executable.
    fs::permissions(bin_.path() / "ovpn", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    // All three execute bits had to go, because root may execute a file as long as any one of them
    // is set.
    auto r = client({"connect", base, "alice", "s3cret", "-", "wait-error", "query"});
    ASSERT_TRUE(r.ok()) << r.output;
    // Error 5 is also what a bad configuration gives, so the message has to tell the two apart:
    // here it names the program and the system's reason.
    EXPECT_NE(r.output.find("error 5 cannot execute " + (bin_.path() / "ovpn").string() + ": Permission denied"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(hasLine(r.output, "query 1")) << r.output;
    // A pid file left by the failed start would look like a running tunnel.
    EXPECT_FALSE(fs::exists(sock_.path() / "private/openvpn.pid"));
}

namespace {

// The C library this process runs: a root-owned library that is harmless to preload.
std::string systemLibc() {
    std::istringstream maps(readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        // The columns before the path hold no slash, so the first one starts the path: a line that
        // ends in "/usr/lib/libc.so.6" gives exactly that. If no line matches, the result is empty
        // and the caller's ASSERT stops the test.
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find("/libc.so.6") != std::string::npos) return line.substr(slash);
    }
    return {};
}

}  // namespace

TEST_F(HelperEndToEnd, OnlyRootAndOperatorsAreAdmittedAndAnAddedMemberCountsAtOnce) {
    const std::string outsider = std::to_string(kOutsider);
    struct Case {
        const char* uid;  // nullptr: root
        bool admitted;
    };
    // 3000 is in the database without being an operator, while 4000 is not in it at all. Both must
    // be refused in the same way.
    const Case before[] = {{nullptr, true}, {"1000", true}, {"65534", true}, {outsider.c_str(), false}, {"4000", false}};
    for (const auto& c : before) {
        SCOPED_TRACE(c.uid ? c.uid : "root");
        auto r = client({"query"}, {}, c.uid);
        if (c.admitted) {
            EXPECT_TRUE(r.ok()) << r.output;
            EXPECT_TRUE(hasLine(r.output, "query 1")) << r.output;
        } else {
            // Refused before its first message was read: the version call is answered with the
            // refusal notice, nothing else.
            EXPECT_EQ(r.exitCode, 3) << r.output;
            EXPECT_TRUE(hasLine(r.output, "refused 7")) << r.output;
            EXPECT_EQ(r.output.find("version "), std::string::npos) << r.output;
            // c.uid is not null here, since root, the one case with nullptr, is admitted. A
            // refused case without a uid would break this string.
            EXPECT_NE(helperProcess_->log().find(std::string(", uid ") + c.uid + ": not root and not a member of the "
                                                 "group orbis-test-operators"),
                      std::string::npos)
                << helperProcess_->log();
        }
    }
    // Added to the group in the user database only (no new login, no helper restart): its next
    // connection is admitted.
    std::vector<uid_t> more = kOperators;
    more.push_back(kOutsider);
    // This rewrites the helper's database while it runs. The next connection sees the change, so
    // membership cannot have been settled once at the start.
    users_->write(more);
    auto added = client({"query"}, {}, outsider.c_str());
    EXPECT_TRUE(added.ok()) << added.output << "\nhelper:\n" << helperProcess_->log();
    EXPECT_TRUE(hasLine(added.output, "query 1")) << added.output;
    // And taken out again, it is refused again.
    users_->write(kOperators, {kOutsider});
    EXPECT_TRUE(hasLine(client({"query"}, {}, outsider.c_str()).output, "refused 7"));
}

// Uid 1000 is an operator and the program carries a valid signature, so in each case the one thing
// that differs, be it a variable, a tracer or the file's owner or mode, has to be the reason for
// the refusal.
TEST_F(HelperEndToEnd, AnOperatorsSignedProgramRunWithForeignCodeOrTracedIsRefused) {
    const std::string libc = systemLibc();
    ASSERT_FALSE(libc.empty());
    // The signed program in files of its own: the same bytes and signature, but owned by the
    // operator, or writable by its group.
    auto copy = [&](const std::string& name) {
        const fs::path to = bin_.path() / name;
        fs::copy_file(client_, to);
        // The signature has to come along; without it the copy would be refused as unsigned and
        // the test would not reach the check it is about.
        fs::copy_file(client_.string() + ".sig", to.string() + ".sig");
        return to;
    };
    const fs::path owned = copy("client-owned");
    ASSERT_EQ(::chown(owned.c_str(), 1000, 1000), 0);
    const fs::path groupWritable = copy("client-group-writable");
    // Still owned by the test's user, unlike the copy above: only the group's write bit differs
    // from the accepted client.
    fs::permissions(groupWritable, fs::perms::group_write, fs::perm_options::add);

    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> wrapper;
        fs::path program;
        const char* reason;  // in the helper's log line
    };
    // The paths under /nonexistent load nothing: the variable being present is enough for a
    // refusal. strace is told to trace no calls, but it stays attached, and that is what the
    // helper has to notice.
    const Case cases[] = {
        {"LD_PRELOAD", {"LD_PRELOAD=" + libc}, {}, {}, "its environment has LD_PRELOAD"},
        {"LD_AUDIT", {"LD_AUDIT=/nonexistent/audit.so"}, {}, {}, "its environment has LD_AUDIT"},
        {"LD_LIBRARY_PATH", {"LD_LIBRARY_PATH=" + fs::path(libc).parent_path().string()}, {}, {},
         "its environment has LD_LIBRARY_PATH"},
        {"QT_PLUGIN_PATH", {"QT_PLUGIN_PATH=/nonexistent"}, {}, {}, "its environment has QT_PLUGIN_PATH"},
        {"traced", {}, {"strace", "-f", "-qq", "-e", "trace=none", "-o", "/dev/null"}, {}, "it is traced by process"},
        {"program owned by the operator", {}, {}, owned, "it runs code from a file not owned by root: "},
        {"program writable by its group", {}, {}, groupWritable, "it runs code from a file others may write: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.environment = c.environment;
        // Built with AddressSanitizer (ORBIS_SANITIZE), the client would stop before it connects
        // under a preloaded library, and its leak check cannot run under ptrace at exit; neither is
        // what these cases are about. Other builds ignore the variable.
        options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
        // An empty c.program makes client() fall back to the ordinary signed client, so the
        // environment and tracer cases run the same file as the accepted call at the end.
        auto r = client({"query"}, c.program, "1000", options, c.wrapper);
        EXPECT_EQ(r.exitCode, 3) << r.output;
        EXPECT_FALSE(hasLine(r.output, "query 1")) << r.output;
        EXPECT_EQ(r.output.find("version "), std::string::npos) << r.output;
        // The log keeps growing over all cases, but each reason is a different text, so a match
        // cannot come from an earlier case.
        EXPECT_NE(helperProcess_->log().find(std::string(", uid 1000: ") + c.reason), std::string::npos)
            << helperProcess_->log();
    }
    // The same operator, the same program, nothing loaded or attached: admitted.
    auto plain = client({"query"}, {}, "1000");
    EXPECT_TRUE(plain.ok()) << plain.output;
    EXPECT_TRUE(hasLine(plain.output, "query 1")) << plain.output;
}

// A settings file that is not root's alone names nobody the helper could trust: it does not serve.
TEST(HelperSettingsFile, TheHelperDoesNotServeWithASettingsFileOthersCouldChange) {
    platform::testing::TemporaryDirectory dir("helper-settings");
    const fs::path settings = dir.path() / "helper.conf";
    // The content is an ordinary setting, and the owner set on the next line is what the helper
    // must object to.
    std::ofstream(settings) << "operator-group = users\n";
    ASSERT_EQ(::chown(settings.c_str(), 65534, 65534), 0);
    const fs::path socket = dir.path() / "helper.sock";
    // Started directly, without a namespace or a signed copy. The helper has to exit by itself
    // within 30 seconds, because a helper that served would keep running.
    auto r = runCommand({HELPER_PATH, "--socket", socket.string(), "--run-dir", (dir.path() / "private").string(),
                         "--config", settings.string()},
                        {}, 30s);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Refusing to start: the settings file is not usable: " + settings.string()),
              std::string::npos)
        << r.output;
    // No socket was made, so the refusal came before the helper began to listen and no client
    // could have connected in between.
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(HelperEndToEnd, AnotherSignersProgramIsRefusedOnItsChainBeforeItsCodeIsHashed) {
    // Signed by another identity, and changed after signing: were its code hashed first, the
    // refusal would be the broken signature; the chain it names is refused before that.
    const fs::path changed = bin_.path() / "client-other-changed";
    fs::copy_file(bin_.path() / "client-other", changed);
    // The signature is copied before the bytes are appended, so the file no longer matches it and
    // the signer is wrong as well: two reasons to refuse, of which only one may show.
    fs::copy_file(bin_.path() / "client-other.sig", changed.string() + ".sig");
    { std::ofstream(changed, std::ios::app) << "appended after signing"; }
    auto r = client({"query"}, changed);
    EXPECT_EQ(r.exitCode, 3) << r.output;
    const std::string log = helperProcess_->log();
    EXPECT_NE(log.find("shouldAcceptNewConnection codesign is not valid"), std::string::npos) << log;
    // This text would come from comparing the file's content with its signature, so its absence
    // shows that the check stopped at the signer.
    EXPECT_EQ(log.find("signature does not match"), std::string::npos) << log;
}
