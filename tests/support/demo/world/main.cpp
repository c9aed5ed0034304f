// orbis-demo-world: the demo's world, one program over the tests' fixtures.
//
//   orbis-demo-world up    --state DIR [--app EXECUTABLE] [--tray] [--xvfb] [--sign EXECUTABLE]...
//   orbis-demo-world event --state DIR TYPE
//   orbis-demo-world clean --state DIR
//   orbis-demo-world event-types
//
// "up" builds, as root:
//  - a server namespace: openvpn on UDP 1194 and TCP 8443 (user name and password checked, the
//    server's tunnel address pushed as DNS server, the organization's network 10.203.0.0/24 pushed
//    as a route) on each of two gateway addresses, a strongSwan responder (kernel-libipsec)
//    answering on both, as the address and as the threat-blocking identity, with its
//    certificate-check endpoint on 4443, the threat-blocking DNS addresses, and a resolver
//    (orbis-demo-dns) on port 53 of every address there: intranet.demo.example is 10.203.0.1, the
//    address that answers only through a tunnel;
//  - a client namespace with its own resolv.conf and one private mount namespace (its /run is the
//    world's own folder) in which the helper listens at its production socket path with the
//    demo's openvpn, DNS tool and configuration reader, and the application runs (a default
//    route through the server side; the installed binaries folder, when this machine has none,
//    through a read-only overlay in that mount namespace only); the initiator charon, which the
//    helper relays to; a private session bus with an unlocked keyring; the broker (TLS, the key
//    the application pins) and the demo backend on the namespace's loopback;
//  - the application's configuration: backend.json in its XDG_CONFIG_HOME with the hosts, the
//    private CA, the broker pin and the OpenVPN template's CA and tls-auth key and the IKEv2 root
//    (also in ORBIS_OPENVPN_CA_FILE, ORBIS_OPENVPN_TLS_AUTH_KEY_FILE and ORBIS_IKEV2_CA_FILE);
//  - a throwaway signing identity that signs the helper, the Bin tools and the application.
// With --xvfb it first starts its own X server (Xvfb, with a cookie in DIR/xvfb/) in a process group
// of its own, so that a Ctrl+C on the terminal reaches the world and the application but not the
// display: the application still has it while it quits, and the world ends it last.
// It prints how to sign in, starts the application when given one, and lasts until SIGINT or
// SIGTERM, or until the application quits. Then everything it started is stopped by pid, the
// client's resolv.conf is checked against (and put back to) its first bytes, and the namespaces
// are removed. The host's routes, resolver and /run are never touched. While it lasts, SIGUSR1 stops
// the broker and SIGUSR2 starts it again on the same port (a broker going down under the
// application), and SIGRTMIN starts again, with the same configuration, every openvpn server of the
// server namespace that no longer runs (one killed under the application).
//
// "event" asks the backend to change its data as the event says, then publishes the event on the
// broker as the backend does. An unknown or malformed type prints the usage and exits 2 with
// nothing published. "event-types" prints the types it knows, one a line.
//
// The terminal gets the sign-in banner (with, on the world's own X server, its display, cookie file
// and a command that takes a picture of it), the world's answers to signals and its ending; notes
// about how the world was built go to DIR/logs/world.log.
//
// "clean" (also the first step of "up") removes what a killed world left: the processes in its
// namespaces, the namespaces and their /etc/netns folders, its X server, its temporary files. A
// world killed outright does that itself: a guard process it starts first waits for the world's
// end and then cleans as "clean" does, killing at once; within a few seconds nothing of it runs.
//
// DIR is root's alone: what "clean" kills and "up" deletes is found there. A DIR that is a symbolic
// link, belongs to another user or may be written by group or others is refused by every command;
// files inside are created without following links.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "backend/DemoBackend.h"
#include "broker/Broker.h"
#include "broker/BrokerClient.h"
#include "codesign/testing/TestSigningIdentity.h"
#include "fakebackend/TestPki.h"
#include "ikev2/CertificateEndpoint.h"
#include "ikev2/IkeTestbed.h"
#include "OrbisInstallLayout.h"
#include "netns/NetworkNamespace.h"
#include "paths/StandardPaths.h"
#include "netns/OpenVpnServer.h"
#include "netns/TestPki.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using orbis::testsupport::BackgroundProcess;
using orbis::testsupport::CertificateEndpoint;
using orbis::testsupport::IkeTestbed;
using orbis::testsupport::NamespacePair;
using orbis::testsupport::OpenVpnServer;
using orbis::testsupport::RunOptions;
using orbis::testsupport::pollUntil;
using orbis::testsupport::runCommand;

constexpr const char* kServiceName = "com.talvion.macos.orbis.helper";
constexpr const char* kHelperSocket = "com.talvion.macos.orbis.helper/helper.sock";  // under /run
// The client's own network resolver (an address of the server namespace, reached by the default
// route), answered by the gateway's resolver as well.
constexpr const char* kNetworkResolver = "192.0.2.53";
constexpr const char* kInitialResolvConf = "# the demo client's resolver\nnameserver 192.0.2.53\n";
// Addresses inside the namespaces only.
constexpr unsigned kSubnetIndex = 60;  // the pair's /30: 10.201.0.240/30
const std::vector<std::string> kThreatBlocking = {"10.206.0.53", "10.206.0.54"};
// The identity the application asks the gateway for while threat blocking is on.
constexpr const char* kThreatBlockingIdentity = "wardmode";
// The organization's network behind the gateway: every tunnel routes it, and its first address (a
// host of the gateway's namespace) answers only what comes through a tunnel.
constexpr const char* kOrganizationNetwork = "10.203.0.0/24";
constexpr const char* kOrganizationRoute = "route 10.203.0.0 255.255.255.0";
// The names the gateway's resolver answers (on every DNS address the world pushes or hands out).
constexpr const char* kIntranetName = "intranet.demo.example";
constexpr const char* kGatewayName = "gateway.demo.example";

constexpr fs::perms kPublicFolder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;

void usage() {
    std::cerr << "usage: orbis-demo-world up    --state DIR [--app EXECUTABLE] [--tray] [--xvfb] [--sign EXECUTABLE]...\n"
                 "       orbis-demo-world event --state DIR TYPE\n"
                 "       orbis-demo-world clean --state DIR\n"
                 "       orbis-demo-world event-types\n"
                 "event types:\n";
    for (const auto& type : orbis::demo::knownEventTypes()) std::cerr << "  " << type << "\n";
}

// A random base32 secret (160 bits), as authenticator apps take it.
std::string randomBase32() {
    std::vector<unsigned char> buffer(20);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw std::runtime_error("no randomness");
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char b : buffer) {
        value = (value << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(value >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    return out;
}

// The file's bytes; empty when it cannot be read.
std::string readFile(const fs::path& file) { return platform::paths::readFile(file).value_or(""); }

// Written whole or not at all, with `mode`; neither the file nor its partial copy is reached through
// a link.
void writeFile(const fs::path& file, const std::string& contents, fs::perms mode = fs::perms::owner_read |
                                                                                   fs::perms::owner_write) {
    const fs::path partial = file.string() + ".partial";
    ::unlink(partial.c_str());
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + partial.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + partial.string());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::close(fd) != 0) {
        throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, file);
}

// Why the state folder may not be used; none when it is root's alone. Only an absent folder is
// made (0700). Checked without following a link: a folder another user made beforehand, or a link
// to one, would let that user choose what "clean" kills and "up" deletes.
std::optional<std::string> stateFolderProblem(const fs::path& state, bool create) {
    if (create) {
        std::error_code ec;
        fs::create_directories(state.parent_path(), ec);
        if (::mkdir(state.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot be made: " + std::string(std::strerror(errno));
        }
    }
    struct stat st {};
    if (::lstat(state.c_str(), &st) != 0) return std::string(std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return std::string("is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return std::string("is not a folder");
    if (st.st_uid != 0) return "belongs to uid " + std::to_string(st.st_uid) + ", not root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("may be written by group or others");
    return std::nullopt;
}

// The start time of a process (field 22 of /proc/PID/stat), to tell it from a later one with the
// same pid; none when it is gone.
std::optional<std::string> startTime(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return field;
    }
    return std::nullopt;
}

bool sameProcess(const Json& record) {
    if (!record.is_object() || !record.contains("pid") || !record.contains("start")) return false;
    const auto start = startTime(record["pid"].get<pid_t>());
    return start && *start == record["start"].get<std::string>();
}

// The recorded process still runs: not ended, not a zombie its parent has not reaped yet.
bool stillRuns(const Json& record) {
    if (!sameProcess(record)) return false;
    const std::string stat = readFile("/proc/" + std::to_string(record["pid"].get<pid_t>()) + "/stat");
    const auto close = stat.rfind(") ");
    return close != std::string::npos && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

Json processRecord(pid_t pid) {
    return Json{{"pid", pid}, {"start", startTime(pid).value_or("")}};
}

void enterNetworkNamespace(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + path.string());
    ::close(fd);
}

// Ends every process of a namespace (TERM, then KILL for those that stay; KILL at once when
// `atOnce`), removes the namespace and its /etc/netns folder.
void removeNamespace(const std::string& name, bool atOnce = false) {
    if (name.empty() || name.find('/') != std::string::npos) return;
    const std::vector<int> signals = atOnce ? std::vector<int>{SIGKILL} : std::vector<int>{SIGTERM, SIGKILL};
    for (int signal : signals) {
        const auto pids = runCommand({"ip", "netns", "pids", name});
        std::istringstream in(pids.output);
        std::vector<pid_t> alive;
        pid_t pid = 0;
        while (in >> pid) {
            if (pid > 1 && pid != ::getpid()) {
                ::kill(pid, signal);
                alive.push_back(pid);
            }
        }
        if (alive.empty()) break;
        pollUntil([&] {
            for (pid_t p : alive) {
                if (::kill(p, 0) == 0 && readFile("/proc/" + std::to_string(p) + "/stat").find(") Z") == std::string::npos)
                    return false;
            }
            return true;
        }, 10s);
    }
    runCommand({"ip", "netns", "del", name});
    std::error_code ec;
    fs::remove_all(fs::path("/etc/netns") / name, ec);
}

// The signals the world takes by sigtimedwait: the ending ones, SIGUSR1/SIGUSR2 for the broker and
// SIGRTMIN for the openvpn servers.
sigset_t worldSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGRTMIN}) sigaddset(&signals, signal);
    return signals;
}

// What a world left behind, from its record; false when that world still runs. `atOnce`: every
// process is killed at once (the guard, for a world that was killed).
bool cleanLeftovers(const fs::path& state, bool atOnce = false) {
    const fs::path recordFile = state / "world.json";
    if (!fs::exists(recordFile)) {
        std::error_code ec;
        fs::remove_all(state / "tmp", ec);
        fs::remove_all(state / "xvfb", ec);
        return true;
    }
    const Json record = Json::parse(readFile(recordFile), nullptr, false);
    if (record.is_object() && record.contains("world") && stillRuns(record["world"]) &&
        record["world"]["pid"].get<pid_t>() != ::getpid()) {
        std::cerr << "orbis-demo-world: a demo world is running already (pid " << record["world"]["pid"] << ")\n";
        return false;
    }
    if (record.is_object()) {
        if (record.contains("processes")) {
            for (const auto& p : record["processes"]) {
                if (sameProcess(p)) ::kill(p["pid"].get<pid_t>(), SIGKILL);
            }
            pollUntil([&] {
                for (const auto& p : record["processes"]) {
                    if (stillRuns(p)) return false;
                }
                return true;
            }, 5s);
        }
        // A killed X server leaves its lock file and socket: removed when the lock names it.
        if (record.contains("xserver") && record["xserver"].is_object() && record["xserver"].contains("display") &&
            record["xserver"]["display"].is_number_integer() && !stillRuns(record["xserver"])) {
            const std::string display = std::to_string(record["xserver"]["display"].get<int>());
            const fs::path lock = "/tmp/.X" + display + "-lock";
            if (std::atoi(readFile(lock).c_str()) == record["xserver"]["pid"].get<pid_t>()) {
                std::cerr << "orbis-demo-world: removing the lock and socket of the X server on :" << display
                          << " of an earlier run\n";
                std::error_code ec;
                fs::remove(fs::path("/tmp/.X11-unix") / ("X" + display), ec);
                fs::remove(lock, ec);
            }
        }
        if (record.contains("namespaces")) {
            for (const auto& [role, name] : record["namespaces"].items()) {
                if (name.is_string() && name.get<std::string>().rfind("orbis-", 0) == 0) {
                    std::cerr << "orbis-demo-world: removing the " << role << " namespace " << name << " of an earlier run\n";
                    removeNamespace(name.get<std::string>(), atOnce);
                }
            }
        }
    }
    std::error_code ec;
    fs::remove_all(state / "tmp", ec);
    fs::remove_all(state / "xvfb", ec);
    fs::remove(recordFile, ec);
    return true;
}

// The guard of a world: a process forked before anything else, in a session of its own, that
// waits until the world has ended (the pipe's write end, which only the world holds, closes) and
// then removes what it left; after an orderly end the world's record is gone and it finds nothing.
// Returns in the world with the guard's pid.
pid_t startGuard(const fs::path& state) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    const pid_t guard = ::fork();
    if (guard < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (guard == 0) {
        ::close(pipeFds[1]);
        // Out of the terminal's reach; SIGTERM still ends it.
        ::setsid();
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        char byte;
        while (::read(pipeFds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // The world's record names it until then; wait until it is no longer a running process.
        pollUntil([&] {
            const Json record = Json::parse(readFile(state / "world.json"), nullptr, false);
            return !record.is_object() || !record.contains("world") || !stillRuns(record["world"]);
        }, 10s);
        const bool cleaned = cleanLeftovers(state, true);
        ::_exit(cleaned ? 0 : 1);
    }
    ::close(pipeFds[0]);
    // The write end stays open in the world only (close-on-exec keeps it from its programs).
    return guard;
}

struct Member {
    std::string identifier, email, password, name;
    std::optional<std::string> totpSecret;
};

// The world while it stands; members are destroyed in reverse order, so the peers go after the
// processes that use them.
class World {
  public:
    World(fs::path state, std::optional<fs::path> app, bool tray, bool xvfb, std::vector<fs::path> alsoSigned,
          pid_t guard)
        : state_(std::move(state)),
          app_(std::move(app)),
          tray_(tray),
          xvfb_(xvfb),
          alsoSigned_(std::move(alsoSigned)),
          guard_(guard) {}

    void build();
    // Waits for SIGINT/SIGTERM or the application's end; the application's exit code.
    int run();
    void tearDown();

  private:
    void record();
    void buildServerSide();
    void buildClientSide();
    void startSessionBus();
    void startXServer();
    void provideInstalledBinariesFolder();
    void startBackend();
    void writeApplicationConfiguration();
    void printSignIn() const;
    // A line for the world's log (DIR/logs/world.log), not the terminal.
    void note(const std::string& line) const;
    // argv run inside the client's private mount namespace (and its network namespace) with the
    // given environment entries set.
    std::vector<std::string> inClient(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) const;
    std::unique_ptr<BackgroundProcess> startInClient(const std::vector<std::string>& argv, const std::string& log,
                                                     const std::vector<std::string>& env = {});
    std::vector<std::string> homeEnvironment() const;
    void stop(std::unique_ptr<BackgroundProcess>& process, const char* what, std::chrono::milliseconds grace = 10s);

    fs::path state_;
    std::optional<fs::path> app_;
    bool tray_ = false;
    bool xvfb_ = false;
    // Programs that stand in for the application (the demo check): signed like it.
    std::vector<fs::path> alsoSigned_;
    pid_t guard_ = -1;
    fs::path home_, bin_, clientRun_, config_;
    int hostNamespace_ = -1;
    std::vector<Member> members_;
    std::string vpnUsername_ = "demo-vpn", vpnPassword_;
    std::string brokerMemberPassword_, brokerBackendPassword_, controlToken_, keyringPassword_;
    int backendPort_ = 0;
    std::string backendCa_;
    std::string clientResolvBytes_;
    std::vector<Json> processes_;
    Json keyring_;

    std::unique_ptr<NamespacePair> pair_;
    std::unique_ptr<fakebackend::TestPki> pki_;
    std::unique_ptr<orbis::testsupport::TestPki> ovpnPki_;
    std::unique_ptr<IkeTestbed> bed_;
    std::vector<std::unique_ptr<OpenVpnServer>> openvpn_;
    std::vector<std::unique_ptr<CertificateEndpoint>> endpoints_;
    std::unique_ptr<BackgroundProcess> holder_;
    std::unique_ptr<BackgroundProcess> helper_;
    std::unique_ptr<BackgroundProcess> resolver_;
    std::unique_ptr<BackgroundProcess> bus_;
    std::unique_ptr<orbis::testsupport::Broker> broker_;
    fakebackend::IssuedCertificate brokerCertificate_;
    std::unique_ptr<BackgroundProcess> backend_;
    std::unique_ptr<BackgroundProcess> trayer_;
    std::unique_ptr<BackgroundProcess> xserver_;
    Json xserverRecord_;  // with its display number
    std::unique_ptr<BackgroundProcess> application_;
    bool ready_ = false;
};

void World::record() {
    Json namespaces = Json::object();
    if (pair_) {
        namespaces["server"] = pair_->left().name();
        namespaces["client"] = pair_->right().name();
    }
    Json world = {{"world", processRecord(::getpid())}, {"guard", processRecord(guard_)}, {"namespaces", namespaces},
                  {"processes", processes_}, {"ready", ready_}};
    if (!xserverRecord_.is_null()) world["xserver"] = xserverRecord_;
    if (ready_) {
        world["home"] = home_.string();
        // Where a driver of the application (the demo check) leaves its pictures; the world and the
        // application write nothing there.
        world["screenshots"] = (state_ / "screenshots").string();
        world["backend"] = {{"port", backendPort_}, {"caCertificateFile", backendCa_}, {"controlToken", controlToken_}};
        world["broker"] = {{"port", broker_->port()},
                           {"caCertificateFile", broker_->caCertificateFile().string()},
                           {"logFile", broker_->logFile().string()},
                           {"pinnedCertificateFile", brokerCertificate_.derCertificateFile.string()},
                           {"backendUsername", "backend"},
                           {"backendPassword", brokerBackendPassword_},
                           {"memberUsername", "member"},
                           {"memberPassword", brokerMemberPassword_}};
        Json members = Json::array();
        for (const auto& m : members_) {
            Json j = {{"identifier", m.identifier}, {"email", m.email}, {"password", m.password}};
            if (m.totpSecret) j["totpSecret"] = *m.totpSecret;
            members.push_back(j);
        }
        world["organization"] = "demo";
        world["members"] = members;
        world["vpn"] = {{"username", vpnUsername_}, {"password", vpnPassword_}};
        world["gateways"] = {{"organization", {bed_->serverAddress(), bed_->secondServerAddress()}},
                             {"threatBlocking", kThreatBlocking},
                             {"threatBlockingIdentity", kThreatBlockingIdentity},
                             {"organizationNetwork", kOrganizationNetwork},
                             {"tunnelOnlyAddress", IkeTestbed::protectedAddress()},
                             {"names", {{kIntranetName, IkeTestbed::protectedAddress()}, {kGatewayName, bed_->serverAddress()}}}};
        world["openvpn"] = {{"caFile", (config_ / "openvpn-ca.pem").string()},
                            {"tlsAuthKeyFile", (config_ / "openvpn-ta.key").string()},
                            {"tunnelAddresses", {"10.8.0.1", "10.9.0.1", "10.10.0.1", "10.11.0.1"}}};
        world["ikev2"] = {{"rootFile", (config_ / "ikev2-ca.pem").string()},
                          {"initiatorSocket", bed_->initiatorSocket().string()},
                          {"initiatorDirectory", bed_->initiatorDirectory().string()},
                          {"protectedAddress", IkeTestbed::protectedAddress()}};
        world["client"] = {{"holder", holder_->pid()},
                           {"run", clientRun_.string()},
                           {"helperSocket", (clientRun_ / kHelperSocket).string()},
                           {"resolvConf", (pair_->right().etcDirectory() / "resolv.conf").string()},
                           {"initialResolvConf", kInitialResolvConf},
                           {"sessionBus", "unix:path=" + (home_ / "bus").string()}};
        world["environment"] = homeEnvironment();
        // The X display the application shows on, for a driver that clicks through its windows
        // and takes screenshots (xdotool, import) into the screenshots folder.
        if (const char* display = std::getenv("DISPLAY")) world["display"] = display;
        if (const char* xauthority = std::getenv("XAUTHORITY")) world["xauthority"] = xauthority;
        if (application_) world["application"] = processRecord(application_->pid());
    }
    writeFile(state_ / "world.json", world.dump(2) + "\n");
}

std::vector<std::string> World::homeEnvironment() const {
    return {"HOME=" + home_.string(),
            "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
            "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
            "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "bus").string(),
            "ORBIS_OPENVPN_CA_FILE=" + (config_ / "openvpn-ca.pem").string(),
            "ORBIS_OPENVPN_TLS_AUTH_KEY_FILE=" + (config_ / "openvpn-ta.key").string(),
            "ORBIS_IKEV2_CA_FILE=" + (config_ / "ikev2-ca.pem").string()};
}

std::vector<std::string> World::inClient(const std::vector<std::string>& argv, const std::vector<std::string>& env) const {
    std::vector<std::string> full{"nsenter", "--target", std::to_string(holder_->pid()), "--mount", "--net", "--", "env"};
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

std::unique_ptr<BackgroundProcess> World::startInClient(const std::vector<std::string>& argv, const std::string& log,
                                                        const std::vector<std::string>& env) {
    auto process = std::make_unique<BackgroundProcess>(inClient(argv, env), state_ / "logs" / log);
    processes_.push_back(processRecord(process->pid()));
    record();
    return process;
}

void World::note(const std::string& line) const {
    const fs::path log = state_ / "logs" / "world.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = "orbis-demo-world: " + line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void World::stop(std::unique_ptr<BackgroundProcess>& process, const char* what, std::chrono::milliseconds grace) {
    if (!process) return;
    if (process->running()) std::cerr << "orbis-demo-world: stopping " << what << " (pid " << process->pid() << ")\n";
    process->stop(SIGTERM, grace);
    process.reset();
}

void World::build() {
    fs::create_directories(state_);
    fs::permissions(state_, fs::perms::owner_all);
    home_ = state_ / "home";
    bin_ = state_ / "bin";
    clientRun_ = state_ / "client-run";
    config_ = state_ / "config";
    std::error_code ec;
    for (const auto& fresh : {home_, bin_, clientRun_, config_, state_ / "logs", state_ / "tmp"}) {
        fs::remove_all(fresh, ec);
        fs::create_directories(fresh);
    }
    // The broker runs as its own user: it must pass through to its folder under tmp/.
    const auto traverse = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(state_, traverse);
    fs::permissions(state_ / "tmp", traverse);
    fs::create_directories(state_ / "screenshots");
    for (const auto& sub : {".config/com.talvion.macos.orbis", ".cache", ".local/share", "run"}) {
        fs::create_directories(home_ / sub);
    }
    fs::permissions(home_ / "run", fs::perms::owner_all);
    // The folders other processes of the world read (the helper's programs, the client's /run).
    fs::permissions(bin_, kPublicFolder);
    fs::permissions(clientRun_, kPublicFolder);
    // Every temporary folder of the fixtures goes under the state folder, so a killed run's are
    // found again.
    ::setenv("TMPDIR", (state_ / "tmp").c_str(), 1);

    vpnPassword_ = "vpn-" + orbis::demo::randomHex(8);
    brokerMemberPassword_ = orbis::demo::randomHex(12);
    brokerBackendPassword_ = orbis::demo::randomHex(12);
    controlToken_ = orbis::demo::randomHex(16);
    keyringPassword_ = orbis::demo::randomHex(12);
    members_.push_back({"member-ada", "ada@demo.example", "ada-" + orbis::demo::randomHex(4), "Ada Lovelace", std::nullopt});
    members_.push_back({"member-grace", "grace@demo.example", "grace-" + orbis::demo::randomHex(4), "Grace Hopper", randomBase32()});

    hostNamespace_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    record();
    if (xvfb_) startXServer();
    pair_ = std::make_unique<NamespacePair>(kSubnetIndex);
    record();
    buildServerSide();
    buildClientSide();
    ready_ = true;
    record();
    printSignIn();
}

void World::buildServerSide() {
    auto& server = pair_->left();
    pki_ = std::make_unique<fakebackend::TestPki>(state_ / "tmp" / "pki");

    IkeTestbed::Options ike;
    ike.pair = pair_.get();
    ike.pki = pki_.get();
    ike.secondServer = true;
    ike.subnetIndex = kSubnetIndex;
    ike.username = vpnUsername_;
    ike.password = vpnPassword_;
    ike.alternativeIdentity = kThreatBlockingIdentity;
    bed_ = std::make_unique<IkeTestbed>(ike);
    const std::string first = bed_->serverAddress();
    const std::string second = bed_->secondServerAddress();

    // The gateway's OpenVPN servers as the application's configuration template expects them:
    // tls-auth, no client certificate, SHA512, LZO framing off.
    ovpnPki_ = std::make_unique<orbis::testsupport::TestPki>();
    auto openvpn = [&](OpenVpnServer::Protocol protocol, const std::string& address, const std::string& network) {
        OpenVpnServer::Options o;
        o.protocol = protocol;
        o.listenAddress = address;
        o.port = protocol == OpenVpnServer::Protocol::udp ? 1194 : 8443;
        o.network = network;
        o.controlChannel = OpenVpnServer::Options::ControlChannel::tlsAuth;
        o.dnsServers = {network + ".1"};
        o.username = vpnUsername_;
        o.password = vpnPassword_;
        o.extraConfig = {"verify-client-cert none", "username-as-common-name", "auth SHA512", "comp-lzo no"};
        o.extraPush = {kOrganizationRoute};
        openvpn_.push_back(std::make_unique<OpenVpnServer>(server, *ovpnPki_, o));
    };
    openvpn(OpenVpnServer::Protocol::udp, first, "10.8.0");
    openvpn(OpenVpnServer::Protocol::tcp, first, "10.9.0");
    openvpn(OpenVpnServer::Protocol::udp, second, "10.10.0");
    openvpn(OpenVpnServer::Protocol::tcp, second, "10.11.0");

    // The certificate-check endpoint of each gateway address, chaining to the IKEv2 root.
    const auto leaf = pki_->issueServerCertificate("gateway-check", {first, second});
    for (const auto& address : {first, second}) {
        endpoints_.push_back(std::make_unique<CertificateEndpoint>(CertificateEndpoint::Options{
            address, leaf.certificateFile, leaf.privateKeyFile, false, server.name(), {}}));
    }

    // The client's network: a default route through the server side, as a machine on a network
    // has (the application reports "no network" without one).
    pair_->right().runOrThrow({"ip", "route", "add", "default", "via", first});
    // The threat-blocking resolvers' addresses, reached through the gateway's first address.
    for (const auto& address : kThreatBlocking) {
        server.runOrThrow({"ip", "addr", "add", address + "/32", "dev", "lo"});
        pair_->right().runOrThrow({"ip", "route", "add", address + "/32", "via", first});
    }

    // The address behind the gateway answers only through a tunnel: its answers to the client's
    // own address (a packet that came the direct way) are refused. Tunnel clients have addresses
    // of the tunnels' networks and the IKEv2 pool.
    server.runOrThrow({"ip", "rule", "add", "from", IkeTestbed::protectedAddress(), "to", pair_->rightAddress(), "prohibit"});

    // The resolver on port 53 of every address of the gateway's namespace: the OpenVPN servers'
    // pushed ones (their tunnel addresses), the threat-blocking ones and the client's network one.
    server.runOrThrow({"ip", "addr", "add", std::string(kNetworkResolver) + "/32", "dev", "lo"});
    resolver_ = server.start({DEMO_DNS_PATH, std::string(kIntranetName) + "=" + IkeTestbed::protectedAddress(),
                              std::string(kGatewayName) + "=" + first},
                             state_ / "logs" / "resolver.log");
    processes_.push_back(processRecord(resolver_->pid()));
    record();
    if (!resolver_->waitForLog("orbis-demo-dns: answering", 20s)) {
        throw std::runtime_error("the gateway's resolver did not start:\n" + resolver_->log());
    }

    writeFile(config_ / "openvpn-ca.pem", readFile(ovpnPki_->caCertificate()), kPublicFolder & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    writeFile(config_ / "openvpn-ta.key", readFile(ovpnPki_->tlsCryptKey()));
    writeFile(config_ / "ikev2-ca.pem", bed_->trustRootPem(), kPublicFolder & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
}

void World::buildClientSide() {
    auto& client = pair_->right();
    client.setResolvConf(kInitialResolvConf);
    clientResolvBytes_ = kInitialResolvConf;

    // From here on the world's own sockets (the broker's port probe) live in the client's network.
    enterNetworkNamespace("/run/netns/" + client.name());

    // The one private mount namespace of the client: /run is the world's folder, /etc/resolv.conf
    // the namespace's own. A process that only waits holds it; the rest joins it by its pid.
    RunOptions holder;
    holder.bindMounts.emplace_back(clientRun_, "/run");
    holder_ = client.start({"sleep", "infinity"}, state_ / "logs" / "holder.log", holder);
    processes_.push_back(processRecord(holder_->pid()));
    record();

    // The signing identity of this run: the helper, its programs and the application.
    const auto identity = platform::codesign::testing::TestSigningIdentity::create("Orbis Demo " + orbis::demo::randomHex(4));
    auto install = [&](const fs::path& program, const std::string& name) {
        const fs::path to = bin_ / name;
        fs::copy_file(program, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, kPublicFolder);
        identity.sign(to);
        return to;
    };
    const fs::path helper = install(DEMO_HELPER_PATH, kServiceName);
    const fs::path ovpn = install("/usr/sbin/openvpn", "ovpn");
    const fs::path dnsTool = install(DEMO_DNS_TOOL_PATH, fs::path(DEMO_DNS_TOOL_PATH).filename().string());
    const fs::path configReader =
        install(DEMO_CONFIG_READER_PATH, fs::path(DEMO_CONFIG_READER_PATH).filename().string());
    if (app_) identity.sign(*app_);
    for (const auto& program : alsoSigned_) identity.sign(program);

    provideInstalledBinariesFolder();

    // The helper's settings (root's): the operator group stays the build's default, and the
    // world's IKEv2 root, in a file of its own, is the one its loads may name.
    const fs::path helperConfigDir = state_ / "helper-config";
    fs::create_directories(helperConfigDir);
    fs::permissions(helperConfigDir, kPublicFolder);
    const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const fs::path ikeRoots = helperConfigDir / "ikev2-roots.pem";
    writeFile(ikeRoots, bed_->trustRootPem(), readable);
    const fs::path helperConfig = helperConfigDir / "helper.conf";
    writeFile(helperConfig, "ikev2-trust-roots = " + ikeRoots.string() + "\n", readable);
    helper_ = startInClient({helper.string(), "--openvpn", ovpn.string(), "--dns-tool", dnsTool.string(),
                             "--config-reader", configReader.string(), "--charon-socket", bed_->initiatorSocket().string(),
                             "--config", helperConfig.string(), "--stop-timeout-ms", "10000"},
                            "helper.log");
    if (!pollUntil([&] { return fs::exists(clientRun_ / kHelperSocket) || !helper_->running(); }, 20s) ||
        !helper_->running()) {
        throw std::runtime_error("the helper did not start listening:\n" + helper_->log());
    }

    startSessionBus();

    // The broker, with the key the application pins.
    brokerCertificate_ = pki_->issueServerCertificate("broker", {"127.0.0.1"}, {"localhost"});
    broker_ = std::make_unique<orbis::testsupport::Broker>(
        *pki_, brokerCertificate_,
        std::map<std::string, std::string>{{"member", brokerMemberPassword_}, {"backend", brokerBackendPassword_}});

    startBackend();
    writeApplicationConfiguration();

    if (tray_) {
        trayer_ = startInClient({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                 "32", "--transparent", "false", "--tint", "0x404040", "--SetDockType", "true",
                                 "--expand", "true"},
                                "trayer.log");
        // The application finds a tray only once trayer has mapped its window.
        const bool mapped = pollUntil([&] {
            return !trayer_->running() || runCommand({"xdotool", "search", "--classname", "trayer"}).ok();
        }, 20s);
        if (!mapped || !trayer_->running()) throw std::runtime_error("trayer did not start:\n" + trayer_->log());
    }
}

// The world's own display: Xvfb on the first free display number from 100 on, under that number's
// lock, which the server holds until it has ended (xvfb_display.sh, as for the tests' with_xvfb.sh:
// a number whose server is still ending would lose the new server's socket file, through which the
// client namespace's trayer and application reach it). The server writes the number to its output,
// the log, once it listens. The cookie is in xvfb/Xauthority; the server runs in a process group of
// its own (a terminal's Ctrl+C does not reach it) and is recorded like the world's other processes.
// It takes the cookie whatever display the cookie's entry names; the entry for its display is added
// for the clients. DISPLAY and XAUTHORITY are then the world's, for trayer and the application.
void World::startXServer() {
    const fs::path folder = state_ / "xvfb";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path authority = folder / "Xauthority";
    const std::string cookie = orbis::demo::randomHex(16);
    writeFile(authority, "");
    const auto added = runCommand({"xauth", "-f", authority.string(), "add", ":0", ".", cookie});
    if (!added.ok()) throw std::runtime_error("cannot write the X cookie:\n" + added.output);
    const fs::path log = state_ / "logs" / "xvfb.log";
    xserver_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{DEMO_XVFB_DISPLAY_PATH, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp", "-auth", authority.string()},
        log);
    processes_.push_back(processRecord(xserver_->pid()));
    xserverRecord_ = processRecord(xserver_->pid());
    record();
    // The number is a line of its own in the log.
    int display = -1;
    pollUntil([&] {
        std::istringstream lines(readFile(log));
        std::string line;
        while (display < 0 && std::getline(lines, line)) {
            if (!line.empty() && line.size() <= 5 && line.find_first_not_of("0123456789") == std::string::npos)
                display = std::atoi(line.c_str());
        }
        return display >= 0 || !xserver_->running();
    }, 20s);
    if (display < 0 || !xserver_->running()) throw std::runtime_error("the X server did not start:\n" + xserver_->log());
    xserverRecord_["display"] = display;
    record();
    const std::string name = ":" + std::to_string(display);
    const auto entry = runCommand({"xauth", "-f", authority.string(), "add", name, ".", cookie});
    if (!entry.ok()) throw std::runtime_error("cannot write the X cookie:\n" + entry.output);
    ::setenv("DISPLAY", name.c_str(), 1);
    ::setenv("XAUTHORITY", authority.c_str(), 1);
    note("the X server runs on display " + name + " (pid " + std::to_string(xserver_->pid()) + ")");
}

// The application checks that the helper's binaries folder of the installed layout exists before
// it asks for an OpenVPN tunnel (the helper itself runs only the programs it was started with).
// When this machine has no installed copy, the client's mount namespace gets one without touching
// the host: a read-only overlay on the folder's parent whose upper layer adds the folder as a
// link to the world's bin/.
void World::provideInstalledBinariesFolder() {
    const fs::path folder = orbis::install::kHelperBinariesFolder;
    if (fs::is_directory(folder) || !folder.is_absolute() || folder.parent_path().parent_path().empty()) return;
    const fs::path parent = folder.parent_path().parent_path();  // e.g. /usr/lib
    if (!fs::is_directory(parent)) return;
    const fs::path layer = state_ / "tmp" / "installed-layout";
    fs::create_directories(layer / folder.parent_path().filename());
    fs::create_directory_symlink(bin_, layer / folder.parent_path().filename() / folder.filename());
    const auto mounted = runCommand({"nsenter", "--target", std::to_string(holder_->pid()), "--mount", "--", "mount",
                                     "-t", "overlay", "overlay", "-o",
                                     "lowerdir=" + layer.string() + ":" + parent.string(), parent.string()});
    if (!mounted.ok()) throw std::runtime_error("cannot provide " + folder.string() + " in the client:\n" + mounted.output);
    note(folder.string() + " is the world's bin/ inside the client");
}

void World::startSessionBus() {
    bus_ = startInClient({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--address=unix:path=" + (home_ / "bus").string()},
                         "session-bus.log", homeEnvironment());
    if (!pollUntil([&] { return fs::exists(home_ / "bus") || !bus_->running(); }, 20s) || !bus_->running()) {
        throw std::runtime_error("the session bus did not start:\n" + bus_->log());
    }
    // The keyring: its login collection made and unlocked with a throwaway password.
    RunOptions unlock;
    unlock.input = keyringPassword_;
    const auto keyring = runCommand(inClient({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, homeEnvironment()), unlock, 30s);
    if (!keyring.ok()) throw std::runtime_error("the keyring did not start:\n" + keyring.output);
    const bool owned = pollUntil([&] {
        const auto r = runCommand(inClient({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                            "string:org.freedesktop.secrets"},
                                           homeEnvironment()));
        return r.ok() && r.output.find("boolean true") != std::string::npos;
    }, 20s);
    if (!owned) throw std::runtime_error("the keyring did not take the Secret Service name");
    // Its pid, so that the ending stops it by pid as well.
    const auto pids = runCommand({"ip", "netns", "pids", pair_->right().name()});
    std::istringstream in(pids.output);
    pid_t pid = 0;
    while (in >> pid) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "gnome-keyring-daemon") {
            keyring_ = processRecord(pid);
            processes_.push_back(keyring_);
        }
    }
    record();
}

void World::startBackend() {
    Json organizationServers = {bed_->serverAddress(), bed_->secondServerAddress()};
    Json members = Json::array();
    for (const auto& m : members_) {
        Json j = {{"identifier", m.identifier}, {"email", m.email}, {"password", m.password}, {"name", m.name}};
        if (m.totpSecret) j["totpSecret"] = *m.totpSecret;
        members.push_back(j);
    }
    const Json configuration = {
        {"organization", "demo"},
        {"members", members},
        {"vpn", {{"username", vpnUsername_}, {"password", vpnPassword_}}},
        {"organizationServers", organizationServers},
        {"countryServers", {{"de", bed_->serverAddress()}, {"nl", bed_->secondServerAddress()}}},
        {"threatBlocking", kThreatBlocking},
        {"broker",
         {{"endpoint", "ssl://127.0.0.1:" + std::to_string(broker_->port())},
          {"username", "member"},
          {"password", brokerMemberPassword_}}},
        {"controlToken", controlToken_}};
    const fs::path configFile = state_ / "tmp" / "backend-config.json";
    const fs::path readyFile = state_ / "tmp" / "backend-ready.json";
    writeFile(configFile, configuration.dump());
    backend_ = startInClient({DEMO_BACKEND_PATH, "--config", configFile.string(), "--ready-file", readyFile.string()},
                             "backend.log");
    if (!pollUntil([&] { return fs::exists(readyFile) || !backend_->running(); }, 20s) || !backend_->running()) {
        throw std::runtime_error("the demo backend did not start:\n" + backend_->log());
    }
    const Json ready = Json::parse(readFile(readyFile));
    backendPort_ = ready.at("port").get<int>();
    backendCa_ = ready.at("caCertificateFile").get<std::string>();
    fs::remove(configFile);
}

void World::writeApplicationConfiguration() {
    const std::string base = "https://127.0.0.1:" + std::to_string(backendPort_);
    const Json environment = {{"auth", base + "/auth"},
                              {"api", base + "/api"},
                              {"analytics", base + "/analytics"},
                              {"controlPanel", base + "/panel"}};
    const Json hosts = {{"prod", environment},
                        {"test", environment},
                        {"support", base + "/support"},
                        {"caCertificatesFile", backendCa_},
                        {"mqttCertificateFile", brokerCertificate_.derCertificateFile.string()},
                        {"openvpnCaFile", (config_ / "openvpn-ca.pem").string()},
                        {"openvpnTlsAuthKeyFile", (config_ / "openvpn-ta.key").string()},
                        {"ikev2RootCaFile", (config_ / "ikev2-ca.pem").string()}};
    writeFile(home_ / ".config/com.talvion.macos.orbis/backend.json", hosts.dump(2) + "\n");
    // The demo gateways hand out tunnel addresses in 10.8.0.0/16 to 10.11.0.0/16 (OpenVPN) and the
    // IKEv2 pool, not in the default 10.6.0.0/16: the application's setting for that, so that it
    // finds its tunnel address and reports its connections.
    writeFile(home_ / ".config/com.talvion.macos.orbis/defaults.json",
              Json{{"tunnel-address-prefix", "10."}}.dump(2) + "\n");
}

void World::printSignIn() const {
    std::ostringstream out;
    out << "\nThe demo world is up.\n"
        << "  organization:      demo\n"
        << "  member:            " << members_[0].email << "  password: " << members_[0].password << "\n"
        << "  member with TOTP:  " << members_[1].email << "  password: " << members_[1].password << "\n"
        << "                     authenticator secret (base32): " << *members_[1].totpSecret << "\n"
        << "                     (a code now: " << orbis::demo::totpCode(*members_[1].totpSecret, std::chrono::system_clock::now()).value_or("?") << ")\n"
        << "  gateways:          Demo Office (" << bed_->serverAddress() << ", " << bed_->secondServerAddress()
        << "), Germany, Netherlands\n"
        << "  backend:           https://127.0.0.1:" << backendPort_ << " (inside the client namespace "
        << pair_->right().name() << ")\n"
        << "  behind the tunnel: " << IkeTestbed::protectedAddress() << " (" << kIntranetName
        << ") answers only through a tunnel; while PROTECTED:\n"
        << "                     sudo ip netns exec " << pair_->right().name() << " ping -c 1 " << kIntranetName << "\n"
        << "  events:            scripts/demo event talvion_orbis.server.removed\n";
    // The world's own X server: nothing shows it, so say how to look at it (as root: the cookie
    // file is root's).
    if (xserverRecord_.contains("display")) {
        const std::string display = ":" + std::to_string(xserverRecord_["display"].get<int>());
        const std::string authority = (state_ / "xvfb" / "Xauthority").string();
        out << "  display:           " << display << " (Xvfb; Xauthority " << authority << ")\n"
            << "  see it:            sudo env XAUTHORITY=" << authority << " import -display " << display
            << " -window root /tmp/orbis-demo.png\n";
        if (fs::exists("/usr/bin/x11vnc")) {
            out << "  or live:           sudo x11vnc -display " << display << " -auth " << authority
                << " -localhost -nopw -once   (then a VNC viewer on localhost:5900)\n";
        }
    }
    out << "  world's log:       " << (state_ / "logs" / "world.log").string() << "\n"
        << "  stop:              Ctrl+C\n\n";
    std::cout << out.str() << std::flush;
}

int World::run() {
    if (app_) {
        std::vector<std::string> env = homeEnvironment();
        if (const char* display = std::getenv("DISPLAY")) env.push_back(std::string("DISPLAY=") + display);
        if (const char* xauthority = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + xauthority);
        env.push_back("QT_QPA_PLATFORM=xcb");
        application_ = startInClient({app_->string()}, "application.log", env);
        record();
        std::cout << "orbis-demo-world: the application runs (pid " << application_->pid() << ")" << std::endl;
    }
    const sigset_t stop = worldSignals();
    const timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        const int signal = sigtimedwait(&stop, nullptr, &tick);
        // SIGUSR1 takes the broker down under its clients, SIGUSR2 brings it back on its port.
        if (signal == SIGUSR1 && broker_) {
            broker_->stop();
            std::cout << "orbis-demo-world: the broker is stopped" << std::endl;
            continue;
        }
        if (signal == SIGUSR2 && broker_) {
            try {
                broker_->start();
                std::cout << "orbis-demo-world: the broker runs again" << std::endl;
            } catch (const std::exception& e) {
                std::cout << "orbis-demo-world: the broker did not start again: " << e.what() << std::endl;
            }
            continue;
        }
        // SIGRTMIN starts again the openvpn servers that ended (killed under their clients).
        if (signal == SIGRTMIN) {
            try {
                int started = 0;
                for (auto& server : openvpn_) {
                    if (server->running()) continue;
                    server->start();
                    ++started;
                }
                std::cout << "orbis-demo-world: the openvpn servers run again (" << started << " started)" << std::endl;
            } catch (const std::exception& e) {
                std::cout << "orbis-demo-world: an openvpn server did not start again: " << e.what() << std::endl;
            }
            continue;
        }
        if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) break;
        if (application_ && !application_->running()) {
            std::cout << "orbis-demo-world: the application ended (" << application_->exitCode().value_or(-1) << ")"
                      << std::endl;
            return application_->exitCode().value_or(1);
        }
    }
    return 0;
}

void World::tearDown() {
    stop(application_, "the application", 30s);
    stop(trayer_, "trayer");
    // The display goes last of the programs that show on it.
    stop(xserver_, "the X server");
    stop(backend_, "the demo backend");
    if (broker_) {
        std::cerr << "orbis-demo-world: stopping the broker\n";
        broker_.reset();
    }
    // The keyring daemon, which is no child of ours.
    if (sameProcess(keyring_)) {
        const pid_t keyring = keyring_["pid"].get<pid_t>();
        std::cerr << "orbis-demo-world: stopping the keyring (pid " << keyring << ")\n";
        ::kill(keyring, SIGTERM);
        pollUntil([&] { return !sameProcess(keyring_); }, 10s);
    }
    stop(bus_, "the session bus");
    // The helper ends its tunnels first: openvpn's down script puts the client's resolver back.
    stop(helper_, "the helper", 30s);
    if (pair_) {
        const std::string now = pair_->right().readEtcFile("resolv.conf");
        if (now == clientResolvBytes_) {
            std::cerr << "orbis-demo-world: the client resolv.conf is back to its first bytes\n";
        } else {
            std::cerr << "orbis-demo-world: the client resolv.conf was left changed; putting its first bytes back\n";
            pair_->right().setResolvConf(clientResolvBytes_);
        }
    }
    stop(holder_, "the client namespace's holder");
    stop(resolver_, "the gateway's resolver");
    endpoints_.clear();
    openvpn_.clear();
    bed_.reset();
    if (hostNamespace_ >= 0) {
        ::setns(hostNamespace_, CLONE_NEWNET);
        ::close(hostNamespace_);
        hostNamespace_ = -1;
    }
    if (pair_) {
        const std::string server = pair_->left().name(), client = pair_->right().name();
        pair_.reset();  // kills what is left inside, removes both namespaces and their /etc/netns folders
        std::cerr << "orbis-demo-world: removed the namespaces " << server << " and " << client << "\n";
    }
    ovpnPki_.reset();
    pki_.reset();
    std::error_code ec;
    fs::remove_all(state_ / "tmp", ec);
    fs::remove_all(state_ / "xvfb", ec);
    fs::remove_all(clientRun_, ec);
    fs::remove_all(bin_, ec);
    fs::remove(state_ / "world.json", ec);
}

int up(const fs::path& state, std::optional<fs::path> app, bool tray, bool xvfb, std::vector<fs::path> alsoSigned) {
    if (::geteuid() != 0) {
        std::cerr << "orbis-demo-world: run as root (the world makes network namespaces)\n";
        return 1;
    }
    if (app && !fs::exists(*app)) {
        std::cerr << "orbis-demo-world: no application at " << *app << "\n";
        return 1;
    }
    if (!cleanLeftovers(state)) return 1;
    // The signals end the world in order; they are taken by sigtimedwait in run().
    const sigset_t stop = worldSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::umask(077);

    pid_t guard = -1;
    try {
        guard = startGuard(state);
    } catch (const std::exception& e) {
        std::cerr << "orbis-demo-world: cannot start the guard: " << e.what() << std::endl;
        return 1;
    }
    World world(state, std::move(app), tray, xvfb, std::move(alsoSigned), guard);
    int status = 0;
    try {
        world.build();
        std::cout << "orbis-demo-world: ready" << std::endl;
        status = world.run();
    } catch (const std::exception& e) {
        std::cerr << "orbis-demo-world: " << e.what() << std::endl;
        status = 1;
    }
    world.tearDown();
    std::cout << "orbis-demo-world: ended" << std::endl;
    return status;
}

int event(const fs::path& state, const std::string& type) {
    if (!orbis::demo::topicOfEvent(type)) {
        std::cerr << "orbis-demo-world: unknown event type \"" << type << "\"\n";
        usage();
        return 2;
    }
    const Json world = Json::parse(readFile(state / "world.json"), nullptr, false);
    if (!world.is_object() || !world.value("ready", false)) {
        std::cerr << "orbis-demo-world: no demo world is up (" << (state / "world.json").string() << ")\n";
        return 1;
    }
    try {
        enterNetworkNamespace("/run/netns/" + world["namespaces"]["client"].get<std::string>());
        httplib::SSLClient backend("127.0.0.1", world["backend"]["port"].get<int>());
        backend.set_ca_cert_path(world["backend"]["caCertificateFile"].get<std::string>().c_str());
        backend.enable_server_certificate_verification(true);
        const auto answer = backend.Post("/demo/events",
                                         httplib::Headers{{"X-Demo-Control", world["backend"]["controlToken"].get<std::string>()}},
                                         Json{{"type", type}}.dump(), "application/json");
        if (!answer || answer->status != 200) {
            std::cerr << "orbis-demo-world: the backend did not take the event ("
                      << (answer ? std::to_string(answer->status) : httplib::to_string(answer.error())) << ")\n";
            return 1;
        }
        const Json change = Json::parse(answer->body);
        orbis::testsupport::BrokerClient publisher(world["broker"]["port"].get<int>(),
                                                   world["broker"]["caCertificateFile"].get<std::string>(),
                                                   "demo-backend-" + orbis::demo::randomHex(4),
                                                   world["broker"]["backendUsername"].get<std::string>(),
                                                   world["broker"]["backendPassword"].get<std::string>());
        publisher.publish(change["topic"].get<std::string>(), change["payload"].get<std::string>(), 1);
        std::cout << "published " << type << " on \"" << change["topic"].get<std::string>() << "\" (message "
                  << change["message_id"].get<std::string>() << ", member " << change["target_uid"].get<std::string>()
                  << ")" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "orbis-demo-world: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        usage();
        return 2;
    }
    const std::string command = args.front();
    if (command == "event-types" && args.size() == 1) {
        for (const auto& type : orbis::demo::knownEventTypes()) std::cout << type << "\n";
        return 0;
    }
    std::optional<fs::path> state, app;
    std::vector<fs::path> alsoSigned;
    bool tray = false;
    bool xvfb = false;
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--state" && i + 1 < args.size()) {
            state = fs::absolute(args[++i]);
        } else if (args[i] == "--app" && i + 1 < args.size() && command == "up") {
            app = fs::absolute(args[++i]);
        } else if (args[i] == "--sign" && i + 1 < args.size() && command == "up") {
            alsoSigned.push_back(fs::absolute(args[++i]));
        } else if (args[i] == "--tray" && command == "up") {
            tray = true;
        } else if (args[i] == "--xvfb" && command == "up") {
            xvfb = true;
        } else {
            rest.push_back(args[i]);
        }
    }
    if (!state) {
        usage();
        return 2;
    }
    const bool known = (command == "up" || command == "clean" || command == "event");
    // Only "up" makes a missing folder; for the others there is nothing in it to use.
    if (known && (command == "up" || fs::symlink_status(*state).type() != fs::file_type::not_found)) {
        if (const auto problem = stateFolderProblem(*state, command == "up")) {
            std::cerr << "orbis-demo-world: the state folder " << state->string() << " is refused: " << *problem
                      << " (it must be a folder of root's that only root may write to)\n";
            return 1;
        }
    }
    if (command == "up" && rest.empty()) return up(*state, app, tray, xvfb, alsoSigned);
    if (command == "event" && rest.size() == 1) return event(*state, rest.front());
    if (command == "clean" && rest.empty()) return cleanLeftovers(*state) ? 0 : 1;
    usage();
    return 2;
}
