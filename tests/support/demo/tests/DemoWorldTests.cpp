// The demo world as scripts/demo brings it up, checked from outside without the application: the
// program is started (once killed, to leave leftovers, then for real), and this process plays the
// member's tools. It signs in over the backend's HTTP API, brings openvpn tunnels up with the demo's
// credentials, opens an IKEv2 tunnel through the helper's relay (the world signs this executable
// like the application), publishes events through the world's own command and watches them arrive
// at a broker subscriber, and finally ends the world and looks for what might be left.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "WorldProcesses.h"
#include "backend/DemoBackend.h"
#include "broker/BrokerClient.h"
#include "ikev2/CertificateEndpoint.h"
#include "netns/NetworkNamespace.h"
#include "paths/StandardPaths.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/VpnManager.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using orbis::testsupport::BackgroundProcess;
using orbis::testsupport::CommandResult;
using orbis::testsupport::RunOptions;
using orbis::testsupport::runCommand;

// The file's bytes; empty when it cannot be read.
std::string readFile(const fs::path& file) { return platform::paths::readFile(file).value_or(""); }

std::vector<std::string> namespaces() {
    std::vector<std::string> names;
    std::istringstream in(runCommand({"ip", "netns", "list"}).output);
    std::string line;
    while (std::getline(in, line)) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

bool hasNamespace(const std::string& name) {
    const auto all = namespaces();
    return std::find(all.begin(), all.end(), name) != all.end();
}

// The pids of a namespace's processes whose program is `program` (a file name).
std::vector<pid_t> processesIn(const std::string& netns, const std::string& program) {
    std::vector<pid_t> found;
    std::istringstream in(runCommand({"ip", "netns", "pids", netns}).output);
    pid_t pid = 0;
    while (in >> pid) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == program) found.push_back(pid);
    }
    return found;
}

struct World {
    World() {
        // The broker runs as its own user and must pass through to its folder in the state.
        fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    platform::testing::TemporaryDirectory directory{"demo-check"};
    fs::path state = directory.path() / "state";
    std::unique_ptr<BackgroundProcess> process;
    Json record;
    Json killedRun;  // world.json of the run that was killed with its guard, left for the next start
    // A run killed outright while its guard ran: whether within 5 s nothing of it ran any more, and
    // what still did.
    bool guardedRunEnded = false;
    std::string guardedRunLeft;
    // A run killed with its guard, then "clean": what ran before and after the clean, its output.
    std::string abandonedRunLeft, abandonedRunLeftAfterClean;
    std::vector<std::string> abandonedFilesAfterClean;  // of the state folder's xvfb/ and world.json
    std::string abandonedDisplayLockAfterClean;          // the X lock file of its display then
    // A run with its own X server ended by SIGINT to its process group, as a terminal's Ctrl+C: its log.
    std::string interruptedRunLog;
    int interruptedRunStatus = -1;
    Json abandonedRun;
    CommandResult clean;
};

World* world = nullptr;

std::unique_ptr<BackgroundProcess> startWorld(const std::vector<std::string>& extra, const std::string& log) {
    std::vector<std::string> argv{DEMO_WORLD_PATH, "up", "--state", world->state.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto process = std::make_unique<BackgroundProcess>(argv, world->directory.path() / log);
    if (!process->waitForLog("orbis-demo-world: ready", 240s)) {
        throw std::runtime_error("the demo world did not come up:\n" + process->log());
    }
    return process;
}

CommandResult worldCommand(const std::vector<std::string>& args) {
    std::vector<std::string> argv{DEMO_WORLD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

std::string clientNamespace() { return world->record["namespaces"]["client"].get<std::string>(); }

// argv inside the client's private mount namespace.
std::vector<std::string> inClient(std::vector<std::string> argv) {
    std::vector<std::string> full{"nsenter", "--target", std::to_string(world->record["client"]["holder"].get<int>()),
                                  "--mount", "--net", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// Every process of a run now: those its record names, its guard and X server, and whatever runs in
// its namespaces (a namespace that is deleted keeps its processes, out of `ip netns pids`' sight).
std::vector<Json> processesOf(const Json& run) {
    std::vector<Json> all;
    for (const auto& p : run["processes"]) all.push_back(p);
    all.push_back(run["guard"]);
    for (const char* role : {"server", "client"}) {
        std::istringstream in(runCommand({"ip", "netns", "pids", run["namespaces"][role].get<std::string>()}).output);
        pid_t pid = 0;
        while (in >> pid) all.push_back(Json{{"pid", pid}, {"start", orbis::demo::startTime(pid)}});
    }
    return all;
}

// Those of `processes` that still run, one per line with their command; "" when none.
std::string stillRunning(const std::vector<Json>& processes) {
    std::string left;
    for (const auto& p : processes) {
        const pid_t pid = p["pid"].get<pid_t>();
        if (orbis::demo::processEnded(pid) || orbis::demo::startTime(pid) != p["start"].get<std::string>()) continue;
        std::string command = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        left += std::to_string(pid) + " " + command + "\n";
    }
    return left;
}

// Kills a running world outright and reaps it; with `guardToo` its guard first.
void killWorld(BackgroundProcess& process, const Json& run, bool guardToo) {
    if (guardToo) {
        const pid_t guard = run["guard"]["pid"].get<pid_t>();
        ::kill(guard, SIGKILL);
        orbis::testsupport::pollUntil([&] { return orbis::demo::processEnded(guard); }, 10s);
    }
    ::kill(process.pid(), SIGKILL);
    process.waitForExit(30s);
}

struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    Json json() const { return Json::parse(body, nullptr, false); }
};

// One HTTPS request to the demo backend, from the client namespace.
Reply request(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt,
              httplib::Headers headers = {}) {
    Reply reply;
    orbis::testsupport::inNetworkNamespace(clientNamespace(), [&] {
        httplib::SSLClient client("127.0.0.1", world->record["backend"]["port"].get<int>());
        client.set_ca_cert_path(world->record["backend"]["caCertificateFile"].get<std::string>().c_str());
        client.enable_server_certificate_verification(true);
        httplib::Result result = method == "GET" ? client.Get(path, headers)
                                                 : client.Post(path, headers, body ? body->dump() : "", "application/json");
        if (!result) throw std::runtime_error("no answer to " + method + " " + path);
        reply = {result->status, result->body, result->headers};
    });
    return reply;
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
httplib::Headers control() { return {{"X-Demo-Control", world->record["backend"]["controlToken"].get<std::string>()}}; }

const Json& member(int index) { return world->record["members"][index]; }

std::string signIn(int index) {
    const auto reply = request("POST", "/auth/v1/tokens",
                               Json{{"organization", "demo"}, {"email", member(index)["email"]},
                                    {"password", member(index)["password"]}});
    if (reply.status != 200) throw std::runtime_error("sign-in failed: " + reply.body);
    return reply.json()["token"].get<std::string>();
}

// The addresses of the organization's gateway in the backend's catalogue.
std::vector<std::string> organizationServers(const std::string& token) {
    const Json catalogue = request("GET", "/api/v1/users/current/servers/bundles", std::nullopt, bearer(token)).json();
    std::vector<std::string> addresses;
    for (const auto& top : catalogue) {
        if (top["identifier"] != "private") continue;
        for (const auto& gateway : top["bundles"]) {
            for (const auto& technology : gateway["technologies"]) {
                if (technology["identifier"] != "openvpn_udp") continue;
                for (const auto& ip : technology["ips"]) addresses.push_back(ip["address"].get<std::string>());
            }
        }
    }
    return addresses;
}

class DemoWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (orbis::testsupport::netnsUnavailableReason()) return;
        world = new World();
        // A run killed outright: its guard ends all of it.
        auto guarded = startWorld({"--xvfb"}, "guarded-world.log");
        const std::vector<Json> guardedProcesses = processesOf(Json::parse(readFile(world->state / "world.json")));
        killWorld(*guarded, Json::parse(readFile(world->state / "world.json")), false);
        world->guardedRunEnded = orbis::testsupport::pollUntil([&] { return stillRunning(guardedProcesses).empty(); }, 5s);
        world->guardedRunLeft = stillRunning(guardedProcesses);
        orbis::testsupport::pollUntil([&] { return !fs::exists(world->state / "world.json"); }, 10s);

        // A run killed with its guard leaves its namespaces, processes and X server; "clean" ends them.
        auto abandoned = startWorld({"--xvfb"}, "abandoned-world.log");
        world->abandonedRun = Json::parse(readFile(world->state / "world.json"));
        const std::vector<Json> abandonedProcesses = processesOf(world->abandonedRun);
        killWorld(*abandoned, world->abandonedRun, true);
        world->abandonedRunLeft = stillRunning(abandonedProcesses);
        world->clean = worldCommand({"clean", "--state", world->state.string()});
        world->abandonedRunLeftAfterClean = stillRunning(abandonedProcesses);
        for (const char* name : {"xvfb", "world.json"}) {
            if (fs::exists(world->state / name)) world->abandonedFilesAfterClean.emplace_back(name);
        }
        world->abandonedDisplayLockAfterClean =
            readFile("/tmp/.X" + std::to_string(world->abandonedRun["xserver"]["display"].get<int>()) + "-lock");

        // Ctrl+C on a terminal signals the whole foreground process group, as here.
        auto interrupted = startWorld({"--xvfb"}, "interrupted-world.log");
        ::kill(-interrupted->pid(), SIGINT);
        world->interruptedRunStatus = interrupted->waitForExit(60s) ? interrupted->exitCode().value_or(-1) : -1;
        world->interruptedRunLog = interrupted->log();

        // The same, left for the next start to clear.
        auto killed = startWorld({}, "killed-world.log");
        world->killedRun = Json::parse(readFile(world->state / "world.json"));
        killWorld(*killed, world->killedRun, true);
        world->process = startWorld({"--sign", fs::read_symlink("/proc/self/exe").string()}, "world.log");
        world->record = Json::parse(readFile(world->state / "world.json"));
    }

    static void TearDownTestSuite() {
        if (world && world->process) world->process->stop(SIGINT, 120s);
        delete world;
        world = nullptr;
    }

    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();
        ASSERT_TRUE(world && world->process) << "the world is not up";
    }
};

TEST_F(DemoWorld, AStartAfterAKilledRunClearsItsLeftovers) {
    for (const char* role : {"server", "client"}) {
        const std::string name = world->killedRun["namespaces"][role].get<std::string>();
        EXPECT_FALSE(hasNamespace(name)) << name;
        EXPECT_FALSE(fs::exists(fs::path("/etc/netns") / name)) << name;
        EXPECT_NE(world->process->log().find("removing the " + std::string(role) + " namespace \"" + name + "\""),
                  std::string::npos);
    }
    const pid_t holder = world->killedRun["client"]["holder"].get<pid_t>();
    EXPECT_TRUE(::kill(holder, 0) != 0 || readFile("/proc/" + std::to_string(holder) + "/cmdline").find("sleep") == std::string::npos);
}

TEST_F(DemoWorld, AWorldKilledOutrightLeavesNoProcessWithinFiveSeconds) {
    EXPECT_TRUE(world->guardedRunEnded) << "still running 5 s after kill -9 of the world:\n" << world->guardedRunLeft;
}

TEST_F(DemoWorld, ACtrlCToTheWorldsProcessGroupDoesNotReachItsXServer) {
    const std::string& log = world->interruptedRunLog;
    EXPECT_EQ(world->interruptedRunStatus, 0) << log;
    // The signal did not reach the X server: the world found it running when it stopped it itself.
    EXPECT_NE(log.find("orbis-demo-world: stopping the X server (pid "), std::string::npos) << log;
    EXPECT_NE(log.find("orbis-demo-world: ended"), std::string::npos) << log;
    // Its banner names the display, its cookie file and a command that takes a picture of it.
    const std::string authority = (world->state / "xvfb" / "Xauthority").string();
    EXPECT_NE(log.find("  display:           :"), std::string::npos) << log;
    EXPECT_NE(log.find("sudo env XAUTHORITY=" + authority + " import -display :"), std::string::npos) << log;
    EXPECT_EQ(log.find("screenshots"), std::string::npos) << log;
}

TEST_F(DemoWorld, CleanEndsWhatARunKilledWithItsGuardLeftItsXServerToo) {
    const Json& run = world->abandonedRun;
    // Without its guard a killed run leaves its processes, the X server among them.
    const std::string xserver = std::to_string(run["xserver"]["pid"].get<pid_t>());
    EXPECT_NE(world->abandonedRunLeft.find(xserver + " Xvfb"), std::string::npos) << world->abandonedRunLeft;
    ASSERT_TRUE(world->clean.ok()) << world->clean.output;
    EXPECT_EQ(world->abandonedRunLeftAfterClean, "");
    for (const char* role : {"server", "client"}) EXPECT_FALSE(hasNamespace(run["namespaces"][role].get<std::string>()));
    // Its display's lock file went with it (another X server may hold the number since).
    EXPECT_NE(std::atoi(world->abandonedDisplayLockAfterClean.c_str()), run["xserver"]["pid"].get<pid_t>());
    EXPECT_EQ(world->abandonedFilesAfterClean, std::vector<std::string>{});
}

// The state folder names what "clean" kills and "up" deletes: one that another user made beforehand
// (or a link to one) is refused by every command, and nothing in it is used or made.
TEST(DemoWorldStateFolder, ALinkAFolderOfAnotherUserOrOneOthersMayWriteIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "the world takes only folders of root's: run as root";
    platform::testing::TemporaryDirectory directory("demo-state");
    // A process the folder's world.json names as its own, as another user could write it.
    BackgroundProcess victim({"sleep", "600"}, directory.path() / "victim.log");
    const Json planted = {{"world", {{"pid", 1}, {"start", "0"}}},
                          {"processes", Json::array({{{"pid", victim.pid()}, {"start", orbis::demo::startTime(victim.pid())}}})}};
    struct Case {
        const char* name;
        // Makes the folder; returns the one whose contents must stay as planted.
        std::function<fs::path(const fs::path& state)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a symbolic link to a folder of root's",
         [&](const fs::path& state) {
             const fs::path target = directory.path() / "target";
             fs::create_directory(target);
             fs::permissions(target, fs::perms::owner_all);
             fs::create_directory_symlink(target, state);
             return target;
         },
         "is a symbolic link"},
        {"a folder of another user",
         [](const fs::path& state) {
             fs::create_directory(state);
             fs::permissions(state, fs::perms::owner_all);
             if (::chown(state.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
             return state;
         },
         "belongs to uid 65534, not root"},
        {"a folder of root's that others may write",
         [](const fs::path& state) {
             fs::create_directory(state);
             fs::permissions(state, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
             return state;
         },
         "may be written by group or others"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path state = directory.path() / ("state-" + std::to_string(++n));
        const fs::path contents = c.make(state);
        { std::ofstream(contents / "world.json") << planted.dump(); }
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"clean"}, {"up"}, {"event", "talvion_orbis.server.removed"}}) {
            SCOPED_TRACE(command.front());
            std::vector<std::string> args{command.front(), "--state", state.string()};
            args.insert(args.end(), command.begin() + 1, command.end());
            const auto result = worldCommand(args);
            EXPECT_EQ(result.exitCode, 1) << result.output;
            EXPECT_NE(result.output.find("is refused: " + std::string(c.reason)), std::string::npos) << result.output;
        }
        EXPECT_TRUE(victim.running());
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(contents)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"world.json"});
    }
    // "clean" of a folder that does not exist has nothing to do, and makes none.
    const fs::path fresh = directory.path() / "fresh";
    EXPECT_TRUE(worldCommand({"clean", "--state", fresh.string()}).ok());
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(DemoWorld, MembersSignInThroughTheBackendsApi) {
    // The organization and its sign-in method.
    EXPECT_EQ(request("GET", "/auth/v1/authentication-methods?organization=demo").json(),
              Json::parse(R"([{"method":"email_password"}])"));
    EXPECT_EQ(request("GET", "/auth/v1/authentication-methods?organization=other").status, 404);

    // Password member: a wrong password is refused with the invalid-credentials code; the right one signs in.
    auto wrong = request("POST", "/auth/v1/tokens",
                         Json{{"organization", "demo"}, {"email", member(0)["email"]}, {"password", "not-it"}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json()["errors"]["code"], 1002);
    const std::string token = signIn(0);

    // What the application fetches after a sign-in.
    const auto services = request("GET", "/api/v1/users/current/services", std::nullopt, bearer(token)).json();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0]["service"]["identifier"], "vpn");
    const auto credentials = request("GET", "/api/v1/users/current/services/credentials", std::nullopt, bearer(token)).json();
    EXPECT_EQ(credentials["username"], world->record["vpn"]["username"]);
    EXPECT_EQ(credentials["password"], world->record["vpn"]["password"]);
    EXPECT_EQ(organizationServers(token), world->record["gateways"]["organization"].get<std::vector<std::string>>());
    const auto dns = request("GET", "/api/v1/dns/wardmode", std::nullopt, bearer(token)).json();
    ASSERT_EQ(dns.size(), 2u);
    EXPECT_EQ(dns[0]["ip_address"], world->record["gateways"]["threatBlocking"][0]);
    const auto optIn = request("POST", "/api/v1/notifications/tokens", Json{{"app_user_uid", "x"}, {"platform_id", 100}},
                               bearer(token)).json();
    EXPECT_EQ(optIn["endpoint"], "ssl://127.0.0.1:" + std::to_string(world->record["broker"]["port"].get<int>()));
    EXPECT_EQ(request("GET", "/api/v1/users/current", std::nullopt, bearer("made-up")).status, 401);
    // The application's form: "Basic " + Base64("token:" + access token); another user name or
    // text that is not Base64 is refused.
    auto basic = [](const std::string& credentials) {
        std::string encoded(4 * ((credentials.size() + 2) / 3), '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(credentials.data()), static_cast<int>(credentials.size()));
        return httplib::Headers{{"Authorization", "Basic " + encoded}};
    };
    EXPECT_EQ(request("GET", "/api/v1/users/current", std::nullopt, basic("token:" + token)).status, 200);
    EXPECT_EQ(request("GET", "/api/v1/users/current", std::nullopt, basic("other:" + token)).status, 401);
    EXPECT_EQ(request("GET", "/api/v1/users/current", std::nullopt, httplib::Headers{{"Authorization", "Basic !!"}}).status,
              401);
    EXPECT_EQ(request("GET", "/api/v1/users/current/2fa/configuration", std::nullopt, bearer(token)).status, 200);

    // TOTP member: the second factor is demanded, a wrong code refused, the current code accepted.
    const auto first = request("POST", "/auth/v1/tokens",
                               Json{{"organization", "demo"}, {"email", member(1)["email"]}, {"password", member(1)["password"]}});
    EXPECT_EQ(first.status, 401);
    EXPECT_EQ(first.json()["errors"]["code"], 1040);
    const auto handle = first.headers.find("x-2fa-token");
    ASSERT_NE(handle, first.headers.end());
    EXPECT_EQ(request("GET", "/auth/v1/2fa/configuration/" + handle->second).json(),
              Json::parse(R"([{"method":"totp","enabled":true}])"));
    const auto badCode = request("POST", "/auth/v1/tokens", Json{{"2fa_token", handle->second}, {"code", "000000x"}, {"method", "totp"}});
    EXPECT_EQ(badCode.json()["errors"]["code"], 1007);
    const auto code = orbis::demo::totpCode(member(1)["totpSecret"].get<std::string>(), std::chrono::system_clock::now());
    ASSERT_TRUE(code);
    const auto passed = request("POST", "/auth/v1/tokens", Json{{"2fa_token", handle->second}, {"code", *code}, {"method", "totp"}});
    EXPECT_EQ(passed.status, 200) << passed.body;
    EXPECT_TRUE(passed.json().contains("renew_token"));

    // The record of requests names the sign-ins, never their bodies; it needs the control token.
    EXPECT_EQ(request("GET", "/demo/requests").status, 403);
    const auto recorded = request("GET", "/demo/requests", std::nullopt, control());
    EXPECT_NE(recorded.body.find(R"({"method":"POST","path":"/auth/v1/tokens"})"), std::string::npos);
    EXPECT_EQ(recorded.body.find(member(0)["password"].get<std::string>()), std::string::npos);
}

// An openvpn client in the client namespace against one of the world's servers, with the demo's
// CA and tls-auth key and the given password; it is stopped when the object goes.
std::unique_ptr<BackgroundProcess> openVpnClient(const fs::path& dir, const std::string& server, const char* proto, int port,
                                                 const std::string& password) {
    std::ofstream(dir / "credentials") << world->record["vpn"]["username"].get<std::string>() << "\n" << password << "\n";
    fs::permissions(dir / "credentials", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(dir / "client.conf")
        << "client\ndev tun\nnobind\nremote " << server << " " << port << "\nproto " << proto << "\n"
        << "ca " << world->record["openvpn"]["caFile"].get<std::string>() << "\n"
        << "tls-auth " << world->record["openvpn"]["tlsAuthKeyFile"].get<std::string>() << " 1\n"
        << "auth SHA512\ncomp-lzo no\nremote-cert-tls server\n"
        << "auth-user-pass " << (dir / "credentials").string() << "\n"
        << "auth-nocache\nauth-retry none\nconnect-retry-max 1\nserver-poll-timeout 10\nverb 3\n";
    return std::make_unique<BackgroundProcess>(inClient({"openvpn", "--config", (dir / "client.conf").string()}),
                                               dir / "client.log");
}

// The pid of the process listening on TCP `address`:`port` in the server namespace; 0 when none.
pid_t tcpListener(const std::string& address, int port) {
    return orbis::demo::tcpListener(world->record["namespaces"]["server"].get<std::string>(), address, port);
}

TEST_F(DemoWorld, TheGatewaysOpenVpnServersAcceptTheDemoCredentials) {
    struct Case {
        const char* name;
        std::string server;
        const char* proto;
        int port;
        std::string password;
        const char* tunnelAddress;  // none: refused
    };
    const auto servers = world->record["gateways"]["organization"];
    const std::string password = world->record["vpn"]["password"];
    const std::vector<Case> cases = {
        {"UDP on the first server", servers[0], "udp", 1194, password, "10.8.0.1"},
        {"TCP on the second server", servers[1], "tcp-client", 8443, password, "10.11.0.1"},
        {"a wrong password", servers[0], "udp", 1194, password + "x", nullptr},
    };
    // The address behind the gateway answers only through a tunnel; the resolver on the pushed DNS
    // address names it.
    const std::string tunnelOnly = world->record["gateways"]["tunnelOnlyAddress"];
    auto lookUp = [&](const std::string& resolver) {
        RunOptions python;
        python.input = "import socket,struct\n"
                       "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.settimeout(5)\n"
                       "s.sendto(struct.pack('>HHHHHH',7,256,1,0,0,0)+b'\\x08intranet\\x04demo\\x07example\\x00\\x00\\x01\\x00\\x01',"
                       "('" + resolver + "',53))\n"
                       "r,src=s.recvfrom(512);print(src[0],socket.inet_ntoa(r[-4:]))\n";
        return runCommand(inClient({"python3", "-"}), python).output;
    };
    EXPECT_FALSE(runCommand(inClient({"ping", "-c", "1", "-W", "2", tunnelOnly})).ok()) << "answers without a tunnel";
    // The other DNS addresses the world hands out answer without a tunnel: the threat-blocking ones
    // and the client's network resolver.
    std::vector<std::string> resolvers = world->record["gateways"]["threatBlocking"];
    resolvers.emplace_back("192.0.2.53");
    for (const auto& resolver : resolvers) EXPECT_EQ(lookUp(resolver), resolver + " " + tunnelOnly + "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory dir{"demo-ovpn"};
        const auto client = openVpnClient(dir.path(), c.server, c.proto, c.port, c.password);
        if (c.tunnelAddress) {
            ASSERT_TRUE(client->waitForLog("Initialization Sequence Completed", 60s)) << client->log();
            EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", c.tunnelAddress})).ok());
            // The server pushes its own tunnel address as DNS server, and the organization's network.
            EXPECT_NE(client->log().find(std::string("dhcp-option DNS ") + c.tunnelAddress), std::string::npos);
            EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", tunnelOnly})).ok());
            EXPECT_EQ(lookUp(c.tunnelAddress), std::string(c.tunnelAddress) + " " + tunnelOnly + "\n");
        } else {
            EXPECT_TRUE(client->waitForLog("AUTH_FAILED", 60s)) << client->log();
        }
        client->stop();
    }
}

// A server killed under its clients is started again by SIGRTMIN to the world, on its address and
// port, and takes clients again.
TEST_F(DemoWorld, SigrtminStartsAKilledOpenVpnServerAgain) {
    const std::string server = world->record["gateways"]["organization"][1];
    const pid_t killed = tcpListener(server, 8443);
    ASSERT_GT(killed, 1);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    // Its socket closes before it has ended: the world sees it end only once it is a zombie.
    ASSERT_TRUE(orbis::testsupport::pollUntil([&] { return orbis::demo::processEnded(killed); }, 30s));
    ASSERT_EQ(::kill(world->process->pid(), SIGRTMIN), 0);
    ASSERT_TRUE(world->process->waitForLog("orbis-demo-world: the openvpn servers run again (1 started)", 60s))
        << world->process->log();
    const pid_t again = tcpListener(server, 8443);
    EXPECT_GT(again, 1);
    EXPECT_NE(again, killed);
    platform::testing::TemporaryDirectory dir{"demo-ovpn"};
    const auto client = openVpnClient(dir.path(), server, "tcp-client", 8443, world->record["vpn"]["password"]);
    ASSERT_TRUE(client->waitForLog("Initialization Sequence Completed", 60s)) << client->log();
    EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", "10.11.0.1"})).ok());
    client->stop();
}

// The application's IKEv2 side: the profile layer over the helper's relay, with the demo's root
// and VPN credentials.
// Through the helper's relay, as the application connects: each gateway address answers as itself
// and as the threat-blocking identity; an identity the gateway does not have is refused at once,
// with the gateway's reason.
TEST_F(DemoWorld, AnIkeV2TunnelComesUpThroughTheHelpersRelay) {
    struct Case {
        const char* name;
        int server;
        std::string identity;  // empty: the server's address
        bool refused;
    };
    const std::string threatBlocking = world->record["gateways"]["threatBlockingIdentity"];
    const std::vector<Case> cases = {
        {"the first address as itself", 0, "", false},
        {"the second address as the threat-blocking identity", 1, threatBlocking, false},
        {"an identity the gateway does not have", 0, "nobody.demo.example", true},
    };
    namespace vp = platform::vpnprofile;
    const std::vector<std::uint8_t> reference{4, 2};
    platform::testing::TemporaryDirectory data{"demo-ike"};
    platform::testing::ManualScheduler scheduler;
    platform::NotificationCenter center;
    std::vector<vp::VpnStatus> statuses;
    vp::VpnManager::Environment env;
    env.charon = std::make_shared<vp::RelayCharonLink>(world->record["client"]["helperSocket"].get<std::string>());
    env.profileFile = data.path() / "VPNProfile" / "profile.json";
    env.trustRootPem = readFile(world->record["ikev2"]["rootFile"].get<std::string>());
    env.udpEncapsulation = true;
    const std::string password = world->record["vpn"]["password"];
    env.password = [&](const std::vector<std::uint8_t>& r) -> std::optional<std::string> {
        return r == reference ? std::optional<std::string>(password) : std::nullopt;
    };
    env.scheduler = &scheduler;
    env.notificationCenter = &center;
    vp::VpnManager manager(std::move(env));
    auto observation = observe(center, vp::VpnConnection::kStatusDidChangeNotification, nullptr,
                               [&](const platform::Notification& n) {
                                   if (const auto* s = n.value<vp::VpnStatus>("status")) statuses.push_back(*s);
                               });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        vp::IKEv2Protocol p;
        p.serverAddress = world->record["gateways"]["organization"][c.server].get<std::string>();
        p.remoteIdentifier = c.identity.empty() ? p.serverAddress : c.identity;
        p.localIdentifier = "demo-check";
        p.username = world->record["vpn"]["username"].get<std::string>();
        p.passwordReference = reference;
        p.useExtendedAuthentication = true;
        p.ikeSecurityAssociationParameters = {vp::EncryptionAlgorithm::aes256Gcm, vp::IntegrityAlgorithm::sha384,
                                              vp::DiffieHellmanGroup::group15, 480};
        p.childSecurityAssociationParameters = {vp::EncryptionAlgorithm::aes256, vp::IntegrityAlgorithm::sha256,
                                                vp::DiffieHellmanGroup::group14, 1440};
        manager.enabled = true;
        manager.protocolConfiguration = p;
        std::optional<std::optional<vp::VpnError>> saved;
        manager.saveToPreferences([&](std::optional<vp::VpnError> e) { saved = e; });
        manager.drain();
        platform::testing::drainMainQueue();
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ(*saved, std::nullopt);
        statuses.clear();

        ASSERT_EQ(manager.connection().startVPNTunnel(), std::nullopt);
        if (c.refused) {
            ASSERT_TRUE(platform::testing::waitUntil(
                [&] { return !statuses.empty() && statuses.back() == vp::VpnStatus::disconnected; }, 60s))
                << readFile(world->state / "logs" / "helper.log");
            const auto error = manager.connection().lastDisconnectError();
            ASSERT_TRUE(error.has_value());
            EXPECT_NE(error->message.find("the gateway refused (AUTHENTICATION_FAILED)"), std::string::npos)
                << error->message;
        } else {
            ASSERT_TRUE(platform::testing::waitUntil(
                [&] { return !statuses.empty() && statuses.back() == vp::VpnStatus::connected; }, 60s))
                << readFile(world->state / "logs" / "helper.log");
            EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", world->record["ikev2"]["protectedAddress"]})).ok());
            manager.connection().stopVPNTunnel();
            ASSERT_TRUE(platform::testing::waitUntil(
                [&] { return !statuses.empty() && statuses.back() == vp::VpnStatus::disconnected; }, 60s));
        }
        manager.removeFromPreferences([](std::optional<vp::VpnError>) {});
        manager.drain();
        platform::testing::drainMainQueue();
    }
}

TEST_F(DemoWorld, AnEventChangesTheBackendsDataAndReachesTheBroker) {
    std::unique_ptr<orbis::testsupport::BrokerClient> subscriber;
    orbis::testsupport::inNetworkNamespace(clientNamespace(), [&] {
        subscriber = std::make_unique<orbis::testsupport::BrokerClient>(
            world->record["broker"]["port"].get<int>(), world->record["broker"]["caCertificateFile"].get<std::string>(),
            "demo-check", world->record["broker"]["memberUsername"].get<std::string>(),
            world->record["broker"]["memberPassword"].get<std::string>());
    });
    subscriber->subscribe("server_events", 1);
    subscriber->subscribe("member_events", 1);
    const std::string token = signIn(0);
    const auto servers = organizationServers(token);
    ASSERT_EQ(servers.size(), 2u);

    // Unknown or malformed types: the usage, exit 2, nothing published (the next message that
    // arrives is the valid event's).
    for (const std::string bad : {"talvion_orbis.server.exploded", "talvion_orbis.server", "server.removed",
                                  "talvion_orbis.server.removed ", "", "talvion_orbis.server.removed\n"}) {
        SCOPED_TRACE(bad);
        const auto r = worldCommand({"event", "--state", world->state.string(), bad});
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find("usage:"), std::string::npos);
        EXPECT_NE(r.output.find("\n  talvion_orbis.server.removed\n"), std::string::npos) << "no list of the types";
    }
    const auto extra = worldCommand({"event", "--state", world->state.string(), "talvion_orbis.server.removed", "more"});
    EXPECT_EQ(extra.exitCode, 2);

    // A removed server: one server fewer, and the event on its topic for the signed-in member.
    const auto removed = worldCommand({"event", "--state", world->state.string(), "talvion_orbis.server.removed"});
    ASSERT_TRUE(removed.ok()) << removed.output;
    ASSERT_TRUE(subscriber->waitForMessages(1, 30s));
    auto messages = subscriber->messages();
    EXPECT_EQ(messages[0].topic, "server_events");
    const Json event = Json::parse(messages[0].payload);
    EXPECT_EQ(event["message"]["data"]["event"]["type"], "talvion_orbis.server.removed");
    EXPECT_EQ(event["message"]["data"]["metadata"]["target_uid"], member(0)["identifier"]);
    EXPECT_EQ(organizationServers(token), std::vector<std::string>{servers[1]});

    // A created one brings it back.
    ASSERT_TRUE(worldCommand({"event", "--state", world->state.string(), "talvion_orbis.server.created"}).ok());
    ASSERT_TRUE(subscriber->waitForMessages(2, 30s));
    EXPECT_EQ(Json::parse(subscriber->messages()[1].payload)["message"]["data"]["event"]["type"],
              "talvion_orbis.server.created");
    EXPECT_EQ(organizationServers(token), servers);
    EXPECT_EQ(subscriber->messages().size(), 2u);
}

TEST_F(DemoWorld, BackendOutageAnswers503ThenRecovers) {
    const std::string token = signIn(0);
    ASSERT_EQ(request("POST", "/demo/outage", Json{{"seconds", 600}}, control()).status, 200);
    EXPECT_EQ(request("GET", "/api/v1/users/current/servers/bundles", std::nullopt, bearer(token)).status, 503);
    ASSERT_EQ(request("POST", "/demo/outage", Json{{"seconds", 0}}, control()).status, 200);
    EXPECT_EQ(request("GET", "/api/v1/users/current/servers/bundles", std::nullopt, bearer(token)).status, 200);
    EXPECT_EQ(request("POST", "/demo/outage", Json{{"seconds", "soon"}}, control()).status, 400);
}

// Last: the ending. Ctrl+C stops everything by pid, puts the client's resolver back and removes
// the namespaces.
TEST_F(DemoWorld, EndingStopsEverythingAndRestoresTheResolver) {
    const std::string server = world->record["namespaces"]["server"], client = clientNamespace();
    std::vector<pid_t> openvpn = processesIn(server, "openvpn");
    const auto helperRun = processesIn(client, "ovpn");
    openvpn.insert(openvpn.end(), helperRun.begin(), helperRun.end());
    EXPECT_EQ(processesIn(server, "openvpn").size(), 4u);
    const std::vector<pid_t> charons = processesIn(server, "charon-systemd");
    // As a DNS tool would leave it when its down script never ran.
    const fs::path resolv = world->record["client"]["resolvConf"].get<std::string>();
    { std::ofstream(resolv, std::ios::trunc) << "nameserver 10.8.0.1\n"; }

    ASSERT_EQ(world->process->stop(SIGINT, 120s), 0) << world->process->log();
    const std::string log = world->process->log();
    EXPECT_NE(log.find("putting its first bytes back"), std::string::npos) << log;
    EXPECT_NE(log.find("orbis-demo-world: ended"), std::string::npos);
    world->process.reset();
    EXPECT_FALSE(hasNamespace(server));
    EXPECT_FALSE(hasNamespace(client));
    EXPECT_FALSE(fs::exists(resolv.parent_path()));
    for (pid_t pid : openvpn) EXPECT_NE(::kill(pid, 0), 0) << "openvpn " << pid << " still runs";
    for (pid_t pid : charons) EXPECT_NE(::kill(pid, 0), 0) << "charon " << pid << " still runs";
    EXPECT_FALSE(fs::exists(world->state / "world.json"));
    EXPECT_FALSE(fs::exists(world->state / "tmp"));
    // The demo home holds no secret of the run in plain text.
    for (const auto& entry : fs::recursive_directory_iterator(world->state / "home")) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = readFile(entry.path());
        for (const auto& secret : {world->record["vpn"]["password"].get<std::string>(), member(0)["password"].get<std::string>(),
                                   member(1)["totpSecret"].get<std::string>()}) {
            EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
        }
    }
}

// An X server that ends closes its sockets and only then removes its socket file,
// /tmp/.X11-unix/XN. A server started on the same number in between would lose its file to the
// ending one, and a client in another network namespace (the world's application and trayer),
// which cannot reach the abstract socket, could not open the display. Here the ending server's
// removal is held back three seconds (strace delays the call), and a second run of with_xvfb.sh
// starts meanwhile; once the first server has ended, a client in a network namespace of its own
// opens the second run's display.
TEST(XDisplays, ANumberIsNotGivenAgainWhileTheServerThatHadItIsEnding) {
    ORBIS_SKIP_WITHOUT_NETNS();
    const platform::testing::TemporaryDirectory directory{"x-displays"};
    const fs::path dir = directory.path();
    const auto waitFor = [](const fs::path& file) {
        return "while [ ! -e '" + file.string() + "' ]; do sleep 0.05; done";
    };
    BackgroundProcess first({ORBIS_WITH_XVFB, "sh", "-c",
                             "echo \"$DISPLAY\" >'" + (dir / "first").string() + "'; " + waitFor(dir / "end-first")},
                            dir / "first.log");
    ASSERT_TRUE(orbis::testsupport::pollUntil([&] { return !readFile(dir / "first").empty(); }, 30s)) << first.log();
    const std::string display = readFile(dir / "first").substr(0, readFile(dir / "first").find('\n'));
    const CommandResult server = runCommand({"pgrep", "-P", std::to_string(first.pid()), "-x", "Xvfb"});
    ASSERT_TRUE(server.ok()) << server.output;
    const std::string serverPid = server.output.substr(0, server.output.find('\n'));

    BackgroundProcess tracer({"strace", "-p", serverPid, "-e", "trace=unlink", "-e", "inject=unlink:delay_enter=3000000"},
                             dir / "strace.log");
    ASSERT_TRUE(tracer.waitForLog("attached", 20s)) << tracer.log();
    std::ofstream(dir / "end-first").close();
    // The server has closed its sockets once the abstract one is gone; its file is still there.
    const std::string abstract = "@/tmp/.X11-unix/X" + display.substr(1);
    ASSERT_TRUE(orbis::testsupport::pollUntil([&] {
        std::istringstream table(readFile("/proc/net/unix"));
        std::string line;
        while (std::getline(table, line)) {
            if (line.size() >= abstract.size() && line.compare(line.size() - abstract.size(), abstract.size(), abstract) == 0)
                return false;
        }
        return true;
    }, 20s));
    EXPECT_TRUE(fs::exists("/tmp/.X11-unix/X" + display.substr(1)));

    BackgroundProcess second({ORBIS_WITH_XVFB, "sh", "-c",
                              "echo \"$DISPLAY\" >'" + (dir / "second").string() + "'; " + waitFor(dir / "check") +
                                  "; unshare --net xdotool getdisplaygeometry"},
                             dir / "second.log");
    ASSERT_TRUE(first.waitForExit(30s)) << first.log();
    EXPECT_EQ(first.exitCode(), 0) << first.log();
    std::ofstream(dir / "check").close();
    ASSERT_TRUE(second.waitForExit(30s)) << second.log();
    EXPECT_EQ(second.exitCode(), 0) << "the second run on " << readFile(dir / "second") << "after the first on "
                                    << display << ":\n" << second.log();
}

// An X server that resets when its last client leaves drops the connections still being set up:
// a client that connects just as another one ends (the world's trayer while the world polls with
// xdotool, the application while the test does) finds the display closed. Here a connection is
// opened and left before its setup while xdotool comes and goes; the server must keep it.
TEST(XDisplays, AConnectionBeingSetUpOutlivesTheLastOtherClient) {
    ORBIS_SKIP_WITHOUT_NETNS();
    const platform::testing::TemporaryDirectory directory{"x-displays"};
    const fs::path dir = directory.path();
    BackgroundProcess run({ORBIS_WITH_XVFB, "sh", "-c",
                           "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" >'" + (dir / "display").string() +
                               "'; while [ ! -e '" + (dir / "end").string() + "' ]; do sleep 0.05; done"},
                          dir / "run.log");
    std::string display;
    std::string authority;
    ASSERT_TRUE(orbis::testsupport::pollUntil([&] {
        std::istringstream lines(readFile(dir / "display"));
        return std::getline(lines, display) && std::getline(lines, authority);
    }, 30s)) << run.log();

    const int connecting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(connecting, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketFile = "/tmp/.X11-unix/X" + display.substr(1);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
    ASSERT_EQ(::connect(connecting, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << socketFile;

    RunOptions onTheDisplay;
    onTheDisplay.environment = {"DISPLAY=" + display, "XAUTHORITY=" + authority};
    const CommandResult other = runCommand({"xdotool", "getdisplaygeometry"}, onTheDisplay);
    EXPECT_TRUE(other.ok()) << other.output;
    pollfd watch{connecting, POLLIN, 0};
    const int ready = ::poll(&watch, 1, 3000);
    char byte = 0;
    const bool closed = ready == 1 && ::recv(connecting, &byte, 1, MSG_DONTWAIT) == 0;
    ::close(connecting);
    EXPECT_FALSE(closed) << "the server closed the connection being set up when xdotool left";

    std::ofstream(dir / "end").close();
    ASSERT_TRUE(run.waitForExit(30s)) << run.log();
    EXPECT_EQ(run.exitCode(), 0) << run.log();
}

}  // namespace
