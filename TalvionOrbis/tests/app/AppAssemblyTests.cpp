// The assembled application in-process, started as the executable starts it (runApplication),
// with the real object graph over a test environment: the loopback fake backend for every host, a
// fake notification server on its own bus, a scripted IKEv2 profile layer, an OpenVPN side without
// a helper, manual Wi-Fi, power and reachability sources, and the real Secret Service and session
// bus of the dbus-run-session around the test. The factories make their members once per process,
// so CTest runs every case in a process of its own (--gtest_filter).
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <thread>

#include "BackendClientKit/Tokens.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Core/AppCoordinator.h"
#include "Core/AppDelegate.h"
#include "Core/AppSettings.h"
#include "Core/AppStateManager.h"
#include "Core/ApplicationMain.h"
#include "Core/CoreFactory.h"
#include "Core/LocalNotificator.h"
#include "Core/NotificationNames.h"
#include "Core/SystemPackagesUpdater.h"
#include "DB/DBFactory.h"
#include "DB/Storages/KeychainError.h"
#include "DB/Storages/ServerBundlesStorage.h"
#include "DB/Storages/TokensStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "../vpnpicking/ServerFixtures.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "IkeTunnelKit/SystemVPNManager.h"
#include "IkeTunnelKit/testing/ScriptedVPNManager.h"
#include "OvpnBridgeKit/testing/ScriptedHelper.h"
#include "fakebackend/TestPki.h"
#include "ikev2/CertificateEndpoint.h"
#include "ikev2/IkeTestbed.h"
#include "openvpnstack/RealHelperStack.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/VpnManager.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/ViciSocket.h"
#include "Logger/AppLogger.h"
#include "Main/Popover.h"
#include "Main/StatusBarHelper.h"
#include "Onboarding/KeychainAccessViewController.h"
#include "Onboarding/NavigationWindow.h"
#include "Onboarding/OnboardingCoordinator.h"
#include "Onboarding/PermissionWindowController.h"
#include "Preferences/PreferencesCoordinator.h"
#include "Preferences/PreferencesWindow.h"
#include "QuenmarkLogger/Logger.h"
#include "testing/ManualScheduler.h"
#include "testing/TestMain.h"
#include "Telemetra/Telemetra.h"
#include "VPN/ConnectionHelper.h"
#include "VPN/NetworkReachability.h"
#include "VPN/VPNFactory.h"
#include "bundle/Bundle.h"
#include "defaults/UserDefaults.h"
#include "fakebackend/FakeBackend.h"
#include "keychain/SecretServiceKeychain.h"
#include "loginitem/SingleInstanceClaim.h"
#include "localnotification/NotificationServer.h"
#include "localnotification/testing/FakeNotificationServer.h"
#include "softwareupdate/testing/ManualSoftwareUpdater.h"
#include "network/testing/ManualReachabilityMonitor.h"
#include "paths/StandardPaths.h"
#include "power/testing/ManualPowerEventSource.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace orbis {
namespace {

using fakebackend::Answer;
using platform::vpnprofile::VpnStatus;

class NoInstaller final : public platform::servicemanagement::HelperInstaller {
  public:
    platform::servicemanagement::InstallResult install(const std::string&) override {
        return platform::servicemanagement::InstallResult::failure(
            platform::servicemanagement::InstallError::Kind::installFailed, "no helper in this test");
    }
};

class StubInsights final : public IPInsightsManagerProtocol {
  public:
    Promise<std::shared_ptr<BackendClientKit::IPInsight>> getIPInsights() override {
        return Promise<std::shared_ptr<BackendClientKit::IPInsight>>::pending().first;
    }
};

// Everything the application meets outside the process, made before it starts.
struct World {
    platform::testing::TemporaryDirectory dir{"app"};
    fakebackend::FakeBackend backend;
    platform::localnotification::testing::FakeNotificationServer notifications{{"actions", "body"}};
    std::shared_ptr<IkeTunnelKit::testing::ScriptedVPNManager> profile =
        std::make_shared<IkeTunnelKit::testing::ScriptedVPNManager>(platform::NotificationCenter::defaultCenter());
    // None: the test's own keyring answers (it is open). A case that needs it locked says so here,
    // since nothing could unlock it again without the keyring's prompt.
    std::optional<bool> keyringLocked;
    std::shared_ptr<PermissionKeychainNotice> keychainNotice = std::make_shared<PermissionKeychainNotice>([this] {
        return keyringLocked ? *keyringLocked : platform::keychain::SecretServiceKeychain::defaultCollectionWillPrompt();
    });
    platform::workspace::testing::RecordingWorkspace workspace;
    int willQuitPosts = 0;
    platform::Observation willQuitObservation;
    // What a case changes in the environment below.
    std::function<void(CoreFactory::Environment&)> adjustEnvironment;
    // The delegate's clock; none: the system's.
    platform::Scheduler* scheduler = nullptr;

    World() {
        for (const char* env : {"PROD", "TEST"}) {
            const std::string prefix = std::string("/") + (std::string(env) == "PROD" ? "prod" : "test");
            ::setenv((std::string("ORBIS_") + env + "_AUTH_HOST").c_str(), backend.url(prefix + "-auth").c_str(), 1);
            ::setenv((std::string("ORBIS_") + env + "_API_HOST").c_str(), backend.url(prefix + "-api").c_str(), 1);
            ::setenv((std::string("ORBIS_") + env + "_ANALYTICS_HOST").c_str(),
                     backend.url(prefix + "-analytics").c_str(), 1);
        }
        ::setenv("ORBIS_BACKEND_CA_FILE", backend.caCertificateFile().c_str(), 1);
        for (const char* path : {"/prod-api/v1/settings",
                                 "/prod-api/v1/users/current/2fa/configuration", "/prod-api/v1/servers",
                                 "/prod-api/v1/sablegate/dns-servers"})
            backend.setHandler("GET", path, [](const fakebackend::RecordedRequest&) { return Answer::json("[]"); });
        auto& center = platform::NotificationCenter::defaultCenter();
        willQuitObservation = platform::Observation(
            center, center.addObserver(NotificationName::willQuit, nullptr,
                                       [this](const platform::Notification&) { ++willQuitPosts; }));
    }

    CoreFactory::Environment environment() {
        CoreFactory::Environment e;
        e.vpn.openVPN.socketPath = (dir.path() / "no-helper.sock").string();
        e.vpn.openVPN.installer = std::make_shared<NoInstaller>();
        e.vpn.openVPN.requiredPeerUid = std::nullopt;
        e.vpn.ikeProfileManager = profile;
        e.vpn.makeWiFiSource = [] { return std::make_shared<platform::wifi::testing::ManualWiFiNetworkSource>(); };
        e.vpn.makeReachability = []() -> std::shared_ptr<NetworkReachability> { return nullptr; };
        e.vpn.makeIPInsightsManager = [] { return std::make_shared<StubInsights>(); };
        e.vpn.keychainNotice = keychainNotice;
        e.powerEvents = std::make_shared<platform::power::testing::ManualPowerEventSource>();
        e.makeReachabilityMonitor = [] {
            auto monitor = std::make_shared<platform::network::testing::ManualReachabilityMonitor>();
            monitor->current = platform::network::Reachability::reachable;
            return monitor;
        };
        e.notificationServer =
            std::make_shared<platform::localnotification::DBusNotificationServer>(notifications.address());
        e.workspace = &workspace;
        e.updater = std::make_shared<SystemPackagesUpdater>(
            std::make_shared<platform::softwareupdate::testing::ManualSoftwareUpdater>());
        if (adjustEnvironment) adjustEnvironment(e);
        return e;
    }

    // A signed-in member: the stored member and the tokens in the keychain.
    void signIn() {
        ASSERT_TRUE(DBFactory::localDatabase().save([](DatabaseConnection* c) {
            UsersStorage::save(B2BUser{"member-1", "Member", std::string("member@example.org"), std::nullopt, nullptr,
                                       std::nullopt},
                               c);
        }));
        TokensStorage tokens(std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::tokens));
        tokens.setTokens(std::make_shared<BackendClientKit::Tokens>(std::nullopt, "access-1", "renew-1"));
    }

    // The scripted IKEv2 layer reports the tunnel down right after each disconnect call.
    void endTunnelOnDisconnect() {
        profile->onCall = [this](const IkeTunnelKit::testing::ScriptedVPNManager::Call& call) {
            if (call.operation == "disconnect")
                QTimer::singleShot(0, [this] { profile->setStatus(VpnStatus::disconnected); });
        };
    }

    // A VPN service without an end; none at all with `present` false.
    static void setVpnService(bool present) {
        std::vector<std::shared_ptr<BackendClientKit::UserService>> services;
        if (present)
            services.push_back(std::make_shared<BackendClientKit::UserService>(
                1, std::nullopt, std::nullopt, std::make_shared<BackendClientKit::Service>(5, std::nullopt, "VPN", "vpn")));
        ASSERT_TRUE(DBFactory::localDatabase().save(
            [&](DatabaseConnection* c) { UserServicesStorage::save(services, c); }));
    }

    // Runs the application as the executable does; `scenario` runs once launching has finished.
    int run(std::function<void(AppDelegate&)> scenario) {
        ApplicationOptions options;
        options.environment = environment();
        options.didFinishLaunching = std::move(scenario);
        options.scheduler = scheduler;
        // A case whose application never ends fails instead of hanging until CTest's limit.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "the application did not end";
            QCoreApplication::exit(3);
        });
        watchdog.start(std::chrono::seconds(90));
        return runApplication(*qobject_cast<QApplication*>(QCoreApplication::instance()), std::move(options));
    }
};

// Whether the IKEv2 profile is installed when the application starts.
enum class Profile { saved, missing };

// A world with a signed-in member: the opening of most cases.
struct SignedInWorld : World {
    explicit SignedInWorld(Profile ikeProfile = Profile::saved) {
        profile->profileExistsAnswer = ikeProfile == Profile::saved;
        signIn();
    }
};

std::string logText() {
    appLogger().flush();
    return platform::paths::readFile(QuenmarkLogger::Logger::currentLogFileURL()).value_or("");
}

AppCoordinator& coordinatorOf(AppDelegate& delegate) { return *delegate.appCoordinator(); }

bool popoverShown(AppDelegate& delegate) {
    auto* popover = coordinatorOf(delegate).popover();
    return popover != nullptr && popover->isShown();
}

std::optional<Screen::Case> onboardingScreen(AppDelegate& delegate) {
    const auto& onboarding = coordinatorOf(delegate).onboardingCoordinator();
    if (!onboarding || onboarding->window() == nullptr || !onboarding->window()->currentScreen()) return std::nullopt;
    return onboarding->window()->currentScreen()->screen.kind();
}

// Ends a scenario that leaves the application running.
void finish() { QCoreApplication::exit(0); }

// Whether a window shows the application's own icon (the one the desktop entry names), not a
// generic one.
::testing::AssertionResult showsTheApplicationIcon(const QWidget* window) {
    if (window == nullptr) return ::testing::AssertionFailure() << "no window";
    const QIcon icon = window->window()->windowIcon();
    if (icon.isNull()) return ::testing::AssertionFailure() << "no window icon";
    const QImage expected = QImage(":/orbis/icons/hicolor/32x32/apps/com.talvion.macos.orbis.png")
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (expected.isNull()) return ::testing::AssertionFailure() << "the icon is not among the resources";
    const QImage shown = icon.pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shown != expected) return ::testing::AssertionFailure() << "another icon";
    return ::testing::AssertionSuccess();
}

AppState::Case stateCase() { return CoreFactory::appStateManager().currentState().kind(); }

// Connects the scripted IKEv2 layer and waits for the application to see it.
void connectTunnel(World& world) {
    world.profile->setStatus(VpnStatus::connected);
    ASSERT_TRUE(platform::testing::waitUntil([] { return stateCase() == AppState::Case::connected; }));
}

std::size_t disconnectCalls(World& world) {
    std::size_t n = 0;
    for (const auto& call : world.profile->calls()) n += call.operation == "disconnect" ? 1 : 0;
    return n;
}

// --- launch --------------------------------------------------------------------------------------

TEST(AppLaunch, WithoutAMemberTheWelcomeScreenOpensAndTheLogHasTheInformationBlock) {
    World world;
    const int code = world.run([](AppDelegate& delegate) {
        EXPECT_TRUE(platform::testing::waitUntil([&] { return onboardingScreen(delegate) == Screen::Case::welcome; }));
        EXPECT_FALSE(popoverShown(delegate));
        // The icon comes once the window is on screen.
        const QWidget* window = coordinatorOf(delegate).onboardingCoordinator()->window();
        EXPECT_TRUE(platform::testing::waitUntil([&] { return bool(showsTheApplicationIcon(window)); }));
        EXPECT_TRUE(showsTheApplicationIcon(window));
        finish();
    });
    EXPECT_EQ(code, 0);
    const auto log = logText();
    const auto block = log.find("---------------------------------------------\nTalvion Orbis\n");
    EXPECT_NE(block, std::string::npos) << log;
    EXPECT_NE(log.find("Processor cores: ", block), std::string::npos);
    // The app start event went to the analytics host.
    EXPECT_TRUE(platform::testing::waitUntil([&] { return !world.backend.requests().empty(); }));
}

// What the start had done when its first window came on screen (the window's first expose).
struct FirstWindowOnScreen final : QObject {
    bool came = false;
    bool iconSet = false;
    std::vector<std::string> made;  // the services of `watched` made by then

    explicit FirstWindowOnScreen(std::vector<std::string> watched) : watched_(std::move(watched)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~FirstWindowOnScreen() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (came || event->type() != QEvent::Expose || !object->isWindowType()) return false;
        if (!static_cast<QWindow*>(object)->isExposed()) return false;
        came = true;
        iconSet = !QApplication::windowIcon().isNull();
        const auto log = logText();
        for (const auto& name : watched_)
            if (log.find("[CoreFactory] Made " + name + "\n") != std::string::npos) made.push_back(name);
        return false;
    }

  private:
    std::vector<std::string> watched_;
};

// The welcome window needs the session and the sign-in only: it comes on screen before the
// application's icon is decoded and before the services it does not need are made, and those
// follow once it is there.
TEST(AppLaunch, TheWelcomeWindowComesOnScreenBeforeTheIconAndTheServicesItDoesNotNeed) {
    World world;
    const std::vector<std::string> services = {"autoConnectManager", "serverBundlesUpdateManager",
                                               "twoFactorAuthMethodsUpdateManager", "mqttDataUpdater",
                                               "appStateObserver"};
    FirstWindowOnScreen first(services);
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        EXPECT_TRUE(
            platform::testing::waitUntil([&] { return onboardingScreen(delegate) == Screen::Case::welcome; }));
        EXPECT_TRUE(platform::testing::waitUntil([&] { return first.came; }));
        EXPECT_FALSE(first.iconSet);
        EXPECT_TRUE(first.made.empty()) << first.made.front();
        // Then the rest, in the order that fixes their creation.
        EXPECT_TRUE(platform::testing::waitUntil(
            [&] { return logText().find("[CoreFactory] Made appStateObserver\n") != std::string::npos; }));
        const auto log = logText();
        std::vector<std::size_t> at;
        for (const auto& name : services) at.push_back(log.find("[CoreFactory] Made " + name + "\n"));
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << log;
        EXPECT_TRUE(showsTheApplicationIcon(coordinatorOf(delegate).onboardingCoordinator()->window()));
        EXPECT_EQ(onboardingScreen(delegate), Screen::Case::welcome);
        finish();
    }), 0);
}

TEST(AppLaunch, AMemberWithAProfileGetsThePopover) {
    SignedInWorld world;
    EXPECT_EQ(world.run([](AppDelegate& delegate) {
        EXPECT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        EXPECT_FALSE(coordinatorOf(delegate).onboardingCoordinator());
        // No tray here (offscreen): the main view is an ordinary window.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            EXPECT_TRUE(coordinatorOf(delegate).popover()->isWindowed());
            EXPECT_EQ(coordinatorOf(delegate).popover()->windowType(), Qt::Window);
        }
        const QWidget* popover = coordinatorOf(delegate).popover();
        EXPECT_TRUE(platform::testing::waitUntil([&] { return bool(showsTheApplicationIcon(popover)); }));
        EXPECT_TRUE(showsTheApplicationIcon(popover));
        finish();
    }), 0);
}

TEST(AppLaunch, AMemberWithoutAProfileGetsOnboardingOnTheProfileStep) {
    SignedInWorld world{Profile::missing};
    EXPECT_EQ(world.run([](AppDelegate& delegate) {
        EXPECT_TRUE(
            platform::testing::waitUntil([&] { return onboardingScreen(delegate) == Screen::Case::vpnProfile; }));
        EXPECT_FALSE(popoverShown(delegate));
        finish();
    }), 0);
}

// The helper is in place (it answers at its socket): saving the profile asks for no administrator's
// password, so no screen announces one; the profile is saved and the popover opens.
TEST(AppLaunch, AMemberWithoutAProfileAndTheHelperInPlaceGetsThePopover) {
    SignedInWorld world{Profile::missing};
    ASSERT_TRUE(UserServicesCredentialsStorage(
                    DBFactory::localDatabase(),
                    std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::credentials))
                    .replace(std::make_shared<BackendClientKit::UserServicesCredentials>(7, "vpn-member", "vpn-pw")));
    OvpnBridgeKit::testing::ScriptedHelper helper((world.dir.path() / "no-helper.sock").string());
    helper.start();
    world.profile->onCall = [&](const IkeTunnelKit::testing::ScriptedVPNManager::Call& call) {
        if (call.operation == "createProfile") world.profile->profileExistsAnswer = true;
    };
    EXPECT_EQ(world.run([](AppDelegate& delegate) {
        EXPECT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        EXPECT_NE(onboardingScreen(delegate), Screen::Case::vpnProfile);
        finish();
    }), 0);
    bool saved = false;
    for (const auto& call : world.profile->calls()) saved = saved || call.operation == "createProfile";
    EXPECT_TRUE(saved) << "the profile was not saved";
}

TEST(AppLaunch, ACorruptDefaultsFileAndDatabaseStillStartAtWelcome) {
    const auto config = platform::paths::configDirectory() / "com.talvion.macos.orbis";
    std::filesystem::create_directories(config);
    { std::ofstream(config / "defaults.json") << "{ not json"; }
    const auto data = platform::paths::applicationSupportDirectory() / "com.talvion.macos.orbis";
    std::filesystem::create_directories(data);
    { std::ofstream(data / "default.realm") << "this is not a database"; }
    World world;
    EXPECT_EQ(world.run([](AppDelegate& delegate) {
        EXPECT_TRUE(platform::testing::waitUntil([&] { return onboardingScreen(delegate) == Screen::Case::welcome; }));
        finish();
    }), 0);
    const auto log = logText();
    // The platform's report of the defaults file reached the application's log through the sink.
    EXPECT_NE(log.find("[Platform] user defaults "), std::string::npos) << log;
    EXPECT_NE(log.find("is not a JSON object"), std::string::npos) << log;
    EXPECT_NE(log.find("[Realm] The database file is damaged"), std::string::npos) << log;
    // The damaged database is kept aside; a fresh one took its place.
    std::size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("default.realm.corrupt-", 0) == 0 && name.find("-wal") == std::string::npos) {
            ++aside;
            EXPECT_EQ(platform::paths::readFile(entry.path()), "this is not a database");
        }
    }
    EXPECT_EQ(aside, 1u);
}

// A member whose database was damaged is fetched again with the tokens in the keychain, and the
// application opens signed in.
TEST(AppLaunch, ADamagedDatabaseOfASignedInMemberIsFetchedAgain) {
    const auto data = platform::paths::applicationSupportDirectory() / "com.talvion.macos.orbis";
    std::filesystem::create_directories(data);
    { std::ofstream(data / "default.realm") << "this is not a database"; }
    World world;
    world.profile->profileExistsAnswer = true;
    platform::UserDefaults::standard().set(AppSettings::Key::organizationId, std::string("acme"));
    TokensStorage(std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::tokens))
        .setTokens(std::make_shared<BackendClientKit::Tokens>(std::nullopt, "access-1", "renew-1"));
    world.backend.enqueue("GET", "/prod-api/v1/users/current",
                          Answer::json(R"({"identifier":"member-1","name":"Member","email":"member@example.org"})"));
    world.backend.enqueue("GET", "/prod-api/v1/users/current/services/credentials",
                          Answer::json(R"({"id":7,"username":"vpn-member","password":"vpn-pw"})"));
    EXPECT_EQ(world.run([&world](AppDelegate& delegate) {
        EXPECT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        EXPECT_FALSE(coordinatorOf(delegate).onboardingCoordinator());
        auto member = CoreFactory::usersStorage().currentUser();
        ASSERT_TRUE(member.has_value());
        EXPECT_EQ(member->identifier, "member-1");
        // The member's catalogue is fetched again too.
        EXPECT_TRUE(platform::testing::waitUntil([&] {
            return !world.backend.requests("GET", "/prod-api/v1/users/current/servers/bundles").empty();
        }));
        finish();
    }), 0);
    EXPECT_EQ(world.backend.requests("GET", "/prod-api/v1/users/current").size(), 1u);
    EXPECT_EQ(world.backend.requests("GET", "/prod-api/v1/users/current/services/credentials").size(), 1u);
}

// What the start connects to the application's signals ends with the start's objects: an
// activation after runApplication returned (the test's own event loop here) reaches none of them.
TEST(AppLaunch, AnActivationAfterTheApplicationEndedReachesNothingOfIt) {
    World world;
    EXPECT_EQ(world.run([](AppDelegate&) { finish(); }), 0);
    std::size_t posts = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::Observation observation(
        center, center.addObserver(NotificationName::appDidBecomeActive, nullptr,
                                   [&](const platform::Notification&) { ++posts; }));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(posts, 0u);
}

// A settings folder on a read-only file system (with_small_mounts.sh mounts one): the member is
// told once, on standard error and in a notification, and the application runs on.
TEST(StateFolder, AReadOnlySettingsFolderIsSaidOnceAndTheApplicationRunsOn) {
    const char* readOnly = std::getenv("ORBIS_TEST_READONLY_DIR");
    ASSERT_NE(readOnly, nullptr) << "run the case through with_small_mounts.sh";
    ::setenv("XDG_CONFIG_HOME", readOnly, 1);
    platform::testing::TemporaryDirectory dir("stderr");
    const auto errFile = dir.path() / "stderr.txt";
    std::fflush(stderr);
    const int savedErr = ::dup(2);
    const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    ::dup2(errFd, 2);
    ::close(errFd);

    World world;
    const std::string title = "Talvion Orbis cannot save its data";
    auto told = [&] {
        std::size_t n = 0;
        for (const auto& call : world.notifications.calls()) n += call.summary == title ? 1 : 0;
        return n;
    };
    const int code = world.run([&](AppDelegate& delegate) {
        EXPECT_TRUE(platform::testing::waitUntil([&] { return onboardingScreen(delegate) == Screen::Case::welcome; }));
        EXPECT_TRUE(platform::testing::waitUntil([&] { return told() == 1; }));
        // Writing the settings fails again: nothing more is said.
        platform::UserDefaults::standard().set("probe", true);
        EXPECT_FALSE(platform::UserDefaults::standard().flush());
        platform::testing::drainMainQueue();
        finish();
    });
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(told(), 1u);
    const std::string err = platform::paths::readFile(errFile).value_or("");
    const std::string line = "Talvion Orbis cannot write its state in " + std::string(readOnly) + "/com.talvion.macos.orbis (";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
    EXPECT_NE(logText().find("[AppDelegate] Cannot write the state folder " + std::string(readOnly)), std::string::npos);
}

// Reading the auto-connect manager first makes its chain: the database, the connection helper and
// the gateways (for the state manager), the state manager, the network status observer, the
// session manager with its own chain, and last the manager.
TEST(CoreFactoryChain, ReadingTheAutoConnectManagerFirstMakesItsChainInOrder) {
    World world;
    ASSERT_TRUE(CoreFactory::setEnvironment(world.environment()));
    CoreFactory::autoConnectManager();
    const auto log = logText();
    std::vector<std::size_t> at;
    for (const char* member : {"database", "connectionHelper", "gatewaysDataProvider", "appStateManager",
                               "networkStatusObserver", "userSessionManager", "autoConnectManager"}) {
        at.push_back(log.find(std::string("[CoreFactory] Made ") + member + "\n"));
        EXPECT_NE(at.back(), std::string::npos) << member << "\n" << log;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << log;
    // Nothing else was made on the way.
    EXPECT_EQ(log.find("[CoreFactory] Made mqttDataUpdater"), std::string::npos);
    EXPECT_FALSE(CoreFactory::setEnvironment(world.environment()));
}

// --- the main window -----------------------------------------------------------------------------

TEST(ShowMainWindow, ShowsAndRaisesTheMainWindowAndForwardsToOpenPreferences) {
    SignedInWorld world;
    EXPECT_EQ(world.run([](AppDelegate& delegate) {
        AppCoordinator& coordinator = coordinatorOf(delegate);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        // No tray here (offscreen): the main view is a window and there is no status item; a
        // second start or a notification click shows the window, never hides it.
        ASSERT_TRUE(coordinator.popover()->isWindowed());
        EXPECT_EQ(coordinator.statusBarHelper(), nullptr);
        coordinator.showMainWindow(nullptr);
        platform::testing::drainMainQueue();
        EXPECT_TRUE(popoverShown(delegate));
        coordinator.showMainWindow(nullptr);
        platform::testing::drainMainQueue();
        EXPECT_TRUE(popoverShown(delegate));
        // Closed as a window manager closes it: the next start brings it back.
        coordinator.popover()->close();
        ASSERT_TRUE(platform::testing::waitUntil([&] { return !popoverShown(delegate); }));
        coordinator.showMainWindow(nullptr);
        EXPECT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));

        coordinator.openPreferences();
        ASSERT_TRUE(coordinator.preferencesCoordinator());
        EXPECT_FALSE(popoverShown(delegate));
        auto* window = coordinator.preferencesCoordinator()->window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(showsTheApplicationIcon(window));
        window->hide();
        coordinator.showMainWindow(nullptr);
        EXPECT_TRUE(platform::testing::waitUntil([&] { return window->isVisible(); }));
        platform::testing::drainMainQueue();
        EXPECT_FALSE(popoverShown(delegate));
        // A reopen returns false whatever happens.
        EXPECT_FALSE(delegate.applicationShouldHandleReopen());
        finish();
    }), 0);
}

TEST(ShowMainWindow, ASecondStartExitsAndTheFirstShowsThePopover) {
    SignedInWorld world;
    int secondExit = -1;
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        coordinatorOf(delegate).closePopover(nullptr);
        QProcess second;
        second.setProgram(QString::fromUtf8(ORBIS_APP_EXECUTABLE));
        second.setArguments({"--some", "argument"});
        second.start();
        ASSERT_TRUE(platform::testing::waitUntil([&] { return second.state() == QProcess::NotRunning; },
                                                 std::chrono::seconds(30)));
        secondExit = second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
        EXPECT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        finish();
    }), 0);
    EXPECT_EQ(secondExit, 0);
}

// The running copy's reopen call over the session bus takes no arguments: a call that carries some
// (a start passing on its command line, or any other caller on the bus) is ignored, the popover
// stays as it was and the application runs on; the plain call still shows the popover.
TEST(ShowMainWindow, AReopenCallWithArgumentsIsIgnored) {
    using Claim = platform::loginitem::SingleInstanceClaim;
    SignedInWorld world;
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        coordinatorOf(delegate).closePopover(nullptr);
        QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "reopen-caller");
        ASSERT_TRUE(caller.isConnected());
        auto reopen = [&](const QList<QVariant>& arguments) {
            auto message = QDBusMessage::createMethodCall(Claim::kName, Claim::kObjectPath, Claim::kInterface,
                                                          "Activate");
            message.setArguments(arguments);
            QDBusPendingCall pending = caller.asyncCall(message);
            EXPECT_TRUE(platform::testing::waitUntil([&] { return pending.isFinished(); }));
            return pending.reply().type();
        };
        EXPECT_EQ(reopen({QStringList{"--some", "argument"}}), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reopen({QString("show")}), QDBusMessage::ErrorMessage);
        platform::testing::drainMainQueue();
        EXPECT_FALSE(popoverShown(delegate));
        EXPECT_FALSE(coordinatorOf(delegate).onboardingCoordinator());
        EXPECT_EQ(reopen({}), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        QDBusConnection::disconnectFromBus("reopen-caller");
        finish();
    }), 0);
}

TEST(ShowMainWindow, TheNotificationsShowActionShowsThePopover) {
    SignedInWorld world;
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        coordinatorOf(delegate).closePopover(nullptr);
        CoreFactory::localNotificator().show("Connected", "to a gateway");
        ASSERT_TRUE(platform::testing::waitUntil([&] {
            const auto& calls = world.notifications.calls();
            return !calls.empty() && calls.back().id != 0;
        }));
        world.notifications.invokeAction(world.notifications.calls().back().id, "show_button");
        EXPECT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        finish();
    }), 0);
}

// Log-out with the scripted IKEv2 tunnel up: the tunnel is ended, the profile removed, the popover
// closed and onboarding opens on welcome. (The same with a real OpenVPN tunnel: below.)
TEST(Logout, EndsTheTunnelRemovesTheProfileClosesThePopoverAndShowsWelcome) {
    SignedInWorld world;
    World::setVpnService(true);
    world.profile->onCall = [&](const IkeTunnelKit::testing::ScriptedVPNManager::Call& call) {
        if (call.operation == "disconnect")
            QTimer::singleShot(0, [&] { world.profile->setStatus(VpnStatus::disconnected); });
        if (call.operation == "deleteProfile") world.profile->profileExistsAnswer = false;
    };
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        connectTunnel(world);
        CoreFactory::userSessionManager().logout(true);
        EXPECT_TRUE(platform::testing::waitUntil([&] { return onboardingScreen(delegate) == Screen::Case::welcome; }));
        EXPECT_FALSE(popoverShown(delegate));
        EXPECT_GE(disconnectCalls(world), 1u);
        EXPECT_TRUE(platform::testing::waitUntil([&] { return stateCase() != AppState::Case::connected; }));
        bool deleted = false;
        for (const auto& call : world.profile->calls()) deleted = deleted || call.operation == "deleteProfile";
        EXPECT_TRUE(deleted);
        finish();
    }), 0);
}

// The VPN factory tests' namespace pair: on the left the gateway (openvpn on UDP 1194, the
// strongSwan responder), on the right the client machine (the real helper, started by the test
// installer, running openvpn and the DNS tool; the initiator charon behind the helper's relay).
// The process plays the application, so its main thread joins the client namespace before the
// world (fake backend included) is made: every thread started later shares that network stack.
struct ClientMachine {
    int hostNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    testsupport::RealHelperStack stack{HELPER_PATH, DNS_TOOL_PATH};
    std::unique_ptr<testsupport::IkeTestbed> bed;
    std::shared_ptr<platform::keychain::SecretServiceKeychain> credentials =
        std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::credentials);

    explicit ClientMachine(bool secondGatewayAddress = false) {
        testsupport::IkeTestbed::Options ike;
        ike.pair = &stack.pair();
        ike.secondServer = secondGatewayAddress;
        bed = std::make_unique<testsupport::IkeTestbed>(ike);
        stack.startServer(testsupport::OpenVpnServer::Protocol::udp);
        stack.setCharonSocket(bed->initiatorSocket());
        stack.setIkeTrustRoots({bed->trustRootPem()});
        const std::string client = "/var/run/netns/" + stack.pair().right().name();
        const int fd = ::open(client.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + client);
        ::close(fd);
    }
    ~ClientMachine() {
        if (hostNamespace >= 0) {
            ::setns(hostNamespace, CLONE_NEWNET);
            ::close(hostNamespace);
        }
        stack.stopHelper();
    }

    // The application's VPN side over this machine: the stack's helper for OpenVPN, and the system
    // IKEv2 profile on the initiator charon through that helper's relay.
    void adjust(CoreFactory::Environment& e) {
        namespace vp = platform::vpnprofile;
        e.vpn.openVPN = stack.environment();
        vp::VpnManager::Environment profile;
        profile.charon = vp::RelayCharonLink::installingHelper(stack.socketPath().string(), stack.installer(),
                                                               VPNFactory::kHelperServiceName);
        profile.profileFile = vp::VpnManager::defaultProfileFile();
        profile.trustRootPem = bed->trustRootPem();
        profile.udpEncapsulation = true;
        profile.password = [](const std::vector<std::uint8_t>& reference) {
            return platform::keychain::SecretServiceKeychain::passwordForReference(reference);
        };
        e.vpn.ikeProfileManager = std::make_shared<IkeTunnelKit::SystemVPNManager>(
            IkeTunnelKit::SystemVPNManager::Environment{std::make_shared<vp::VpnManager>(std::move(profile))});
        e.vpn.credentialsKeychain = credentials;
        e.vpn.makeReachability = []() -> std::shared_ptr<NetworkReachability> {
            struct AlwaysReachable final : NetworkReachability {
                bool isReachable() const override { return true; }
            };
            return std::make_shared<AlwaysReachable>();
        };
    }

    // The member's VPN service (a day left) and its credentials, as the data refresh stores them.
    void storeServiceAndCredentials() {
        auto& db = DBFactory::localDatabase();
        ASSERT_TRUE(db.save([&](DatabaseConnection* c) {
            UserServicesStorage::save(
                std::vector<std::shared_ptr<BackendClientKit::UserService>>{
                    std::make_shared<BackendClientKit::UserService>(
                        1, platform::Scheduler::system().now() + std::chrono::hours(24), std::nullopt,
                        std::make_shared<BackendClientKit::Service>(5, std::nullopt, "VPN", "vpn"))},
                c);
        }));
        ASSERT_TRUE(UserServicesCredentialsStorage(db, credentials)
                        .replace(std::make_shared<BackendClientKit::UserServicesCredentials>(
                            7, bed->options().username, bed->options().password)));
    }

    // Gateway "de-fra" with its OpenVPN UDP server at the gateway's address.
    std::shared_ptr<BackendClientKit::ServerBundle> gateway() {
        using namespace orbis::testing;
        return bundle(12, std::vector<Technology>{technology(
                              "openvpn_udp", std::vector<Address>{address(2, bed->serverAddress(), kMember)})},
                      "de-fra");
    }

    // openvpn processes run from the stack's copy (the helper's children).
    int openvpnProcesses() {
        const auto ours = stack.programsFolder() / "ovpn";
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path() / "exe", ec) == ours && !ec) ++n;
        }
        return n;
    }

    bool pingsTheServer() {
        return stack.pair().right().run({"ping", "-c", "1", "-W", "2", stack.server().ownTunnelAddress()}).ok();
    }

    // The gateways' certificate-check endpoints (4443) for IKEv2 tries, under a CA of their own
    // that the application's check trusts.
    void serveCertificateChecks() {
        checkPki = std::make_unique<fakebackend::TestPki>(checkPkiDir.path());
        IkeTunnelKit::IkeTunnelKitConfiguration::set(IkeTunnelKit::ServerValidator::make(
            {IkeTunnelKit::ServerValidator::derFromPem(
                 platform::paths::readFile(checkPki->caCertificateFile()).value_or(""))
                 .value(),
             nullptr}));
        std::vector<std::string> addresses{bed->serverAddress()};
        if (bed->options().secondServer) addresses.push_back(bed->secondServerAddress());
        for (const auto& address : addresses) {
            auto leaf = checkPki->issueServerCertificate("gw-" + address, {address});
            checkEndpoints.push_back(std::make_unique<testsupport::CertificateEndpoint>(
                testsupport::CertificateEndpoint::Options{address, leaf.certificateFile, leaf.privateKeyFile, false,
                                                          stack.pair().left().name(), {}}));
        }
    }

    // Gateway "de-ber" with IKEv2 at the gateway's address.
    std::shared_ptr<BackendClientKit::ServerBundle> ikeGateway() {
        using namespace orbis::testing;
        return bundle(14, std::vector<Technology>{technology(
                              "ikev2_ipsec", std::vector<Address>{address(4, bed->serverAddress(), kMember)})},
                      "de-ber");
    }

    // Stores `gateway` as the organization's, as the catalogue refresh does: the application knows
    // the gateway its tunnel goes to.
    static void storeGateway(const std::shared_ptr<BackendClientKit::ServerBundle>& gateway) {
        using Bundles = ServerBundlesStorage::Bundles;
        ASSERT_TRUE(DBFactory::localDatabase().save([&](DatabaseConnection* c) {
            ServerBundlesStorage::save(Bundles{std::make_shared<BackendClientKit::ServerBundle>(
                                           1, "private", "private", "filtration", std::nullopt, Bundles{gateway})},
                                       c);
        }));
    }

    // What of ours the initiator charon holds: SA names, connection names.
    std::pair<std::vector<std::string>, std::vector<std::string>> oursInCharon() {
        namespace vici = platform::vpnprofile::vici;
        std::vector<std::string> sas, connections;
        vici::ViciSocket socket(bed->initiatorSocket().string());
        socket.registerEvent("list-sa");
        socket.request("list-sas", {}, [&](const vici::Packet& p) {
            for (const auto& e : p.message.entries()) {
                if (e.kind == vici::Message::Entry::Kind::section &&
                    platform::vpnprofile::isOurConnectionName(e.key))
                    sas.push_back(e.key);
            }
        });
        const auto answer = socket.request("get-conns");
        if (const auto* conns = answer.list("conns")) {
            for (const auto& c : *conns) {
                if (platform::vpnprofile::isOurConnectionName(c)) connections.push_back(c);
            }
        }
        return {sas, connections};
    }

    platform::testing::TemporaryDirectory checkPkiDir{"app-ike-check"};
    std::unique_ptr<fakebackend::TestPki> checkPki;
    std::vector<std::unique_ptr<testsupport::CertificateEndpoint>> checkEndpoints;
};

// Installs the IKEv2 profile as onboarding's profile step does, when the start shows that step,
// and waits for the popover.
void installProfileAndShowThePopover(AppDelegate& delegate, ClientMachine& machine) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return onboardingScreen(delegate) == Screen::Case::vpnProfile || popoverShown(delegate); }, 60s));
    if (popoverShown(delegate)) return;
    bool installed = false;
    VPNFactory::profileManager().installProfile([&] { installed = true; }, [&](std::exception_ptr) {
        ADD_FAILURE() << "the profile install failed\n" << machine.stack.helperLog();
        installed = true;
    });
    ASSERT_TRUE(platform::testing::waitUntil([&] { return installed; }, 60s));
    coordinatorOf(delegate).onboardingDidFinish();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
}

// Log-out with an OpenVPN tunnel up and the IKEv2 profile saved, on the client machine: the
// openvpn process is ended and the resolver restored, the profile is gone from charon and from the
// member's data, the popover closes and onboarding opens on welcome.
TEST(Logout, WithAnOpenVPNTunnelUpAndTheIKEv2ProfileSavedEndsBothAndShowsWelcome) {
    using namespace std::chrono_literals;
    ORBIS_SKIP_WITHOUT_NETNS();
    ClientMachine machine;
    World world;
    world.adjustEnvironment = [&](CoreFactory::Environment& e) { machine.adjust(e); };
    world.signIn();
    machine.storeServiceAndCredentials();
    AppSettings(platform::UserDefaults::standard()).setVpnProtocol(VPNProtocolType::ovpnUdp);
    const auto profileFile = platform::vpnprofile::VpnManager::defaultProfileFile();
    auto conns = [&] { return machine.bed->swanctlInitiator({"--list-conns", "--raw"}).output; };
    const auto scenario = [&](AppDelegate& delegate) {
        AppCoordinator& coordinator = coordinatorOf(delegate);
        // No profile yet: onboarding's profile step installs it, as its button does, and finishes.
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return onboardingScreen(delegate) == Screen::Case::vpnProfile; }, 60s));
        bool installed = false;
        VPNFactory::profileManager().installProfile([&] { installed = true; }, [&](std::exception_ptr) {
            ADD_FAILURE() << "the profile install failed\n" << machine.stack.helperLog();
            installed = true;
        });
        ASSERT_TRUE(platform::testing::waitUntil([&] { return installed; }, 60s));
        ASSERT_TRUE(std::filesystem::exists(profileFile));
        ASSERT_NE(conns().find("remote_addrs=[127.0.0.1]"), std::string::npos) << conns();
        coordinator.onboardingDidFinish();
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));

        // The tunnel: openvpn through the real helper, traffic through it.
        CoreFactory::connectionHelper().connect(machine.gateway(), false);
        ASSERT_TRUE(platform::testing::waitUntil([] { return stateCase() == AppState::Case::connected; }, 60s))
            << logText() << machine.stack.helperLog() << machine.stack.server().log();
        ASSERT_EQ(machine.openvpnProcesses(), 1);
        EXPECT_TRUE(machine.pingsTheServer());
        EXPECT_NE(machine.stack.resolvConf(), testsupport::RealHelperStack::kInitialResolvConf);

        CoreFactory::userSessionManager().logout(true);
        EXPECT_TRUE(platform::testing::waitUntil([&] { return onboardingScreen(delegate) == Screen::Case::welcome; }));
        EXPECT_FALSE(popoverShown(delegate));
        EXPECT_TRUE(platform::testing::waitUntil([&] { return machine.openvpnProcesses() == 0; }, 30s))
            << machine.stack.helperLog();
        EXPECT_TRUE(platform::testing::waitUntil(
            [&] { return machine.stack.resolvConf() == testsupport::RealHelperStack::kInitialResolvConf; }, 30s))
            << machine.stack.resolvConf();
        EXPECT_TRUE(platform::testing::waitUntil([] { return stateCase() != AppState::Case::connected; }));
        EXPECT_FALSE(VPNFactory::vpn().openVPNDriver().status().isActive());
        EXPECT_TRUE(platform::testing::waitUntil([&] { return !std::filesystem::exists(profileFile); }, 30s));
        EXPECT_TRUE(platform::testing::waitUntil(
            [&] { return conns().find("remote_addrs=[127.0.0.1]") == std::string::npos; }, 30s))
            << conns();
        std::optional<bool> set;
        VPNFactory::profileManager().isVPNProfileSet([&](bool answer) { set = answer; });
        EXPECT_TRUE(platform::testing::waitUntil([&] { return set.has_value(); }, 30s));
        EXPECT_EQ(set, false);
        finish();
    };
    EXPECT_EQ(world.run(scenario), 0);
}

// charon killed and started again while the IKEv2 tunnel runs through the helper's relay: the
// application sees the tunnel gone (its state leaves connected), connects again by itself, and
// charon then holds one connection and one SA of ours.
TEST(Reconnect, ARestartedCharonIsShownAndTheApplicationConnectsAgain) {
    using namespace std::chrono_literals;
    ORBIS_SKIP_WITHOUT_NETNS();
    ClientMachine machine;
    machine.serveCertificateChecks();
    World world;
    world.adjustEnvironment = [&](CoreFactory::Environment& e) { machine.adjust(e); };
    world.signIn();
    machine.storeServiceAndCredentials();
    const auto gateway = machine.ikeGateway();
    ClientMachine::storeGateway(gateway);
    AppSettings(platform::UserDefaults::standard()).setVpnProtocol(VPNProtocolType::ikev2);
    std::vector<AppState::Case> states;
    platform::Observation observation;
    const auto scenario = [&](AppDelegate& delegate) {
        installProfileAndShowThePopover(delegate, machine);
        CoreFactory::connectionHelper().connect(gateway, false);
        ASSERT_TRUE(platform::testing::waitUntil([] { return stateCase() == AppState::Case::connected; }, 60s))
            << logText() << machine.stack.helperLog() << machine.bed->initiatorLog();
        ASSERT_EQ(machine.oursInCharon().first.size(), 1u);

        auto& center = platform::NotificationCenter::defaultCenter();
        observation = platform::Observation(
            center, center.addObserver(NotificationName::appStateDidChange, nullptr,
                                       [&](const platform::Notification&) { states.push_back(stateCase()); }));
        machine.bed->restartInitiator();
        EXPECT_TRUE(platform::testing::waitUntil([] { return stateCase() != AppState::Case::connected; }, 30s))
            << logText() << machine.stack.helperLog();
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return !states.empty() && stateCase() == AppState::Case::connected; }, 60s))
            << ::testing::PrintToString(states) << logText() << machine.stack.helperLog()
            << machine.bed->initiatorLog();
        EXPECT_EQ(states.front(), AppState::Case::disconnecting) << ::testing::PrintToString(states);
        EXPECT_TRUE(machine.bed->ping());
        const auto [sas, connections] = machine.oursInCharon();
        EXPECT_EQ(sas.size(), 1u) << ::testing::PrintToString(sas);
        EXPECT_EQ(connections.size(), 1u) << ::testing::PrintToString(connections);
        CoreFactory::connectionHelper().disconnect();
        EXPECT_TRUE(platform::testing::waitUntil([] { return stateCase() == AppState::Case::disconnected; }, 30s));
        finish();
    };
    EXPECT_EQ(world.run(scenario), 0);
}

// The application killed with SIGKILL while its IKEv2 tunnel runs through the helper's relay,
// then started again: the new start resumes the session on its own (to the gateway's other
// address, as the server order allows), and charon holds one SA of ours afterwards, never two on
// the way. Each start is the assembled application in a process of its own over this process's
// member, keyring and helper.
TEST(Reconnect, AStartAfterTheApplicationWasKilledLeavesOneTunnelOfOurs) {
    using namespace std::chrono_literals;
    ORBIS_SKIP_WITHOUT_NETNS();
    ClientMachine machine(true);
    machine.serveCertificateChecks();
    World world;
    world.signIn();
    machine.storeServiceAndCredentials();
    const std::vector<std::string> addresses{machine.bed->serverAddress(),
                                             machine.bed->secondServerAddress()};
    {
        using namespace orbis::testing;
        ClientMachine::storeGateway(bundle(
            14,
            std::vector<Technology>{technology(
                "ikev2_ipsec",
                std::vector<Address>{address(1, addresses[0], kMember), address(2, addresses[1], kMember)})},
            "de-ber"));
    }
    AppSettings(platform::UserDefaults::standard()).setVpnProtocol(VPNProtocolType::ikev2);
    ASSERT_TRUE(platform::UserDefaults::standard().flush());  // the starts below read the file
    const auto trustRoot = world.dir.path() / "ike-root.pem";
    std::ofstream(trustRoot) << machine.bed->trustRootPem();
    const auto program = machine.stack.installProgram(APP_CRASH_CHILD_PATH, "app-crash-child");
    machine.stack.startHelper();

    auto start = [&](const std::filesystem::path& states, bool connect) {
        QStringList arguments{
            "--helper-socket", QString::fromStdString(machine.stack.socketPath().string()),
            "--trust-root",    QString::fromStdString(trustRoot.string()),
            "--check-ca",      QString::fromStdString(machine.checkPki->caCertificateFile().string()),
            "--states",        QString::fromStdString(states.string())};
        if (connect) {
            arguments << "--connect"
                      << "14";
            for (const auto& a : addresses) arguments << QString::fromStdString(a);
        }
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QString::fromStdString(program.string()), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    };
    // The last state a start wrote ("connected", …); empty before its first.
    auto lastState = [](const std::filesystem::path& states) {
        std::ifstream in(states);
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return last;
    };
    auto diagnostics = [&] { return machine.stack.helperLog() + machine.bed->initiatorLog(); };

    // The first start connects, and is killed while connected.
    const auto firstStates = world.dir.path() / "first.states";
    auto first = start(firstStates, true);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return lastState(firstStates) == "connected"; }, 60s))
        << platform::paths::readFile(firstStates).value_or("") << diagnostics();
    ASSERT_EQ(machine.oursInCharon().first.size(), 1u);
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    ASSERT_EQ(machine.oursInCharon().first.size(), 1u) << "the killed application's tunnel runs on";

    // The next start: charon is watched all along for a second SA of ours.
    std::atomic<bool> watching{true};
    std::atomic<std::size_t> most{0};
    std::thread watcher([&] {
        while (watching) {
            const auto n = machine.oursInCharon().first.size();
            if (n > most) most = n;
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto secondStates = world.dir.path() / "second.states";
    auto second = start(secondStates, false);
    const bool connected =
        platform::testing::waitUntil([&] { return lastState(secondStates) == "connected"; }, 60s);
    watching = false;
    watcher.join();
    EXPECT_TRUE(connected) << platform::paths::readFile(secondStates).value_or("") << diagnostics();
    // It got there by itself: the session the killed start left was resumed.
    bool resumed = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("HOME"))) {
        if (entry.is_regular_file() && entry.path().string().find("TalvionOrbis") != std::string::npos &&
            platform::paths::readFile(entry.path()).value_or("").find(
                "Last session has unhandled termination, going to reconnect to: de-ber") != std::string::npos)
            resumed = true;
    }
    EXPECT_TRUE(resumed);
    EXPECT_LE(most.load(), 1u) << "two tunnels of ours at once\n" << diagnostics();
    const auto [sas, connections] = machine.oursInCharon();
    EXPECT_EQ(sas.size(), 1u) << ::testing::PrintToString(sas);
    EXPECT_EQ(connections.size(), 1u) << ::testing::PrintToString(connections);
    EXPECT_TRUE(machine.bed->ping());
    second->kill();
    second->waitForFinished(10000);
}

// --- the status item on a real tray (Xvfb and trayer) --------------------------------------------

QString runXdotool(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    EXPECT_TRUE(xdotool.waitForFinished(30000)) << xdotool.errorString().toStdString();
    EXPECT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    return QString::fromUtf8(xdotool.readAllStandardOutput());
}

// Qt's window of the status item in an XEmbed tray; none before there is one.
QWidget* trayIconWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The status item's window as the X server places it, once an XEmbed tray holds it: its parent is
// the tray's window, not the root, and it is viewable (none: an empty rectangle). Before the tray
// docks it, Qt's window sits unmapped or at the root's corner, and both Qt and the X server give
// that place: a click there reaches nothing.
QRect trayIconOnScreen() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return {};
    if (QWidget* widget = trayIconWidget()) {
        const auto window = static_cast<xcb_window_t>(widget->winId());
        const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
        const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr),
            &std::free);
        const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
        if (!tree || !attributes || !geometry) return {};
        if (tree->parent == tree->root || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return {};
        const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, tree->root, 0, 0),
                                            nullptr),
            &std::free);
        if (!place) return {};
        return QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    }
    return {};
}

// Clicks the middle of the docked status item where the X server has it at the click: the tray
// may still move or resize it after it docked (trayer lays its panel out again), so a place read
// earlier can be stale.
void clickTrayIcon(int button) {
    QWidget* widget = trayIconWidget();
    ASSERT_NE(widget, nullptr) << "no status item in an XEmbed tray";
    const QRect onScreen = trayIconOnScreen();
    ASSERT_FALSE(onScreen.isEmpty()) << "the status item is not docked";
    runXdotool({"mousemove", "--window", QString::number(widget->winId()), QString::number(onScreen.width() / 2),
                QString::number(onScreen.height() / 2), "click", QString::number(button)});
}

// Waits until the status item is docked in the tray and the place Qt gives for it is where the X
// server has it; false after `timeout`.
::testing::AssertionResult waitForTheDockedIcon(StatusBarHelper& item, std::chrono::milliseconds timeout) {
    if (platform::testing::waitUntil(
            [&] {
                const QRect said = item.buttonGeometry();
                return !said.isEmpty() && said == trayIconOnScreen();
            },
            timeout))
        return ::testing::AssertionSuccess();
    const QRect said = item.buttonGeometry();
    const QRect onScreen = trayIconOnScreen();
    return ::testing::AssertionFailure() << "the status item is not docked where Qt says: Qt " << said.x() << ","
                                         << said.y() << " " << said.width() << "x" << said.height() << "; X "
                                         << onScreen.x() << "," << onScreen.y() << " " << onScreen.width() << "x"
                                         << onScreen.height();
}

TEST(StatusItemTray, ARightClickOffersOnlyQuitAndALeftClickShowsThePopoverUnderTheIcon) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(platform::testing::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                                             std::chrono::seconds(60)))
        << "no system tray appeared";
    SignedInWorld world;
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        AppCoordinator& coordinator = coordinatorOf(delegate);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        EXPECT_FALSE(coordinator.popover()->isWindowed());
        coordinator.closePopover(nullptr);
        StatusBarHelper& item = *coordinator.statusBarHelper();
        // The item is clicked where the tray holds it, so it must be docked first.
        ASSERT_TRUE(waitForTheDockedIcon(item, std::chrono::seconds(30)));

        clickTrayIcon(3);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return item.quitMenu()->isVisible(); }));
        ASSERT_EQ(item.quitMenu()->actions().size(), 1);
        EXPECT_EQ(item.quitMenu()->actions()[0]->text(), "Quit");
        EXPECT_FALSE(popoverShown(delegate));
        item.quitMenu()->hide();
        platform::testing::drainMainQueue();

        clickTrayIcon(1);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        const QRect icon = item.buttonGeometry();
        const QRect popover = coordinator.popover()->frameGeometry();
        EXPECT_GE(popover.top(), icon.bottom()) << "popover " << popover.y() << ", icon " << icon.bottom();
        EXPECT_LE(popover.left(), icon.right());
        EXPECT_GE(popover.right(), icon.left());
        // On screen: the root window shows the popover's content where it says it is.
        QImage root;
        EXPECT_TRUE(platform::testing::waitUntil([&] {
            root = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            const QImage own = coordinator.popover()->grab().toImage();
            const QPoint probe(popover.width() / 2, popover.height() - 20);
            return root.pixelColor(popover.topLeft() + probe) == own.pixelColor(probe);
        }));
        // A second start or a notification click (no sender) while it is open leaves it open:
        // checked once the profile check that the call waits for has answered after it.
        coordinator.showMainWindow(nullptr);
        bool answered = false;
        VPNFactory::profileManager().isVPNProfileSet([&](bool) { answered = true; });
        ASSERT_TRUE(platform::testing::waitUntil([&] { return answered; }));
        platform::testing::drainMainQueue();
        EXPECT_TRUE(popoverShown(delegate)) << "a second start hid the popover";
        // A second click on the icon closes it (the click outside the popup does).
        clickTrayIcon(1);
        EXPECT_TRUE(platform::testing::waitUntil([&] { return !popoverShown(delegate); }));
        finish();
    }), 0);
}

// --- a tray that starts after the application -------------------------------------------------
//
// A start at login before the panel: no tray when the application starts, so the main view is a
// window and there is no status item. The tray that comes takes the status item; the open window
// stays until it is closed, and the item then opens the popover. A tray that goes leaves the main
// view a window, shown.

// Waits with no tray: the window, no status item.
void expectWindowModeWithoutAStatusItem(AppDelegate& delegate) {
    AppCoordinator& coordinator = coordinatorOf(delegate);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
    EXPECT_FALSE(coordinator.isTrayAvailable());
    EXPECT_TRUE(coordinator.popover()->isWindowed());
    EXPECT_EQ(coordinator.statusBarHelper(), nullptr);
}

// Once a tray came: the open window stays a window until it is closed.
void expectTheOpenWindowStaysAndCloses(AppDelegate& delegate) {
    AppCoordinator& coordinator = coordinatorOf(delegate);
    EXPECT_TRUE(popoverShown(delegate));
    EXPECT_TRUE(coordinator.popover()->isWindowed());
    coordinator.popover()->close();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !popoverShown(delegate); }));
}

// The tray went: the main view is a window again, shown.
void expectTheWindowIsBack(AppDelegate& delegate) {
    AppCoordinator& coordinator = coordinatorOf(delegate);
    EXPECT_TRUE(platform::testing::waitUntil(
        [&] {
            return !coordinator.isTrayAvailable() && coordinator.popover()->isWindowed() &&
                   popoverShown(delegate);
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(coordinator.popover()->windowType(), Qt::Window);
}

void endProcess(QProcess& process) {
    process.kill();
    process.waitForFinished(10000);
}

TEST(TrayLater, AStatusNotifierHostThatStartsLaterTakesTheStatusItemAndAWindowIsBackWhenItGoes) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    SignedInWorld world;
    QProcess watcher;
    QByteArray said;
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        AppCoordinator& coordinator = coordinatorOf(delegate);
        expectWindowModeWithoutAStatusItem(delegate);

        // A watcher comes first, without a host: still no tray. Qt is not asked yet (it would
        // decide for good that there is none).
        watcher.start(FAKE_STATUS_NOTIFIER_WATCHER_PATH, {"--host-later"});
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] {
                said += watcher.readAllStandardOutput();
                return said.contains("host asked");
            },
            std::chrono::seconds(30)))
            << said.toStdString() << watcher.readAllStandardError().toStdString();
        platform::testing::drainMainQueue();
        EXPECT_FALSE(coordinator.isTrayAvailable());
        EXPECT_EQ(coordinator.statusBarHelper(), nullptr);
        EXPECT_TRUE(coordinator.popover()->isWindowed());

        // Then its host: the status item registers with the watcher.
        watcher.write("host\n");
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] {
                said += watcher.readAllStandardOutput();
                return said.contains("registered ");
            },
            std::chrono::seconds(30)))
            << said.toStdString() << watcher.readAllStandardError().toStdString();
        EXPECT_TRUE(coordinator.isTrayAvailable());
        ASSERT_NE(coordinator.statusBarHelper(), nullptr);
        EXPECT_TRUE(coordinator.statusBarHelper()->statusBarItem()->isVisible());
        expectTheOpenWindowStaysAndCloses(delegate);

        // The host activates the item as a click on it does: the popover opens.
        const QList<QByteArray> words = said.mid(said.indexOf("registered ")).split('\n').first().split(' ');
        ASSERT_EQ(words.size(), 3) << said.toStdString();
        const QString item = QString::fromUtf8(words[1]);
        const QString service = item.startsWith('/') ? QString::fromUtf8(words[2]) : item;
        auto activate = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.kde.StatusNotifierItem"),
                                                       QStringLiteral("Activate"));
        activate << 640 << 12;
        // Asynchronously: the item is served by this thread.
        QDBusConnection::sessionBus().asyncCall(activate);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        EXPECT_FALSE(coordinator.popover()->isWindowed());
        EXPECT_EQ(coordinator.popover()->windowType(), Qt::Popup);

        endProcess(watcher);
        expectTheWindowIsBack(delegate);
        finish();
    }), 0);
    endProcess(watcher);
}

TEST(TrayLater, AnXEmbedTrayThatStartsLaterTakesTheStatusItemAndAWindowIsBackWhenItGoes) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    SignedInWorld world;
    QProcess trayer;
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        AppCoordinator& coordinator = coordinatorOf(delegate);
        expectWindowModeWithoutAStatusItem(delegate);

        trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                "32", "--transparent", "false", "--tint", "0x404040", "--SetDockType", "true",
                                "--expand", "true"});
        ASSERT_TRUE(trayer.waitForStarted(10000)) << trayer.errorString().toStdString();
        ASSERT_TRUE(platform::testing::waitUntil([&] { return coordinator.statusBarHelper() != nullptr; },
                                                 std::chrono::seconds(60)))
            << "the tray was not seen";
        // The item docks in the tray: the place Qt gives for it is where the X server has it.
        StatusBarHelper& item = *coordinator.statusBarHelper();
        ASSERT_TRUE(waitForTheDockedIcon(item, std::chrono::seconds(30)));
        expectTheOpenWindowStaysAndCloses(delegate);

        // A click on the item opens the popover under it.
        clickTrayIcon(1);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        EXPECT_FALSE(coordinator.popover()->isWindowed());
        EXPECT_EQ(coordinator.popover()->windowType(), Qt::Popup);
        EXPECT_GE(coordinator.popover()->frameGeometry().top(), item.buttonGeometry().bottom());

        endProcess(trayer);
        expectTheWindowIsBack(delegate);
        finish();
    }), 0);
    endProcess(trayer);
}

// --- the keychain notice -------------------------------------------------------------------------

TEST(KeychainNotice, AGatewayClickClosesThePopoverAndConfirmingConnectsAndReopensIt) {
    SignedInWorld world;
    world.keyringLocked = true;
    World::setVpnService(true);
    platform::UserDefaults::standard().set(AppSettings::Key::shouldInformAboutKeychain, true);
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        auto bundle = std::make_shared<BackendClientKit::ServerBundle>(12, "de-fra", "Frankfurt", "gateway",
                                                                       std::nullopt, std::nullopt);
        // What the main view does for a gateway click.
        CoreFactory::connectionHelper().connect(bundle, false);
        EXPECT_TRUE(platform::testing::waitUntil([&] { return !popoverShown(delegate); }));
        KeychainAccessViewController* notice = nullptr;
        ASSERT_TRUE(platform::testing::waitUntil([&] {
            notice = world.keychainNotice->viewController();
            return notice != nullptr && notice->isVisible();
        }));
        auto* confirm = notice->findChild<QAbstractButton*>();
        ASSERT_NE(confirm, nullptr);
        confirm->click();
        EXPECT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        EXPECT_FALSE(platform::UserDefaults::standard().boolean(AppSettings::Key::shouldInformAboutKeychain));
        finish();
    }), 0);
}

// --- the offer of a second two-factor method ----------------------------------------------------

using Method = TwoFactorAuthMethod::Method;

// Presses the button titled `title` of the next window that shows one; counts the windows.
void pressWhenShown(const QString& title, int& shown) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, title, &shown] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) continue;
            for (auto* button : window->findChildren<QAbstractButton*>())
                if (button->isVisible() &&
                    (button->text() == title ||
                     (dynamic_cast<PrimaryButton*>(button) && dynamic_cast<PrimaryButton*>(button)->title() == title))) {
                    timer->stop();
                    timer->deleteLater();
                    ++shown;
                    button->click();
                    return;
                }
        }
    });
    timer->start(10);
}

void postMethods(const std::vector<TwoFactorAuthMethod>& methods) {
    platform::NotificationCenter::defaultCenter().post(NotificationName::twoFactorAuthMethodsDidChange, &methods);
}

// The keyring is open: it will not prompt, so no notice announces a prompt and the click connects.
TEST(KeychainNotice, WithTheKeyringOpenAGatewayClickConnectsWithoutTheNotice) {
    SignedInWorld world;
    World::setVpnService(true);
    platform::UserDefaults::standard().set(AppSettings::Key::shouldInformAboutKeychain, true);
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        auto bundle = std::make_shared<BackendClientKit::ServerBundle>(12, "de-fra", "Frankfurt", "gateway",
                                                                       std::nullopt, std::nullopt);
        CoreFactory::connectionHelper().connect(bundle, false);
        // The run started (this gateway has no servers, so it ends there) and no notice came.
        EXPECT_TRUE(platform::testing::waitUntil(
            [] { return logText().find("[VPN][VPNConnector]") != std::string::npos; }))
            << logText();
        EXPECT_EQ(world.keychainNotice->windowController(), nullptr);
        EXPECT_TRUE(popoverShown(delegate));
        finish();
    }), 0);
}

TEST(AlternativeMethod, TotpOnSmsOffIsOfferedOnceAndItsActionStartsTheSmsSetUp) {
    SignedInWorld world;
    platform::UserDefaults::standard().set(AppSettings::Key::suggestToSetupAlternative2FAMethod, true);
    int offers = 0;
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        AppCoordinator& coordinator = coordinatorOf(delegate);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        // Two, none or no methods: nothing offered, the flag kept.
        for (const auto& methods : std::vector<std::vector<TwoFactorAuthMethod>>{
                 {{Method::totp, true, std::nullopt}, {Method::sms, true, std::nullopt}},
                 {{Method::totp, false, std::nullopt}, {Method::sms, false, std::nullopt}},
                 {}}) {
            postMethods(methods);
            EXPECT_FALSE(coordinator.twoFactorCoordinator());
        }
        EXPECT_TRUE(platform::UserDefaults::standard().boolean(AppSettings::Key::suggestToSetupAlternative2FAMethod));

        pressWhenShown("Set up text message (SMS)", offers);
        postMethods({{Method::totp, true, std::nullopt}, {Method::sms, false, std::nullopt}});
        EXPECT_EQ(offers, 1);
        EXPECT_FALSE(platform::UserDefaults::standard().boolean(AppSettings::Key::suggestToSetupAlternative2FAMethod));
        ASSERT_TRUE(coordinator.twoFactorCoordinator());
        EXPECT_TRUE(platform::testing::waitUntil([&] {
            auto* window = coordinator.twoFactorCoordinator()->window();
            return window != nullptr && window->isVisible() && window->currentScreen() &&
                   window->currentScreen()->screen.kind() == Screen::Case::enableSMS;
        }));
        // Offered once: the flag is cleared.
        const auto before = offers;
        postMethods({{Method::totp, true, std::nullopt}, {Method::sms, false, std::nullopt}});
        platform::testing::drainMainQueue();
        EXPECT_EQ(offers, before);
        finish();
    }), 0);
    // The offer's analytics event went out with the method's name.
    EXPECT_TRUE(platform::testing::waitUntil([&] {
        for (const auto& request : world.backend.requests())
            if (request.body.find("Setup%20alternative%202FA%20method") != std::string::npos ||
                request.body.find("Setup alternative 2FA method") != std::string::npos)
                return true;
        return false;
    }));
}

// --- the quit gate -------------------------------------------------------------------------------

// The analytics events the backend received with the action ("ea") `action`.
std::size_t analyticsEvents(World& world, const std::string& action) {
    std::size_t n = 0;
    for (const auto& request : world.backend.requests()) {
        const auto fields = request.formFields();
        const auto [first, last] = fields.equal_range("ea");
        n += static_cast<std::size_t>(std::count_if(first, last, [&](const auto& f) { return f.second == action; }));
    }
    return n;
}

// A quit in a settled state (`settled`: inactive for a member without a VPN service, disconnected
// with one) ends at once: no willQuit, no disconnect, no "Disconnect from Gateway" event.
void expectASettledQuitEndsAtOnce(AppState::Case settled) {
    SignedInWorld world;
    World::setVpnService(settled == AppState::Case::disconnected);
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        EXPECT_EQ(stateCase(), settled);
        EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);
        delegate.terminate();
    }), 0);
    EXPECT_EQ(world.willQuitPosts, 0);
    EXPECT_EQ(disconnectCalls(world), 0u);
    platform::testing::drainMainQueue();
    EXPECT_EQ(analyticsEvents(world, "Disconnect from Gateway"), 0u);
}

TEST(QuitGate, InactiveEndsAtOnceWithNothingPostedOrSent) {
    expectASettledQuitEndsAtOnce(AppState::Case::inactive);
}

TEST(QuitGate, DisconnectedEndsAtOnceWithNothingPostedOrSent) {
    expectASettledQuitEndsAtOnce(AppState::Case::disconnected);
}

TEST(QuitGate, WithTheAlertOffAConnectedQuitPostsWillQuitDisconnectsAndEndsAtDisconnected) {
    SignedInWorld world;
    World::setVpnService(true);
    platform::UserDefaults::standard().set(AppSettings::Key::disconnectAlertOnQuit, true);
    world.profile->onCall = [&](const IkeTunnelKit::testing::ScriptedVPNManager::Call& call) {
        if (call.operation != "disconnect") return;
        QTimer::singleShot(0, [&] {
            world.profile->setStatus(VpnStatus::disconnecting);
            QTimer::singleShot(50, [&] { world.profile->setStatus(VpnStatus::disconnected); });
        });
    };
    std::vector<AppState::Case> seenAtExit;
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        connectTunnel(world);
        delegate.terminate();
        EXPECT_TRUE(delegate.isTerminationPending());
        // No confirmation is ever shown.
        auto* guard = new QTimer(qApp);
        QObject::connect(guard, &QTimer::timeout, [guard] {
            if (auto* modal = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "an alert was shown";
                modal->close();
            }
            (void)guard;
        });
        guard->start(20);
    }), 0);
    EXPECT_EQ(world.willQuitPosts, 1);
    EXPECT_EQ(disconnectCalls(world), 1u);
    EXPECT_EQ(stateCase(), AppState::Case::disconnected);
}

// Connected to an organization gateway, a quit makes the "Disconnect from Gateway" event, which is
// sent 2.5 s later on the analytics' clock (the test's here); willQuit and the disconnect wait
// until that send has settled.
TEST(QuitGate, AConnectedQuitSendsDisconnectFromGatewayAndGoesOnOnlyOnceItWasSent) {
    using namespace std::chrono_literals;
    SignedInWorld world;
    auto gateway = std::make_shared<BackendClientKit::ServerBundle>(
        12, "de-fra", "Frankfurt", std::nullopt,
        std::vector<std::shared_ptr<BackendClientKit::Technology>>{testing::technology(
            "ikev2_ipsec", std::vector<testing::Address>{testing::address(2, "127.0.0.1", testing::kMember)})},
        std::nullopt);
    // The catalogue as the backend sends it, with the gateway as the organization's.
    using Bundles = ServerBundlesStorage::Bundles;
    auto filtration = [](std::int64_t id, const char* identifier, Bundles children) {
        return std::make_shared<BackendClientKit::ServerBundle>(id, identifier, identifier, "filtration", std::nullopt,
                                                                std::move(children));
    };
    auto& db = DBFactory::localDatabase();
    ASSERT_TRUE(UserServicesCredentialsStorage(
                    db, std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::credentials))
                    .replace(std::make_shared<BackendClientKit::UserServicesCredentials>(7, "member", "vpn-secret")));
    ASSERT_TRUE(db.save([&](DatabaseConnection* c) {
        // A service that runs for another day: the connector refuses one without an end.
        UserServicesStorage::save(
            std::vector<std::shared_ptr<BackendClientKit::UserService>>{std::make_shared<BackendClientKit::UserService>(
                1, platform::Scheduler::system().now() + std::chrono::hours(24), std::nullopt,
                std::make_shared<BackendClientKit::Service>(5, std::nullopt, "VPN", "vpn"))},
            c);
        ServerBundlesStorage::save(
            Bundles{filtration(1, "private", {gateway}), filtration(2, "shared", {filtration(3, "countries", {})})},
            c);
    }));
    platform::UserDefaults::standard().set(AppSettings::Key::disconnectAlertOnQuit, true);
    world.endTunnelOnDisconnect();
    platform::testing::ManualScheduler analyticsClock;
    world.adjustEnvironment = [&](CoreFactory::Environment& e) { e.analyticsScheduler = &analyticsClock; };
    const std::string disconnectEvent = "Disconnect from Gateway";
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        // The IKEv2 layer connects once it knows its profile's status.
        world.profile->setStatus(VpnStatus::disconnected);
        CoreFactory::connectionHelper().connect(gateway, false);
        ASSERT_TRUE(platform::testing::waitUntil([&] {
            for (const auto& call : world.profile->calls())
                if (call.operation == "connect") return true;
            return false;
        }));
        connectTunnel(world);
        const auto bundle = CoreFactory::appStateManager().currentState().bundle();
        ASSERT_TRUE(bundle && bundle->id == 12);
        // The connection's own events go out first.
        analyticsClock.advance(Telemetra::kSendDelay);
        ASSERT_EQ(analyticsClock.pendingCount(), 0u);

        delegate.terminate();
        EXPECT_TRUE(delegate.isTerminationPending());
        EXPECT_EQ(analyticsClock.pendingDelays(), std::vector<platform::Duration>{Telemetra::kSendDelay});
        analyticsClock.advance(Telemetra::kSendDelay - 1ms);
        platform::testing::drainMainQueue();
        EXPECT_EQ(world.willQuitPosts, 0);
        EXPECT_EQ(disconnectCalls(world), 0u);
        EXPECT_EQ(analyticsEvents(world, disconnectEvent), 0u);
        // The send; the quit goes on once the backend has answered it.
        analyticsClock.advance(1ms);
    }), 0);
    EXPECT_EQ(analyticsEvents(world, disconnectEvent), 1u);
    EXPECT_EQ(world.willQuitPosts, 1);
    EXPECT_EQ(disconnectCalls(world), 1u);
}

TEST(QuitGate, NoKeepsRunningWithTheSettingUnchangedAndYesWithTheBoxTickedStoresIt) {
    SignedInWorld world;
    World::setVpnService(true);
    world.endTunnelOnDisconnect();
    // The alert runs its own modal loop inside the quit request: a timer answers it from there.
    int alertsSeen = 0;
    auto answerNext = [&](bool yes, bool tick) {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [&alertsSeen, timer, yes, tick] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (alert == nullptr) return;
            timer->stop();
            timer->deleteLater();
            ++alertsSeen;
            EXPECT_EQ(alert->text(), "VPN is active");
            EXPECT_NE(alert->informativeText().indexOf("Talvion Orbis"), -1);
            ASSERT_NE(alert->checkBox(), nullptr);
            EXPECT_EQ(alert->checkBox()->text(), "Don't ask again");
            alert->checkBox()->setChecked(tick);
            for (auto* button : alert->buttons())
                if (button->text() == (yes ? "Yes" : "No")) button->click();
        });
        timer->start(10);
    };
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        connectTunnel(world);
        answerNext(false, true);
        delegate.terminate();
        EXPECT_EQ(alertsSeen, 1);
        platform::testing::drainMainQueue();
        EXPECT_FALSE(delegate.isTerminationPending());
        EXPECT_FALSE(platform::UserDefaults::standard().contains(AppSettings::Key::disconnectAlertOnQuit));
        EXPECT_EQ(disconnectCalls(world), 0u);
        EXPECT_EQ(world.willQuitPosts, 0);
        EXPECT_EQ(stateCase(), AppState::Case::connected);

        answerNext(true, true);
        delegate.terminate();
    }), 0);
    EXPECT_EQ(alertsSeen, 2);
    EXPECT_TRUE(platform::UserDefaults::standard().boolean(AppSettings::Key::disconnectAlertOnQuit));
    EXPECT_EQ(disconnectCalls(world), 1u);
    EXPECT_EQ(world.willQuitPosts, 1);
}

// The mended fault: a service that ends while the tunnel goes down leaves the state inactive, never
// disconnected; the deferred quit ends there too instead of waiting for ever.
TEST(QuitGate, ADeferredQuitAlsoEndsWhenTheStateBecomesInactive) {
    SignedInWorld world;
    World::setVpnService(true);
    platform::UserDefaults::standard().set(AppSettings::Key::disconnectAlertOnQuit, true);
    std::vector<AppState::Case> states;
    world.profile->onCall = [&](const IkeTunnelKit::testing::ScriptedVPNManager::Call& call) {
        if (call.operation != "disconnect") return;
        QTimer::singleShot(0, [&] {
            World::setVpnService(false);
            world.profile->setStatus(VpnStatus::disconnected);
        });
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::Observation observation(center, center.addObserver(NotificationName::appStateDidChange, nullptr,
                                                                 [&](const platform::Notification& n) {
                                                                     if (auto* s = n.value<AppState>(NotificationUserInfoKey::currentAppState))
                                                                         states.push_back(s->kind());
                                                                 }));
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        connectTunnel(world);
        states.clear();
        delegate.terminate();
    }), 0);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), AppState::Case::inactive);
    EXPECT_EQ(std::count(states.begin(), states.end(), AppState::Case::disconnected), 0);
}

// The mended fault: a tunnel that never reports after the disconnect (a helper that does not answer)
// kept the deferred quit waiting for ever; it ends at its limit now, and says so in the log.
TEST(QuitGate, ADeferredQuitWhoseTunnelNeverSettlesEndsAtItsLimit) {
    SignedInWorld world;
    World::setVpnService(true);
    platform::UserDefaults::standard().set(AppSettings::Key::disconnectAlertOnQuit, true);
    platform::testing::ManualScheduler clock;
    world.scheduler = &clock;
    // The IKEv2 layer takes the disconnect and reports nothing more.
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        connectTunnel(world);
        delegate.terminate();
        // The gateway event settles first; the tunnel's disconnect is asked for then.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return disconnectCalls(world) == 1; }));
        clock.advance(AppDelegate::kQuitSettleLimit - std::chrono::milliseconds(1));
        platform::testing::drainMainQueue();
        EXPECT_TRUE(delegate.isTerminationPending());
        EXPECT_EQ(logText().find("did not settle"), std::string::npos);
        clock.advance(std::chrono::milliseconds(1));
    }), 0);
    EXPECT_EQ(world.willQuitPosts, 1);
    EXPECT_EQ(disconnectCalls(world), 1u);
    // It never settled: the quit ended by its limit.
    EXPECT_NE(stateCase(), AppState::Case::disconnected);
    EXPECT_NE(stateCase(), AppState::Case::inactive);
    const auto log = logText();
    EXPECT_NE(log.find("[AppDelegate] The tunnel did not settle within 15 s of the quit"), std::string::npos) << log;
    EXPECT_NE(log.find("[AppDelegate] Application will terminate"), std::string::npos);
}

TEST(QuitGate, SIGTERMWhileConnectedDisconnectsWithoutTheAlertAndEnds) {
    SignedInWorld world;
    World::setVpnService(true);
    world.endTunnelOnDisconnect();
    EXPECT_EQ(world.run([&](AppDelegate& delegate) {
        ASSERT_TRUE(platform::testing::waitUntil([&] { return popoverShown(delegate); }));
        connectTunnel(world);
        ::raise(SIGTERM);
        auto* guard = new QTimer(qApp);
        QObject::connect(guard, &QTimer::timeout, [] {
            if (auto* modal = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "an alert was shown";
                modal->close();
            }
        });
        guard->start(20);
    }), 0);
    EXPECT_EQ(disconnectCalls(world), 1u);
    EXPECT_EQ(world.willQuitPosts, 1);
    // The setting was not touched by the signal's quit.
    EXPECT_FALSE(platform::UserDefaults::standard().contains(AppSettings::Key::disconnectAlertOnQuit));
}

}  // namespace
}  // namespace orbis

namespace {

class AssemblyTestProgram final : public platform::testing::TestProgram {
  public:
    AssemblyTestProgram(int& argc, char** argv) {
        platform::Bundle::setMain(orbis::applicationBundle());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    ~AssemblyTestProgram() override { orbis::appLogger().flush(); }

  private:
    platform::testing::TemporaryHome home_;
    std::unique_ptr<QApplication> app_;
};

}  // namespace

std::unique_ptr<platform::testing::TestProgram> platform::testing::makeTestProgram(int& argc, char** argv) {
    return std::make_unique<AssemblyTestProgram>(argc, argv);
}
