// The application side of the helper connection against a scripted helper on a real socket:
// registration and installation, the connect request, and how the helper's reports become
// statuses and failure calls of the facade.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "OvpnBridgeKit/OpenVPNManager.h"
#include "OvpnBridgeKit/OvpnBridgeKitLogger.h"
#include "OvpnBridgeKit/VPNParamsBuilder.h"
#include "OvpnBridgeKit/testing/FacadeRecorder.h"
#include "OvpnBridgeKit/testing/ScriptedHelper.h"
#include "bundle/Bundle.h"
#include "servicemanagement/testing/TestHelperInstaller.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"

using namespace OvpnBridgeKit;
using OvpnBridgeKit::testing::ScriptedHelper;
using platform::servicemanagement::InstallError;
using platform::servicemanagement::InstallResult;
using platform::servicemanagement::testing::TestHelperInstaller;
namespace HI = OvpnBridgeKit::HelperInterface;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Events = OvpnBridgeKit::testing::FacadeEvents;
using OvpnBridgeKit::testing::RecordingLogger;

std::string fakeCertificate() {
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (int i = 0; i < 4; ++i) pem += std::string(64, 'A' + i) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

std::string fakeStaticKey() {
    std::string key = "-----BEGIN OpenVPN Static key V1-----\n";
    for (int i = 0; i < 16; ++i) key += std::string(32, "0123456789abcdef"[i]) + "\n";
    return key + "-----END OpenVPN Static key V1-----\n";
}

// Runs a real facade against a ScriptedHelper, with an installer whose callback starts that
// helper. No helper runs at first: a test that calls helper_.start() itself takes the path without
// installation, while the others go through the installer. Results are read from the recorder's
// event lines, the log, and the helper's and installer's counts.
class HelperClient : public ::testing::Test {
  protected:
    void SetUp() override {
        static platform::Bundle app(
            std::map<std::string, std::string>{{"CFBundleIdentifier", "com.talvion.macos.orbis"}});
        platform::Bundle::setMain(app);
        fs::create_directories(bin_);
        installer_ = std::make_shared<TestHelperInstaller>([this](const std::string&) {
            // Admission is set before the start, so the first caller already meets the new
            // setting. start() must not be called on a running helper, hence the check.
            helper_.setAdmit(admitAfterInstall_);
            if (!helper_.running()) helper_.start();
        });
        makeManager(bin_.string());
    }

    void TearDown() override {
        if (HasFailure()) std::cerr << "log:\n" << logger_->all();
        // The manager goes first, so it is gone by the time stop() closes the helper's
        // connections.
        facade_.manager.reset();
        helper_.stop();
    }

    void makeManager(std::optional<std::string> binaries) {
        HelperClientEnvironment env;
        env.socketPath = socket_;
        env.installer = installer_;
        env.templateValues = {fakeCertificate(), fakeStaticKey()};
        env.binariesPath = std::move(binaries);
        env.scheduler = &scheduler_;
        env.requiredPeerUid = peerUid_;
        facade_.build(env);
    }

    static OpenVPNConnectionConfig request(std::string tag = "bundle-1/openvpn",
                                           std::optional<std::vector<std::string>> dns = std::nullopt) {
        return OpenVPNConnectionConfig("Server 7", "198.51.100.7", OpenVPNConnectionProtocol::udp,
                                       std::move(dns), "alice", "s3cret", std::move(tag));
    }

    // Connects and waits until the helper has the connect call.
    void connectToHelper(const OpenVPNConnectionConfig& config = request()) {
        // Counted before the call, so the helper can be used repeatedly in a test. It returns when
        // the call has arrived, not when the client has seen a reply. A failed ASSERT leaves only
        // this function; the calling test goes on.
        const auto before = helper_.connects().size();
        manager_->connect(config);
        ASSERT_TRUE(helper_.waitForConnects(before + 1)) << logger_->all();
    }

    // Declared first because the paths below are built from it, and helper_ in turn from socket_.
    platform::testing::TemporaryHome home_;
    fs::path dir_ = home_.path() / "run";
    fs::path bin_ = home_.path() / "Bin";
    std::string socket_ = (home_.path() / "helper.sock").string();
    ScriptedHelper helper_{socket_};
    bool admitAfterInstall_ = true;
    // The scripted helper runs in the test's own process, so its peer uid is the test's own.
    std::optional<uid_t> peerUid_ = ::geteuid();
    // The environment holds a plain pointer to it, so it is declared before facade_ and destroyed
    // after it.
    platform::testing::ManualScheduler scheduler_;
    std::shared_ptr<TestHelperInstaller> installer_;
    OvpnBridgeKit::testing::FacadeHarness facade_;
    // References into the harness: after makeManager() they show the new manager and recorder
    // without being set again.
    const std::shared_ptr<RecordingLogger>& logger_ = facade_.logger;
    const std::unique_ptr<OpenVPNManager>& manager_ = facade_.manager;
    const std::shared_ptr<Events>& events_ = facade_.events;
};

}  // namespace

TEST_F(HelperClient, HelperStatesBecomeStatusesAndOtherValuesAreIgnored) {
    helper_.start();
    connectToHelper();
    EXPECT_EQ(events_->lines(), std::vector<std::string>{"invalid"});  // a connect alone changes nothing

    struct Case {
        std::int64_t state;
        const char* status;
    };
    // The helper's numbers are 0 connected, 1 disconnected, 2 reasserting, 3 error and 4
    // disconnecting. Neighbouring rows differ, since a repeated status would add no line to wait
    // for. The error row ends in "-" because a state message carries no error text.
    const Case cases[] = {
        {0, "connected 198.51.100.7 bundle-1/openvpn"},     {2, "reasserting 198.51.100.7 bundle-1/openvpn"},
        {4, "disconnecting 198.51.100.7 bundle-1/openvpn"}, {1, "disconnected 198.51.100.7 bundle-1/openvpn"},
        {3, "error 198.51.100.7 bundle-1/openvpn -"},       {0, "connected 198.51.100.7 bundle-1/openvpn"},
    };
    // The initial "invalid" is line one; after the six cases seen is 7.
    std::size_t seen = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        helper_.sendState(c.state);
        ASSERT_TRUE(events_->waitForCount(++seen));
        EXPECT_EQ(events_->lines().back(), c.status);
    }

    // Values outside the helper's states, and state messages that do not decode, change nothing;
    // a valid state sent after them is the next status.
    for (std::int64_t ignored : {5, 6, -1, 42}) helper_.sendState(ignored);
    // Three ways not to decode: the state as a string, the identifier missing, and a key too many.
    helper_.send(HI::App::kStateChanged, {{"state", "0"}, {"identifier", "x"}});
    helper_.send(HI::App::kStateChanged, {{"state", 1}});
    helper_.send(HI::App::kStateChanged, {{"state", 1}, {"identifier", "x"}, {"extra", true}});
    helper_.sendState(0);  // the same as the current status: no call either
    helper_.sendState(4);
    ASSERT_TRUE(events_->waitForCount(seen + 1));
    // The eighth line is the only new one. The ignored messages went out earlier on the same
    // connection, so a status from one of them would stand before "disconnecting".
    EXPECT_EQ(events_->since(seen), std::vector<std::string>{"disconnecting 198.51.100.7 bundle-1/openvpn"});
    EXPECT_EQ(manager_->currentStatus(),
              OpenVPNManagerStatus::disconnecting("198.51.100.7", "bundle-1/openvpn"));
}

TEST_F(HelperClient, TheSameErrorTwiceReachesTheDelegateTwiceAndObserversOnce) {
    helper_.start();
    helper_.setConnectError(platform::ipc::RemoteError{platform::ipc::ErrorCode::failed,
                                                       "Bad format of config.", HI::kConnectErrorDomain, 1});
    // The delegate is called before the observers get the error status.
    const std::vector<std::string> bad = {"delegate",
                                          "error 198.51.100.7 bundle-1/openvpn Bad format of config."};

    connectToHelper();
    ASSERT_TRUE(events_->waitForCount(3));
    EXPECT_EQ(events_->since(1), bad);  // no disconnected before a connect reply's error
    EXPECT_TRUE(logger_->has("error", "Error: Bad format of config."));
    const auto failed = manager_->currentStatus();
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, (ErrorObject{HI::kConnectErrorDomain, 1, "Bad format of config."}));

    connectToHelper();
    ASSERT_TRUE(events_->waitForCount(4));
    EXPECT_EQ(events_->since(3), std::vector<std::string>{"delegate"});

    // The same failure for a new request (another tag) is a change.
    connectToHelper(request("bundle-2/openvpn"));
    ASSERT_TRUE(events_->waitForCount(6));
    EXPECT_EQ(
        events_->since(4),
        (std::vector<std::string>{"delegate", "error 198.51.100.7 bundle-2/openvpn Bad format of config."}));

    // A failed connection right after connected: disconnected, the delegate call, then the error,
    // each delivered.
    helper_.setConnectError(std::nullopt);
    connectToHelper();
    helper_.sendState(0);
    helper_.send(HI::App::kFailedToConnect, nlohmann::json::object());
    ASSERT_TRUE(events_->waitForCount(10));
    EXPECT_EQ(events_->since(6),
              (std::vector<std::string>{"connected 198.51.100.7 bundle-1/openvpn",
                                        "disconnected 198.51.100.7 bundle-1/openvpn", "delegate",
                                        "error 198.51.100.7 bundle-1/openvpn -"}));
}

TEST_F(HelperClient, ConnectSendsTheRequestAndTheWrittenConfiguration) {
    helper_.start();
    connectToHelper();
    connectToHelper(request("t", std::vector<std::string>{"10.8.0.1", "10.8.0.2"}));
    const auto connects = helper_.connects();
    ASSERT_EQ(connects.size(), 2u);
    const auto& first = connects[0];
    // The identifier is the server address, not the request's tag.
    EXPECT_EQ(first.at("identifier"), "198.51.100.7");
    EXPECT_EQ(first.at("resourcesPath"), bin_.string());
    // A request without DNS servers sends an empty array, not null or a missing key.
    EXPECT_EQ(first.at("dns"), nlohmann::json::array());
    EXPECT_EQ(first.at("username"), "alice");
    EXPECT_EQ(first.at("password"), "s3cret");
    const fs::path config = first.at("configPath").get<std::string>();
    EXPECT_EQ(config, home_.path() / ".local/share/com.talvion.macos.orbis/VPNConfigs/config.ovpn");
    std::ifstream in(config);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("remote 198.51.100.7 1194"), std::string::npos) << text;
    // Mode 0600: the written file contains the static key, so group and others get no access.
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(connects[1].at("dns"), (nlohmann::json{"10.8.0.1", "10.8.0.2"}));

    // Address, byte counts and output: kept for the current request and logged, no status.
    helper_.send(HI::App::kAssignIp, {{"ip", "10.8.0.2"}, {"identifier", "198.51.100.7"}});
    helper_.send(HI::App::kDataUsage, {{"bytesIn", 1200}, {"bytesOut", 3400}});
    helper_.send(HI::App::kRawOutput, {{"output", "Initialization Sequence Completed"}});
    // The state is sent last on purpose. The three messages before it produce no event line, so
    // waiting for the "connected" line is what shows that they have been handled.
    helper_.sendState(0);
    ASSERT_TRUE(events_->waitForCount(2));
    EXPECT_EQ(events_->lines().back(), "connected 198.51.100.7 t");
    EXPECT_EQ(manager_->tunnelAddress(), "10.8.0.2");
    EXPECT_EQ(manager_->dataUsage().bytesIn, 1200);
    EXPECT_EQ(manager_->dataUsage().bytesOut, 3400);
    EXPECT_TRUE(logger_->has("debug", "Raw output: Initialization Sequence Completed"));

    manager_->disconnect(true);
    manager_->disconnect(false);
    // Both values of the flag lead to a disconnect call at the helper.
    EXPECT_TRUE(helper_.waitForDisconnects(2));
    EXPECT_EQ(installer_->callCount(), 0u);
}

TEST_F(HelperClient, AnAnsweringHelperOfAnyVersionIsUsedAndProbedOncePerConnection) {
    helper_.setVersion("1.4.0");
    helper_.start();
    connectToHelper();
    connectToHelper();
    // The second connect uses the same connection, and the version line logged once shows that the
    // version was not queried again.
    EXPECT_EQ(helper_.acceptedCount(), 1u);
    EXPECT_EQ(installer_->callCount(), 0u);
    EXPECT_EQ(logger_->count("info", "Helper version: 1.4.0."), 1u);
    EXPECT_TRUE(logger_->has("info", "Starting Helper service: v1.4.0"));
    EXPECT_TRUE(logger_->has(
        "info", "Helper (1.4.0) is already running. Won't attempt to create XPC connection again."));
    EXPECT_EQ(manager_->vpnManager()->helperVersion(), "1.4.0");
}

TEST_F(HelperClient, WithoutAHelperTheInstallerStartsItAndTheConnectProceeds) {
    // No helper listens yet, so the first try fails, the installer's callback starts one, and the
    // same connect then goes through. The wait in connectToHelper() covers this whole path.
    connectToHelper();
    EXPECT_EQ(installer_->labels(), std::vector<std::string>{"com.talvion.macos.orbis.helper"});
    for (const char* line : {"Helper connection invalidation handler called.", "Installing Helper service...",
                             "Helper service installed successfully", "Helper version: 2.0.1.",
                             "Starting Helper service after installation: v2.0.1"}) {
        // has() looks for one line at a time, so this checks that the lines are present, not their
        // order.
        EXPECT_TRUE(logger_->has("info", line)) << line;
    }
    EXPECT_TRUE(logger_->has("debug", "Invalidating Helper connection"));
}

TEST_F(HelperClient, AFailedOrRefusedInstallEndsTheAttemptAndIsNotAskedAgainAtOnce) {
    struct Case {
        const char* name;
        std::optional<InstallResult> outcome;  // none: the helper is started but refuses this caller
        const char* level;
        const char* line;
    };
    // The first three rows script a failing installation. In the last one the installation itself
    // succeeds, but the helper closes the connection, which ends in the same status with a
    // different log line.
    const Case cases[] = {
        {"approval refused", InstallResult::failure(InstallError::Kind::authorizationDenied, "dismissed"),
         "error", "Helper authorization copy rights status not success"},
        {"no way to ask", InstallResult::failure(InstallError::Kind::authorizationUnavailable, "no pkexec"),
         "error", "Helper authorization creation status not success"},
        {"install failed", InstallResult::failure(InstallError::Kind::installFailed, "unit failed"), "error",
         "SMJobBless error: unit failed"},
        {"helper refuses the caller", std::nullopt, "error", "Failed to start Helper service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the case without the helper of the previous one; does nothing if none is running.
        helper_.stop();
        helper_.setAdmit(false);
        admitAfterInstall_ = false;
        if (c.outcome) {
            installer_->script(c.outcome);
        } else {
            installer_->script(std::nullopt);
            helper_.start();  // running, but closes this caller before answering
        }
        makeManager(bin_.string());
        // The installer is shared by all cases and its count runs on, so calls are compared with
        // this starting value.
        const auto installs = installer_->callCount();

        manager_->connect(request());
        // One failed attempt adds three lines to the initial "invalid": disconnected, the delegate
        // call and the error.
        ASSERT_TRUE(events_->waitForCount(4));
        const auto lines = events_->since(1);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "disconnected 198.51.100.7 bundle-1/openvpn");
        EXPECT_EQ(lines[1], "delegate");
        // Compares only the beginning, so the error text may go on after
        // failedToStartHelperService.
        EXPECT_EQ(lines[2].rfind("error 198.51.100.7 bundle-1/openvpn failedToStartHelperService", 0), 0u)
            << lines[2];
        EXPECT_TRUE(logger_->has(c.level, c.line));
        EXPECT_EQ(installer_->callCount(), installs + 1);

        // A connect run's next try fails the same way without a second approval dialog.
        manager_->connect(request());
        // 4 + 3 = 7 lines: the equal error is delivered again because "disconnected" came in
        // between. The installer's count stays the same, so the earlier failure still holds.
        ASSERT_TRUE(events_->waitForCount(7));
        EXPECT_EQ(installer_->callCount(), installs + 1);
        EXPECT_EQ(events_->lines().back(), lines[2]);

        // Later, a new attempt may ask again.
        scheduler_.advance(61s);
        manager_->connect(request());
        ASSERT_TRUE(events_->waitForCount(10));
        EXPECT_EQ(installer_->callCount(), installs + 2);
    }
    // The last case leaves its helper running, and that is the one the two checks below are about.
    if (!helper_.running()) return;
    // The connection was tried more than once, yet none was admitted, so the accept callback never
    // ran.
    EXPECT_GE(helper_.attempts(), 2u);
    EXPECT_EQ(helper_.acceptedCount(), 0u);
}

TEST_F(HelperClient, ACallThatFindsAnInstallationUnderWayWaitsForItInsteadOfAskingAgain) {
    // entered tells the test that the installation has begun, and release lets it end. A second
    // run of the callback would throw at entered.set_value(), as a promise takes only one value.
    std::promise<void> entered, release;
    auto releasing = release.get_future().share();
    installer_ = std::make_shared<TestHelperInstaller>([&](const std::string&) {
        entered.set_value();
        releasing.wait();  // the approval dialog is open
        helper_.start();
    });
    // The manager from SetUp() still has the old installer, so it is replaced.
    makeManager(bin_.string());
    manager_->connect(request());
    entered.get_future().wait();
    // Both calls have to return while the installation is still blocked, because release is set
    // only after them. Once it ends, the two connects and the disconnect all arrive over a single
    // connection.
    manager_->disconnect(false);
    manager_->connect(request("second"));
    release.set_value();
    ASSERT_TRUE(helper_.waitForConnects(2));
    EXPECT_TRUE(helper_.waitForDisconnects(1));
    EXPECT_EQ(installer_->callCount(), 1u);
    EXPECT_EQ(helper_.acceptedCount(), 1u);
}

TEST_F(HelperClient, AListenerOfAnotherUserIsNotTheHelper) {
    helper_.start();
    // Any uid other than the listener's own will do. The manager is rebuilt because makeManager()
    // hands over this value.
    peerUid_ = ::geteuid() + 1;
    makeManager(bin_.string());
    installer_->script(InstallResult::failure(InstallError::Kind::authorizationDenied, "dismissed"));
    manager_->connect(request());
    ASSERT_TRUE(events_->waitForCount(4));
    EXPECT_EQ(events_->since(1)[1], "delegate");
    // A peer with the wrong uid is treated like a missing helper, so the client turns to the
    // installer, which is scripted to refuse.
    EXPECT_EQ(installer_->callCount(), 1u);
    EXPECT_TRUE(helper_.connects().empty());  // the request never went to it
    EXPECT_FALSE(manager_->vpnManager()->helperVersion());
}

TEST_F(HelperClient, AHelperThatGoesAwayIsReportedDisconnectedAndRegisteredAnew) {
    helper_.start();
    connectToHelper();
    helper_.sendState(0);
    ASSERT_TRUE(events_->waitForCount(2));
    // Only the connections end; the listener keeps running. That is why the next connect finds the
    // helper again without the installer.
    helper_.dropConnections();
    ASSERT_TRUE(events_->waitForCount(3));
    EXPECT_EQ(events_->lines().back(), "disconnected 198.51.100.7 bundle-1/openvpn");
    EXPECT_TRUE(logger_->has("info", "Helper service interrupted"));
    // The version belongs to the lost connection and is cleared with it, so the new one is queried
    // again and the version line appears a second time.
    EXPECT_FALSE(manager_->vpnManager()->helperVersion());

    connectToHelper();
    EXPECT_EQ(helper_.acceptedCount(), 2u);
    EXPECT_EQ(logger_->count("info", "Helper version: 2.0.1."), 2u);
    EXPECT_EQ(installer_->callCount(), 0u);
}

TEST_F(HelperClient, AVersionAnswerThatIsNoVersionCountsAsNoHelper) {
    // The key is right but the value is a number where a string is expected. The client then goes
    // on as if nothing had answered, up to calling the installer.
    helper_.setVersionReply({{"version", 201}});
    helper_.start();
    installer_->script(InstallResult::failure(InstallError::Kind::authorizationDenied, "dismissed"));
    manager_->connect(request());
    ASSERT_TRUE(events_->waitForCount(4));
    EXPECT_EQ(events_->since(1)[1], "delegate");
    EXPECT_EQ(installer_->callCount(), 1u);
    EXPECT_TRUE(helper_.connects().empty());
}

TEST_F(HelperClient, DisconnectWithoutAHelperReportsDisconnected) {
    installer_->script(InstallResult::failure(InstallError::Kind::authorizationDenied, "dismissed"));
    manager_->disconnect(false);
    ASSERT_TRUE(events_->waitForCount(2));
    // describe() prints "-" for a missing server address and a missing tag.
    EXPECT_EQ(events_->lines().back(), "disconnected - -");  // no request yet
    EXPECT_TRUE(logger_->has("debug", "Failed to initialize helper service"));
    EXPECT_EQ(installer_->callCount(), 1u);  // a disconnect may install the helper too
}

TEST_F(HelperClient, WithoutTheBinariesFolderTheConnectFailsAndTheFileStays) {
    helper_.start();
    // VPNParamsBuilder saves the configuration before it checks the folder, so the attempt fails
    // but config.ovpn is already written, as checked below.
    makeManager(std::nullopt);
    manager_->connect(request());
    ASSERT_TRUE(events_->waitForCount(4));
    EXPECT_EQ(events_->since(1),
              (std::vector<std::string>{"disconnected 198.51.100.7 bundle-1/openvpn", "delegate",
                                        "error 198.51.100.7 bundle-1/openvpn "
                                        "cannotRetrieveBinariesFolderPath"}));
    EXPECT_TRUE(fs::exists(home_.path() / ".local/share/com.talvion.macos.orbis/VPNConfigs/config.ovpn"));
    EXPECT_TRUE(helper_.connects().empty());
    EXPECT_TRUE(logger_->has("error", "Cannot connect: the binaries folder is not set"));
}

TEST_F(HelperClient, AMissingBinariesFolderIsNamedInTheLogWithoutTheCredentials) {
    helper_.start();
    const std::string missing = (home_.path() / "no-such-Bin").string();
    // A path is set this time, but nothing exists there. The status carries the same error as
    // without a path; only the log tells the two apart and names the folder.
    makeManager(missing);
    manager_->connect(request());
    ASSERT_TRUE(events_->waitForCount(4));
    EXPECT_EQ(events_->lines().back(), "error 198.51.100.7 bundle-1/openvpn cannotRetrieveBinariesFolderPath");
    EXPECT_TRUE(logger_->has("error", "Cannot connect: the binaries folder \"" + missing + "\" does not exist or is not a folder"));
    // Searches the whole log for the password that request() puts into the configuration.
    EXPECT_EQ(logger_->all().find("s3cret"), std::string::npos);
    EXPECT_TRUE(helper_.connects().empty());
}

TEST_F(HelperClient, ProfileOperationsAnswerAtOnceAndObserversGetTheCurrentStatus) {
    bool set = false, created = false, failed = false;
    // The callbacks write plain local variables that are checked without a wait, so they have to
    // run before these methods return.
    manager_->isVPNProfileSet([&](bool v) { set = v; });
    // The empty server and credentials are accepted here, unlike in VPNConfigFile, which refuses
    // an empty address.
    manager_->createProfile(
        OpenVPNConnectionConfig(std::nullopt, "", OpenVPNConnectionProtocol::tcp, std::nullopt, "", "",
                                std::nullopt),
        [&] { created = true; }, [&](const ErrorObject&) { failed = true; });
    manager_->set(request(), std::nullopt, true);
    manager_->setOnDemandRules(std::nullopt, false);
    manager_->deleteProfile();
    EXPECT_TRUE(set);
    EXPECT_TRUE(created);
    EXPECT_FALSE(failed);
    EXPECT_EQ(events_->lines(), std::vector<std::string>{"invalid"});
    // 0 means invalid here, whereas 0 in a state message from the helper means connected.
    EXPECT_EQ(manager_->objcCurrentStatus()->state(), 0);
    EXPECT_EQ(helper_.attempts(), 0u);  // nothing of this reaches for the helper
}
