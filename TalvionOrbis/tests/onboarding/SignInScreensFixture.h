/*
 * Builds the object graph behind the sign-in screens and gives tests the handles to drive it. The
 * fixture's constructor wires the API, session and authenticator to a loopback backend, but makes
 * no coordinator. A test first scripts backend answers or fills storage, then calls start(), and
 * only after that uses the window, the current screen or the input helpers. Key presses go through
 * real Qt events, time moves on a manual scheduler, and outcomes are read back from recorders for
 * events and finishes. Teardown order matters, because most objects hold references to fixture
 * members.
 */
#pragma once

// The sign-in screens as onboarding runs them: an onboarding coordinator with its own window over
// the loopback fake backend, the real OrganizationManager, UserSessionManager and Authenticator
// (browser sign-in through the recording workspace, polls and tooltips on the manual clock), VPN
// credentials in a fake keychain, settings in a throwaway home, and the screens' analytics events
// recorded instead of sent.

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <QApplication>
#include <QTest>

#include "../session/SessionFixture.h"
#include "../session/TwoFactorDoubles.h"
#include "../storage/StorageTestSupport.h"
#include "../support/AppTestDoubles.h"
#include "2FA/Auth2FAFlow.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Core/AppSettings.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "DB/LocalDatabase.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Onboarding/OnboardingCoordinator.h"
#include "OnboardingTestSupport.h"
#include "Shared/API/Authenticator.h"
#include "Shared/API/AuthenticatorPoller.h"
#include "Shared/API/OrganizationManager.h"
#include "Shared/API/TwoFactorService.h"
#include "Shared/API/WebAuthUIPresenter.h"
#include "Telemetra/Telemetra.h"
#include "keychain/testing/FakeKeychain.h"
#include "testing/ManualScheduler.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace orbis::testing {

// category, action, label ("<absent>" without one)
using Event = std::tuple<std::string, std::string, std::string>;

// Keeps the events instead of sending them.
class RecordingTelemetra final : public Telemetra {
  public:
    explicit RecordingTelemetra(API& api) : Telemetra(api, std::make_shared<FixedTelemetraDevice>()) {}
    // Doesn't call the base class, so an event ends here and causes no request to the backend. A
    // missing label becomes "<absent>", which keeps it distinct from a label that is present but
    // empty.
    void send(const TelemetraEvent& event) override {
        events.emplace_back(std::string(categoryText(event.category())),
                            std::string(actionText(event.action())), event.label().value_or("<absent>"));
    }
    std::vector<Event> events;
};

// Reports disconnected whatever is asked of it, so the session can call connect or disconnect with
// no change of state.
struct IdleHelper final : ConnectionHelperProtocol {
    VPNStatus status() const override {
        return VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
    }
    void connect(std::shared_ptr<BackendClientKit::ServerBundle>, bool) override {}
    void reconnectIfDisconnectionIsUnexpected(std::shared_ptr<BackendClientKit::ServerBundle>) override {}
    void disconnect() override {}
};

// Holds tokens by shared pointer for one test. It returns null until something is set, and setting
// null empties it again.
struct MemoryTokenStore final : TokensStorable {
    std::shared_ptr<BackendClientKit::Tokens> tokens() const override { return stored; }
    void setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) override { stored = tokens; }
    std::shared_ptr<BackendClientKit::Tokens> stored;
};

// Counts rather than flags, so a test can tell a second finish from the first.
struct FinishRecorder final : OnboardingCoordinatorDelegate {
    void onboardingDidFinish() override { ++finishes; }
    int finishes = 0;
};

// These repeat the "/prod-auth" and "/prod-api" prefixes that the constructor passes to
// backend.url(). Change both together, or scripted answers no longer sit under the paths of the
// production hosts.
inline const std::string kAuthPath = "/prod-auth/v1";
inline const std::string kApiPath = "/prod-api/v1";
inline const std::string kProdPanel = "https://panel.example.org/orbis";
inline const std::string kTestPanel = "https://panel-test.example.org";

// Members are destroyed in reverse order of declaration, so an object that refers to another must
// be declared after it. A derived fixture may add its own members on top of database, users,
// credentials and settings, which are complete by then.
class SignInScreensTest : public ::testing::Test {
  protected:
    SignInScreensTest() {
        // Both environments live on the one loopback server and differ by path prefix, so a
        // request's path shows which environment it was sent to.
        hosts = std::make_shared<const BackendHosts>(
            EnvironmentHosts{backend.url("/prod-auth"), backend.url("/prod-api"),
                             backend.url("/prod-analytics"), kProdPanel},
            EnvironmentHosts{backend.url("/test-auth"), backend.url("/test-api"),
                             backend.url("/test-analytics"), kTestPanel},
            backend.caCertificateFile().string());
        auto configuration = APIFactory::makeConfiguration(*hosts);
        configuration->preferredLanguages = std::vector<std::string>{"en-US"};
        auto retry = std::make_shared<BackendClientKit::DefaultRequestRetryExtension>();
        // A constant in place of chance, so retries behave the same in each run.
        retry->random = [] { return 0u; };
        api = std::make_unique<API>(std::make_shared<BackendClientKit::testing::MemoryTokensStorage>(),
                                    std::make_shared<B2BTokensRefreshExtension>(configuration),
                                    std::make_shared<ExceptionMapper>(), retry,
                                    std::make_shared<B2BUserAgentExtension>(), configuration,
                                    std::make_shared<MemoryEnvironmentStorable>(), hosts);
        organizations = std::make_unique<OrganizationManager>(*api, settings);
        telemetra = std::make_shared<RecordingTelemetra>(*api);
        // The two-factor flows get a recorder of their own. Their events therefore never mix with
        // those that takeEvents() returns for the screens.
        flowTelemetra = std::make_shared<RecordingTelemetra>(*api);
        // The Telemetra provider yields null, so neither recorder receives events from the session
        // through it.
        session = std::make_unique<UserSessionManager>(
            *api, helper, *organizations, settings, database, users, tokens, credentials,
            [] { return std::shared_ptr<Telemetra>(); }, center);
        poller = std::make_shared<AuthenticatorPoller>(*api, scheduler);
        presenter = std::make_shared<RecordingPresenter>();
        authFlow = std::make_shared<Auth2FAFlow>(*api, flowTelemetra, presenter);
        setupFlow = std::make_shared<RecordingSetupFlow>(flowTelemetra);
        authenticator = std::make_shared<Authenticator>(
            *organizations, *api, *session, std::make_shared<WebAuthUIPresenter>(workspace), poller,
            std::make_shared<TwoFactorService>(*api, authFlow, setupFlow));
    }
    // Runs before the fixture's members are destroyed, but after those of a derived fixture are
    // gone, so from here on nothing may call an installer that uses them.
    ~SignInScreensTest() override {
        backend.releaseHeld();
        // Null when the test never called start().
        if (coordinator) {
            coordinator->finish();
            coordinator.reset();
        }
        // Widgets released with deleteLater() wait for an event loop that no longer runs here.
        // Deleting them now happens while the API, settings and scheduler they may refer to still
        // exist.
        deletePostponed();
        authenticator.reset();
    }

    // A started coordinator on its own window, shown and active when it has a screen to show.
    OnboardingCoordinator& start(VPNProfileInstaller installer = {}, std::function<bool()> helperAnswers = {}) {
        OnboardingScreenServices services;
        services.telemetra = telemetra;
        // The services take plain pointers to fixture members. They stay valid because the
        // destructor lets go of the coordinator before these members die.
        services.workspace = &workspace;
        services.installProfile = std::move(installer);
        services.helperAnswers = std::move(helperAnswers);
        services.center = &center;
        services.scheduler = &scheduler;
        coordinator = std::make_shared<OnboardingCoordinator>(*api, *organizations, users, credentials,
                                                              *session, authenticator, std::move(services));
        // Set before start(), so that a finish reported during start() is counted too.
        coordinator->delegate = finishRecorder;
        coordinator->start();
        // (A profile saved without its screen shows no window.)
        if (window().isVisible()) {
            // Keyboard focus takes effect only in an active window, and the typing helpers depend
            // on it. The check is an EXPECT because ASSERT needs a function returning void.
            window().activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window()));
        }
        return *coordinator;
    }

    // Valid only after start(), since it dereferences the coordinator.
    NavigationWindow& window() const { return *coordinator->window(); }
    // Needs a screen to be present. Once onboarding has finished, or while a profile is saved
    // without its screen, test window().currentScreen().has_value() instead.
    Screen::Case current() const { return window().currentScreen()->screen.kind(); }
    template <typename T>
    T* screen() const {
        // Null when the content is a different kind of screen, so a wrong step shows up as a null
        // pointer rather than a bad cast.
        return dynamic_cast<T*>(window().contentView());
    }

    // Events of the screens since the last call.
    std::vector<Event> takeEvents() {
        auto events = std::move(telemetra->events);
        // A moved-from vector has no guaranteed content; clearing it makes the next call start
        // from empty.
        telemetra->events.clear();
        return events;
    }

    // Key presses carrying each character (also those outside ASCII), as the member types them.
    static void type(TextInput& input, const QString& text) {
        // Each QChar is sent as a press without a release, with Key_unknown and the character as
        // its text: "é" needs no key code of its own. A character outside the basic plane would
        // arrive as two events, one per surrogate.
        input.textField()->setFocus(Qt::OtherFocusReason);
        for (QChar character : text) {
            QTest::sendKeyEvent(QTest::Press, input.textField(), Qt::Key_unknown, QString(character),
                                Qt::NoModifier);
        }
    }
    // Lets the tooltips' fades end.
    void settleFades() { scheduler.advance(std::chrono::milliseconds(500)); }
    static void endEditing(TextInput& input) {
        // Focus is taken first because clearFocus() does nothing on a field without it; this way
        // the field really gets a focus-out event.
        input.textField()->setFocus(Qt::OtherFocusReason);
        input.textField()->clearFocus();
    }
    static void backspace(TextInput& input, int times = 1) {
        input.textField()->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < times; ++i) QTest::keyClick(input.textField(), Qt::Key_Backspace);
    }
    static void pressReturn(TextInput& input) {
        input.textField()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(input.textField(), Qt::Key_Return);
    }

    // The answers of a session completion.
    void scriptMember() {
        backend.enqueue(
            "GET", kApiPath + "/users/current",
            Answer::json(
                R"({"identifier":"u-1","name":"Ada","email":"ada@example.org","countryCode":"GB"})"));
        // The same id, name and password that PermissionScreensTest stores directly, so both ways
        // lead to equal credentials.
        backend.enqueue("GET", kApiPath + "/users/current/services/credentials",
                        Answer::json(R"({"id":7,"username":"vpn-ada","password":"vpn-pw"})"));
    }

    // Declared first, so it is built before all the other members and outlives them.
    LogWatch log;
    platform::testing::TemporaryHome home;
    FakeBackend backend;
    // Shared by the poller and the screens: advancing it for a tooltip's fade also moves the
    // poller's clock by the same amount.
    platform::testing::ManualScheduler scheduler;
    platform::NotificationCenter center;
    // Its path comes from home, which must therefore be declared earlier.
    platform::UserDefaults defaults{home.path() / "defaults.json"};
    AppSettings settings{defaults, center};
    LocalDatabase database;
    UsersStorage users{database};
    MemoryTokenStore tokens;
    UserServicesCredentialsStorage credentials{database,
                                               std::make_shared<platform::keychain::testing::FakeKeychain>()};
    IdleHelper helper;
    platform::workspace::testing::RecordingWorkspace workspace;
    std::shared_ptr<const BackendHosts> hosts;
    std::unique_ptr<API> api;
    std::unique_ptr<OrganizationManager> organizations;
    std::shared_ptr<RecordingTelemetra> telemetra;
    std::shared_ptr<RecordingTelemetra> flowTelemetra;
    std::unique_ptr<UserSessionManager> session;
    std::shared_ptr<AuthenticatorPoller> poller;
    std::shared_ptr<RecordingPresenter> presenter;
    std::shared_ptr<Auth2FAFlow> authFlow;
    std::shared_ptr<RecordingSetupFlow> setupFlow;
    std::shared_ptr<Authenticator> authenticator;
    std::shared_ptr<FinishRecorder> finishRecorder = std::make_shared<FinishRecorder>();
    // Declared last, so even without the explicit reset it would go before everything it refers
    // to.
    std::shared_ptr<OnboardingCoordinator> coordinator;
};

}  // namespace orbis::testing
