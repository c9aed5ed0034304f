#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "EventLog.h"
#include "OvpnBridgeKit/Driver.h"
#include "OvpnBridgeKit/OpenVPNHelper.h"
#include "OvpnBridgeKit/HelperInterface.h"
#include "OvpnBridgeKit/HelperLog.h"
#include "codesign/testing/TestSigningIdentity.h"
#include "ipc/Connection.h"
#include "paths/StandardPaths.h"
#include "testing/TestSupport.h"

using namespace OvpnBridgeKit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace HI = OvpnBridgeKit::HelperInterface;
using platform::codesign::testing::TestSigningIdentity;

namespace {

// What the application side receives, one text per message. The connection's reader thread may
// deliver a last message while the fixture is torn down, so what it writes to lives as long as the
// interface's handlers do.
class AppEvents {
public:
    std::shared_ptr<platform::ipc::Interface> interface() {
        auto iface = std::make_shared<platform::ipc::Interface>("app");
        auto any = platform::ipc::Permission::anyCaller();
        auto state = state_;
        iface->add(HI::App::kStateChanged, any, [state](const platform::ipc::Call& c, const platform::ipc::Responder&) {
            state->log.push("state:" + std::to_string(c.args.at("state").get<int>()) + ":" +
                            c.args.at("identifier").get<std::string>());
        });
        iface->add(HI::App::kFailedToConnect, any, [state](const auto&, const auto&) { state->log.push("failedToConnect"); });
        iface->add(HI::App::kDataUsage, any, [state](const platform::ipc::Call& c, const auto&) {
            state->log.push("bytes:" + std::to_string(c.args.at("bytesIn").get<long>()) + ":" +
                            std::to_string(c.args.at("bytesOut").get<long>()));
        });
        iface->add(HI::App::kAssignIp, any, [state](const platform::ipc::Call& c, const auto&) {
            state->log.push("ip:" + c.args.at("ip").get<std::string>());
        });
        iface->add(HI::App::kRawOutput, any, [state](const platform::ipc::Call& c, const auto&) {
            std::lock_guard lock(state->mutex);
            state->raw += c.args.at("output").get<std::string>() + "\n";
        });
        return iface;
    }
    bool waitFor(const std::string& event) { return state_->log.waitFor(event); }
    std::vector<std::string> all() { return state_->log.all(); }
    std::string raw() {
        std::lock_guard lock(state_->mutex);
        return state_->raw;
    }

private:
    struct State {
        EventLog log;
        std::mutex mutex;
        std::string raw;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class HelperService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        identity_ = new TestSigningIdentity(TestSigningIdentity::create("Orbis Helper Test"));
        identity_->sign(fs::read_symlink("/proc/self/exe"));  // the helper side compares with this process
    }
    static void TearDownTestSuite() {
        fs::remove(fs::read_symlink("/proc/self/exe").string() + ".sig");
        delete identity_;
    }

    void SetUp() override {
        rootDirectory_ = std::make_unique<platform::testing::TemporaryDirectory>("helper");
        root_ = rootDirectory_->path();
        fs::create_directories(root_ / "bin");
        fs::copy_file(FAKE_OPENVPN_PATH, root_ / "bin/ovpn");
        fs::copy_file("/bin/true", root_ / "bin/dnstool");
        fs::copy_file(CONFIG_READER_PATH, root_ / "bin/reader");
        identity_->sign(root_ / "bin/ovpn");
        identity_->sign(root_ / "bin/dnstool");
        identity_->sign(root_ / "bin/reader");
        fs::create_directories(root_ / "user");
        settings_.socketPath = root_ / "helper.sock";
        settings_.paths = {root_ / "bin/ovpn", root_ / "bin/dnstool", root_ / "run", 2s, root_ / "bin/reader"};
        settings_.version = "2.0.1";
        setHelperLogSink([this](const std::string& line) {
            {
                std::lock_guard lock(logMutex_);
                log_ += line + "\n";
            }
            logChanged_.notify_all();
        });
    }
    void TearDown() override {
        if (helper_) {
            helper_->stop();
            thread_.join();
        }
        setHelperLogSink(nullptr);
        if (HasFailure()) std::cerr << "helper log:\n" << helperLogText() << "\nevents:\n" << [this] {
            std::string out;
            for (const auto& e : events_.all()) out += e + "\n";
            return out;
        }();
        rootDirectory_.reset();
    }

    void startHelper() {
        helper_ = std::make_unique<OpenVPNHelper>("com.talvion.macos.orbis.helper", "Talvion Orbis",
                                                  "com.talvion.macos.orbis", settings_);
        thread_ = std::thread([this] { helper_->start(); });
        for (int i = 0; i < 5000 && !fs::exists(settings_.socketPath); ++i) std::this_thread::sleep_for(1ms);
        client_ = platform::ipc::Connection::connectTo(settings_.socketPath);
        client_->setExportedInterface(events_.interface());
        client_->resume();
    }

    std::string writeConfig(const std::string& extra = "") {
        const fs::path p = root_ / "user/config.ovpn";
        fs::remove(p);
        std::ofstream(p) << "client\ndev tun\nproto udp\nremote 192.0.2.1 1194\nauth-user-pass\n" << extra;
        return p;
    }

    platform::ipc::Result call(const std::string& selector, nlohmann::json args = nlohmann::json::object()) {
        std::promise<platform::ipc::Result> p;
        client_->call(selector, std::move(args), [&](const platform::ipc::Result& r) { p.set_value(r); });
        auto f = p.get_future();
        if (f.wait_for(15s) != std::future_status::ready) return {{}, platform::ipc::RemoteError{}};
        return f.get();
    }

    // Sends a connect; returns the error reply, or none when no reply came (a start is never answered).
    std::optional<platform::ipc::RemoteError> connect(const std::string& config, const std::string& password = "s3cret",
                                                      nlohmann::json dns = nlohmann::json::array(),
                                                      const std::string& user = "alice") {
        auto reply = std::make_shared<std::promise<platform::ipc::Result>>();
        client_->call(HI::Service::kConnect,
                      {{"identifier", "192.0.2.1"}, {"resourcesPath", "/Applications/Elsewhere/Bin"},
                       {"configPath", config}, {"dns", dns}, {"username", user}, {"password", password}},
                      [reply](const platform::ipc::Result& r) { reply->set_value(r); });
        // Queries run on the same helper queue after the connect: once answered, the connect has run.
        call(HI::Service::kHelperVersion);
        auto f = reply->get_future();
        if (f.wait_for(0s) != std::future_status::ready) return std::nullopt;
        return f.get().error;
    }

    // Lines that other threads of the helper write (openvpn's standard error is drained by one of
    // its own) come in their own time.
    bool waitForLog(const std::string& text) {
        std::unique_lock lock(logMutex_);
        return logChanged_.wait_for(lock, 15s, [&] { return log_.find(text) != std::string::npos; });
    }

    std::string helperLogText() {
        std::lock_guard lock(logMutex_);
        return log_;
    }

    static TestSigningIdentity* identity_;
    std::unique_ptr<platform::testing::TemporaryDirectory> rootDirectory_;
    fs::path root_;
    HelperSettings settings_;
    std::unique_ptr<OpenVPNHelper> helper_;
    std::thread thread_;
    AppEvents events_;
    std::shared_ptr<platform::ipc::Connection> client_;
    std::mutex logMutex_;
    std::condition_variable logChanged_;
    std::string log_;
};
TestSigningIdentity* HelperService::identity_ = nullptr;

}  // namespace

TEST_F(HelperService, ConnectReportsStatesAndDisconnectEndsTheProcess) {
    startHelper();
    EXPECT_EQ(call(HI::Service::kState).value["state"], 1);
    EXPECT_EQ(call(HI::Service::kConnectionIdentifier).value["identifier"], "");
    EXPECT_EQ(call(HI::Service::kHelperVersion).value["version"], "2.0.1");
    EXPECT_TRUE(call(HI::Service::kConnectionConnectedDate).value["date"].is_null());

    ASSERT_EQ(connect(writeConfig(), "p\"w", {"10.8.0.1", "fd00::53"}), std::nullopt);
    ASSERT_TRUE(events_.waitFor("state:0:192.0.2.1"));
    EXPECT_TRUE(events_.waitFor("ip:10.8.0.2"));  // the tunnel address
    EXPECT_TRUE(events_.waitFor("bytes:100:200"));
    EXPECT_EQ(call(HI::Service::kState).value["state"], 0);
    EXPECT_EQ(call(HI::Service::kConnectionIdentifier).value["identifier"], "192.0.2.1");
    EXPECT_TRUE(call(HI::Service::kConnectionConnectedDate).value["date"].is_number());

    const std::string fakeLog = platform::paths::readFile(root_ / "run/fake-openvpn.log").value_or("");
    EXPECT_NE(fakeLog.find("mgmt: hold release"), std::string::npos);
    EXPECT_NE(fakeLog.find("mgmt: password 'Auth' \"p\\\"w\""), std::string::npos);
    // openvpn reads the helper's root-only copy, and runs the helper's own DNS tool.
    EXPECT_NE(fakeLog.find("arg: " + (root_ / "run/config-").string()), std::string::npos);
    EXPECT_NE(fakeLog.find("arg: '" + (root_ / "bin/dnstool").string() + "' set dns=10.8.0.1,fd00::53"), std::string::npos);
    EXPECT_EQ(fakeLog.find("Elsewhere"), std::string::npos);
    EXPECT_NE(events_.raw().find("MANAGEMENT: unix domain socket listening"), std::string::npos);
    EXPECT_TRUE(waitForLog("openvpn stderr: fake openvpn: a line on stderr")) << helperLogText();
    std::ifstream pidfile(root_ / "run/openvpn.pid");
    pid_t pid = -1;
    pidfile >> pid;
    EXPECT_GT(pid, 1);

    client_->send(HI::Service::kDisconnect);
    EXPECT_TRUE(events_.waitFor("state:4:192.0.2.1"));
    EXPECT_TRUE(events_.waitFor("state:1:192.0.2.1"));
    EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
    EXPECT_EQ(call(HI::Service::kState).value["state"], 1);
    for (const auto& e : fs::directory_iterator(root_ / "run")) {
        EXPECT_EQ(e.path().filename(), "fake-openvpn.log") << "left behind: " << e.path();
    }
}

TEST_F(HelperService, RefusedStartsAreAnsweredAndStartNothing) {
    startHelper();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string config;
        std::string password;
        nlohmann::json dns;
        std::string messageStart;
    };
    const std::vector<Case> cases = {
        {"hostile config", [] {}, "up /bin/sh\n", "pw", nlohmann::json::array(), "Bad format of config."},
        {"unclosed block", [] {}, "<ca>\n", "pw", nlohmann::json::array(), "Bad format of config."},
        {"password with a line break", [] {}, "", "pw\nsignal SIGTERM", nlohmann::json::array(),
         "Credentials must not contain line breaks"},
        {"dns not an address", [] {}, "", "pw", {"8.8.8.8;reboot"}, "DNS server is not an IP address"},
        {"openvpn signed by someone else",
         [this] { TestSigningIdentity::create("Other").sign(root_ / "bin/ovpn"); }, "", "pw",
         nlohmann::json::array(), "Binary files has different codesign certificates."},
        {"unsigned DNS tool", [this] { fs::remove(root_ / "bin/dnstool.sig"); }, "", "pw", nlohmann::json::array(),
         "CodeSignValidator check failed with error: code object is not signed at all"},
        {"tampered DNS tool", [this] {
             fs::copy_file("/bin/false", root_ / "bin/dnstool", fs::copy_options::overwrite_existing);
         },
         "", "pw", nlohmann::json::array(), "CodeSignValidator check failed with error: signature does not match"},
        {"writable openvpn", [this] { fs::permissions(root_ / "bin/ovpn", fs::perms::others_write, fs::perm_options::add); },
         "", "pw", nlohmann::json::array(), "CodeSignValidator check failed with error: "},
    };
    auto restore = [this] {
        identity_->sign(root_ / "bin/ovpn");
        fs::copy_file("/bin/true", root_ / "bin/dnstool", fs::copy_options::overwrite_existing);
        fs::permissions(root_ / "bin/ovpn", fs::perms::others_write, fs::perm_options::remove);
        identity_->sign(root_ / "bin/dnstool");
        fs::remove(root_ / "run/fake-openvpn.log");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restore();
        c.arrange();
        auto error = connect(writeConfig(c.config), c.password, c.dns);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, platform::ipc::ErrorCode::failed);
        EXPECT_EQ(error->message.rfind(c.messageStart, 0), 0u) << error->message;
        EXPECT_FALSE(fs::exists(root_ / "run/fake-openvpn.log"));  // nothing was started
    }
    // Refusals send no state; a refused driver only says `disconnecting` when the next connect replaces it.
    for (const auto& e : events_.all()) EXPECT_EQ(e, "state:4:192.0.2.1");
    restore();

    // An openvpn that cannot be executed fails the connect with the reason, never as a start.
    fs::permissions(root_ / "bin/ovpn", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    auto notExecutable = connect(writeConfig(), "pw");
    ASSERT_TRUE(notExecutable.has_value());
    EXPECT_EQ(notExecutable->domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(notExecutable->domainCode, EACCES);
    EXPECT_NE(notExecutable->message.find("Permission denied"), std::string::npos) << notExecutable->message;
    EXPECT_EQ(call(HI::Service::kState).value["state"], 1);
    fs::permissions(root_ / "bin/ovpn", fs::perms::owner_exec, fs::perm_options::add);
    // A link in place of the configuration is not followed.
    fs::create_symlink("/etc/passwd", root_ / "user/link.ovpn");
    auto error = connect((root_ / "user/link.ovpn").string());
    ASSERT_TRUE(error.has_value()) << helperLogText();
    EXPECT_EQ(error->message, "Config file is a link or not a regular file.");
}

TEST_F(HelperService, WrongPasswordReportsErrorAndFirstReconnectGivesUp) {
    startHelper();
    ASSERT_EQ(connect(writeConfig(), "wrong"), std::nullopt);
    EXPECT_TRUE(events_.waitFor("state:3:192.0.2.1"));
    EXPECT_TRUE(events_.waitFor("state:1:192.0.2.1"));  // the stand-in exits after refusing
    // A disconnect that comes once openvpn has ended on its own settles all the same.
    client_->send(HI::Service::kDisconnect);
    EXPECT_TRUE(events_.waitFor("state:4:192.0.2.1"));
    EXPECT_TRUE(events_.waitFor("state:1:192.0.2.1"));

    ASSERT_EQ(connect(writeConfig("# fake: reconnect\n")), std::nullopt);
    EXPECT_TRUE(events_.waitFor("state:0:192.0.2.1"));
    EXPECT_TRUE(events_.waitFor("failedToConnect"));
    EXPECT_TRUE(events_.waitFor("state:1:192.0.2.1"));
    EXPECT_EQ(call(HI::Service::kState).value["state"], 1);
}

TEST_F(HelperService, StuckOpenvpnIsKilledAfterTheStopTimeout) {
    settings_.paths.stopTimeout = 300ms;
    startHelper();
    ASSERT_EQ(connect(writeConfig("# fake: ignore-term\n")), std::nullopt);
    ASSERT_TRUE(events_.waitFor("state:0:192.0.2.1"));
    client_->send(HI::Service::kDisconnect);
    EXPECT_TRUE(events_.waitFor("state:1:192.0.2.1"));
    EXPECT_NE(helperLogText().find("did not stop within the timeout"), std::string::npos);
}

TEST_F(HelperService, NewConnectionLearnsTheCurrentStateFirst) {
    startHelper();
    ASSERT_EQ(connect(writeConfig()), std::nullopt);
    ASSERT_TRUE(events_.waitFor("state:0:192.0.2.1"));
    AppEvents second;
    auto other = platform::ipc::Connection::connectTo(settings_.socketPath);
    other->setExportedInterface(second.interface());
    other->resume();
    EXPECT_TRUE(second.waitFor("state:0:192.0.2.1"));
    EXPECT_EQ(second.all().front(), "state:0:192.0.2.1");
    other->send(HI::Service::kDisconnect);  // either application ends the one connection
    EXPECT_TRUE(events_.waitFor("state:1:192.0.2.1"));
    EXPECT_TRUE(second.waitFor("state:1:192.0.2.1"));
    other->invalidate();
}

TEST_F(HelperService, LeftoverOpenvpnFromAnEarlierRunIsEnded) {
    fs::create_directories(root_ / "run");
    const std::string socket = root_ / "leftover.sock";  // the stand-in waits there for a client
    auto spawn = [&socket](const fs::path& program) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), "--management", socket.c_str(), "unix", nullptr);
            ::_exit(127);
        }
        return pid;
    };
    // The pidfile names a process that runs the helper's openvpn: it is ended.
    pid_t leftover = spawn(root_ / "bin/ovpn");
    for (int i = 0; i < 5000 && fs::read_symlink("/proc/" + std::to_string(leftover) + "/exe") != root_ / "bin/ovpn"; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    std::ofstream(root_ / "run/openvpn.pid") << leftover << "\n";
    std::ofstream(root_ / "run/mgmt-7.sock") << "";
    Driver::killLeftovers(settings_.paths);
    int status = 0;
    EXPECT_EQ(::waitpid(leftover, &status, 0), leftover);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(root_ / "run/openvpn.pid"));
    EXPECT_FALSE(fs::exists(root_ / "run/mgmt-7.sock"));
    EXPECT_NE(helperLogText().find("[DEBUG] Killed current process\n"), std::string::npos) << helperLogText();

    // A pidfile naming some other program is not trusted.
    fs::copy_file("/bin/sleep", root_ / "sleeper");
    pid_t bystander = ::fork();
    if (bystander == 0) {
        ::execl((root_ / "sleeper").c_str(), "sleeper", "30", nullptr);
        ::_exit(127);
    }
    std::ofstream(root_ / "run/openvpn.pid") << bystander << "\n";
    Driver::killLeftovers(settings_.paths);
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0);  // still running
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, &status, 0);

    // An openvpn of an older install, whose executable has since been replaced ("(deleted)"), is
    // found by its pid and start time; the same pid with another start time is not.
    auto startTime = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 22; ++i) fields >> field;
        return field;
    };
    for (const bool sameStart : {false, true}) {
        SCOPED_TRACE(sameStart ? "recorded start time" : "other start time");
        fs::copy_file(FAKE_OPENVPN_PATH, root_ / "bin/ovpn", fs::copy_options::overwrite_existing);
        fs::remove(socket);  // an ended stand-in may leave its socket, which the next one could not bind
        pid_t old = spawn(root_ / "bin/ovpn");
        std::error_code ec;
        for (int i = 0; i < 5000 && fs::read_symlink("/proc/" + std::to_string(old) + "/exe", ec) != root_ / "bin/ovpn";
             ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(old) + "/exe", ec), root_ / "bin/ovpn");
        fs::remove(root_ / "bin/ovpn");  // the upgrade puts a new file in its place
        fs::copy_file(FAKE_OPENVPN_PATH, root_ / "bin/ovpn");
        const std::string recorded = sameStart ? startTime(old) : startTime(old) + "1";
        std::ofstream(root_ / "run/openvpn.pid") << old << " " << recorded << "\n";
        Driver::killLeftovers(settings_.paths);
        if (sameStart) {
            EXPECT_EQ(::waitpid(old, &status, WNOHANG), old);  // ended before killLeftovers returned
        } else {
            EXPECT_EQ(::waitpid(old, &status, WNOHANG), 0);
            ::kill(old, SIGKILL);
            ::waitpid(old, &status, 0);
        }
    }
}

TEST_F(HelperService, AfterStopNoConnectStartsOpenvpn) {
    startHelper();
    ASSERT_EQ(call(HI::Service::kHelperVersion).value["version"], "2.0.1");  // admitted before the stop
    helper_->stop();
    thread_.join();
    auto error = connect(writeConfig());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "The helper is stopping.");
    EXPECT_FALSE(fs::exists(root_ / "run/fake-openvpn.log"));
    helper_.reset();
}

TEST_F(HelperService, CallerTextInTheLogCannotForgeLinesAndIsCutShort) {
    startHelper();
    const std::string forgedLine = "\n[DEBUG] Did innitiate connection\x1b[2J";
    ASSERT_TRUE(connect(writeConfig(), "pw", {"8.8.8.8" + forgedLine}).has_value());
    // A long folder name with a forged line: logged as ignored, cut short.
    client_->call(HI::Service::kConnect,
                  {{"identifier", "192.0.2.1"}, {"resourcesPath", "/x" + forgedLine + std::string(4000, 'x')},
                   {"configPath", writeConfig()}, {"dns", nlohmann::json::array()}, {"username", "alice"},
                   {"password", "s3cret"}},
                  [](const platform::ipc::Result&) {});
    ASSERT_TRUE(events_.waitFor("state:0:192.0.2.1"));
    client_->send(HI::Service::kDisconnect);
    ASSERT_TRUE(events_.waitFor("state:1:192.0.2.1"));
    std::istringstream lines(helperLogText());
    std::string line;
    int escaped = 0;
    while (std::getline(lines, line)) {
        EXPECT_NE(line.rfind("[DEBUG] Did innitiate connection\x1b", 0), 0u) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_LT(line.size(), 400u);
        if (line.find("\\x0a[DEBUG] Did innitiate connection\\x1b[2J") != std::string::npos) ++escaped;
    }
    EXPECT_EQ(escaped, 2) << helperLogText();
}
