// The onboarding coordinator over settings and a database in a throwaway home: the first screen,
// the routing of an organization's methods, joining an open window, and the end of onboarding.
// The sign-in screens that come with later work are stood in for by a data source registered on
// the window before the coordinator.
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

#include "BackendClientKitTesting/MemoryTokensStorage.h"
#include "Common/Views/Buttons/NavigationControls.h"
#include "Common/Views/LoginButtonsStackView/LoginButtonsStackView.h"
#include "Common/Views/ViewUtilities.h"
#include "Core/AppSettings.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "DB/LocalDatabase.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Onboarding/ChooseLoginViewController.h"
#include "Onboarding/OnboardingCoordinator.h"
#include "Onboarding/WelcomeViewController.h"
#include "OnboardingTestSupport.h"
#include "Shared/API/API.h"
#include "Shared/API/APIFactory.h"
#include "Shared/API/ExceptionMapper.h"
#include "Shared/API/OrganizationManager.h"
#include "keychain/testing/FakeKeychain.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

using namespace orbis::testing;
using Case = Screen::Case;

struct MemoryEnvironment final : EnvironmentStorable {
    std::optional<Environment> environment() const override { return Environment::prod; }
    void setEnvironment(std::optional<Environment>) override {}
};

// Starts with null tokens and shares whatever pointer is set, so nothing is written to a real
// store.
struct MemoryTokens final : TokensStorable {
    std::shared_ptr<BackendClientKit::Tokens> tokens() const override { return stored; }
    void setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) override { stored = tokens; }
    std::shared_ptr<BackendClientKit::Tokens> stored;
};

// Reports disconnected and ignores requests, which lets the session manager be built without a
// VPN.
struct IdleConnectionHelper final : ConnectionHelperProtocol {
    VPNStatus status() const override {
        return VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
    }
    void connect(std::shared_ptr<BackendClientKit::ServerBundle>, bool) override {}
    void reconnectIfDisconnectionIsUnexpected(std::shared_ptr<BackendClientKit::ServerBundle>) override {}
    void disconnect() override {}
};

// The hook runs inside the callback, so a test can look at the window at that very moment or
// release the coordinator from there. The count goes up first, so it is right even when read from
// the hook.
struct RecordingOnboardingDelegate final : OnboardingCoordinatorDelegate {
    void onboardingDidFinish() override {
        ++finishes;
        if (onFinish) onFinish();
    }
    int finishes = 0;
    std::function<void()> onFinish;
};

// An unreadable value becomes the unknown method instead of being dropped, so the filtering is
// left to the coordinator. Order and duplicates are kept.
std::vector<AuthMethod> methods(const std::vector<std::string>& rawValues) {
    std::vector<AuthMethod> result;
    for (const auto& raw : rawValues)
        result.push_back(authMethodFromRawValue(raw).value_or(AuthMethod::unknown));
    return result;
}

class OnboardingCoordinatorTest : public ::testing::Test {
  protected:
    OnboardingCoordinatorTest() {
        // The hosts point at the local machine, so a stray request would not reach a real backend.
        const EnvironmentHosts unreachable{"https://127.0.0.1:9/auth", "https://127.0.0.1:9/api",
                                           "https://127.0.0.1:9/analytics"};
        hosts = std::make_shared<const BackendHosts>(unreachable, unreachable);
        auto configuration = APIFactory::makeConfiguration(*hosts);
        // The order of construction matters: the organization manager takes a reference to the
        // API, and the session manager takes references to both.
        api = std::make_unique<API>(std::make_shared<BackendClientKit::testing::MemoryTokensStorage>(),
                                    std::make_shared<B2BTokensRefreshExtension>(configuration),
                                    std::make_shared<ExceptionMapper>(),
                                    std::make_shared<BackendClientKit::DefaultRequestRetryExtension>(),
                                    std::make_shared<B2BUserAgentExtension>(), configuration,
                                    std::make_shared<MemoryEnvironment>(), hosts);
        organizations = std::make_unique<OrganizationManager>(*api, settings);
        session = std::make_unique<UserSessionManager>(
            *api, connectionHelper, *organizations, settings, database, users, tokens, credentials,
            [] { return std::shared_ptr<Telemetra>(); }, center);
        standIns = std::make_unique<OnboardingWindowController>();
        standIns->window()->dataSources.add(screens);
    }
    ~OnboardingCoordinatorTest() override {
        coordinators.clear();
        standIns.reset();
        deletePostponed();
        // A leftover window would do more than leak: a coordinator joins a window that is already
        // open, so the next test could start on this one's.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            EXPECT_EQ(dynamic_cast<NavigationWindow*>(widget), nullptr) << "a window outlived its test";
        }
    }

    // Coordinators made here share one delegate, so its count covers a whole test. The vector
    // holds a strong reference until it is cleared, which matters to the tests about release.
    std::shared_ptr<OnboardingCoordinator> makeCoordinator() {
        auto coordinator = std::make_shared<OnboardingCoordinator>(*api, *organizations, users, credentials,
                                                                   *session, nullptr);
        coordinator->delegate = delegate;
        coordinators.push_back(coordinator);
        return coordinator;
    }
    // A coordinator started on the window of the stand-in screens.
    OnboardingCoordinator& started() {
        // May be called repeatedly in one test; the earlier coordinators stay alive in the vector,
        // so the returned reference stays valid too.
        auto coordinator = makeCoordinator();
        coordinator->start();
        EXPECT_EQ(coordinator->window(), standIns->window());
        return *coordinator;
    }

    NavigationWindow& window() const { return *standIns->window(); }
    Case current() const { return window().currentScreen()->screen.kind(); }
    ChooseLoginViewController* choice() const {
        return dynamic_cast<ChooseLoginViewController*>(window().contentView());
    }

    // Declared first and so destroyed last: the settings file lies inside this directory, and the
    // storages below refer to the database declared before them.
    platform::testing::TemporaryHome home;
    platform::NotificationCenter center;
    platform::UserDefaults defaults{home.path() / "defaults.json"};
    AppSettings settings{defaults, center};
    LocalDatabase database;
    UsersStorage users{database};
    MemoryTokens tokens;
    UserServicesCredentialsStorage credentials{database,
                                               std::make_shared<platform::keychain::testing::FakeKeychain>()};
    IdleConnectionHelper connectionHelper;
    std::shared_ptr<const BackendHosts> hosts;
    // Filled in by the constructor. Members are destroyed in reverse order, so the session manager
    // goes before the two objects it refers to.
    std::unique_ptr<API> api;
    std::unique_ptr<OrganizationManager> organizations;
    std::unique_ptr<UserSessionManager> session;
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::unique_ptr<OnboardingWindowController> standIns;
    std::shared_ptr<RecordingOnboardingDelegate> delegate = std::make_shared<RecordingOnboardingDelegate>();
    std::vector<std::shared_ptr<OnboardingCoordinator>> coordinators;
};

// Unsupported methods are filtered out first, then the number left decides. Exactly one goes
// straight to its sign-in; none or several lead to the choice. Google with office365 leaves one,
// so Google opens directly, while office365 alone leaves none and gives an empty choice.
TEST_F(OnboardingCoordinatorTest, RoutesTheOrganizationsMethods) {
    struct Row {
        std::vector<std::string> organization;
        Case screen;
        std::optional<bool> forceLogin;   // for the browser sign-in screens
        std::vector<AuthMethod> offered;  // for the choice
    };
    const std::vector<Row> rows{
        {{"email_password"}, Case::accountLogin, {}, {}},
        {{"google"}, Case::googleLogin, false, {}},
        {{"azure_ad"}, Case::azureADLogin, false, {}},
        {{"okta"}, Case::oktaLogin, false, {}},
        {{"okta", "email_password"}, Case::chooseLogin, {}, {AuthMethod::okta, AuthMethod::account}},
        {{"office365"}, Case::chooseLogin, {}, {}},
        {{}, Case::chooseLogin, {}, {}},
        {{"google", "office365"}, Case::googleLogin, false, {}},
        {{"unknown", "okta", "azure_ad", "email_password", "google"},
         Case::chooseLogin,
         {},
         {AuthMethod::okta, AuthMethod::azureAD, AuthMethod::account, AuthMethod::google}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.organization));
        auto& coordinator = started();
        ASSERT_EQ(current(), Case::welcome);
        coordinator.showLoginOptions(methods(row.organization));
        ASSERT_EQ(current(), row.screen);
        const Screen& screen = window().currentScreen()->screen;
        EXPECT_EQ(kinds(window().history().backStack()).back(), Case::welcome);
        // Stays empty for the account login and the choice, which have no such flag, and so
        // matches the empty value in their rows.
        std::optional<bool> forceLogin;
        if (auto* google = screen.as<Screen::GoogleLogin>()) forceLogin = google->forceLogin;
        if (auto* azure = screen.as<Screen::AzureADLogin>()) forceLogin = azure->forceLogin;
        if (auto* okta = screen.as<Screen::OktaLogin>()) forceLogin = okta->forceLogin;
        EXPECT_EQ(forceLogin, row.forceLogin);
        if (auto* offered = screen.as<Screen::ChooseLogin>()) {
            EXPECT_EQ(offered->authMethods, row.offered);
            ASSERT_NE(choice(), nullptr) << "the coordinator builds the choice";
            EXPECT_EQ(choice()->stackView()->arrangedButtons().size(), row.offered.size());
        }
        // Empties the shared window, so the next row's coordinator begins again at welcome.
        coordinator.finish();
    }
    // One finish for each row, counted by the delegate that the coordinators share.
    EXPECT_EQ(delegate->finishes, static_cast<int>(rows.size()));
}

TEST_F(OnboardingCoordinatorTest, AccountLoginAfterWelcomeShowsTheControls) {
    auto& coordinator = started();
    coordinator.showLoginOptions(methods({"email_password"}));
    EXPECT_EQ(kinds(window().history().backStack()), std::vector{Case::welcome});
    EXPECT_TRUE(window().navigationControls().isVisible());
    EXPECT_TRUE(window().navigationControls().backButton()->isEnabled());
    EXPECT_FALSE(window().navigationControls().forwardButton()->isEnabled());
}

// A method picked by hand opens with the forced flag set, whereas the same method reached as the
// sole option opens without it.
TEST_F(OnboardingCoordinatorTest, ChoosingOnTheChoiceScreenForcesTheSignIn) {
    auto& coordinator = started();
    coordinator.showLoginOptions(methods({"google", "okta", "email_password"}));
    ASSERT_NE(choice(), nullptr);
    EXPECT_EQ(choice()->delegate.lock().get(), &coordinator);
    auto buttons = choice()->stackView()->arrangedButtons();
    // The buttons follow the order of the methods: Google is 0, Okta 1 and the account login 2.
    ASSERT_EQ(buttons.size(), 3u);

    buttons[0]->click();
    ASSERT_EQ(current(), Case::googleLogin);
    EXPECT_TRUE(window().currentScreen()->screen.as<Screen::GoogleLogin>()->forceLogin);

    window().goBack();
    ASSERT_NE(choice(), nullptr) << "the same choice screen comes back";
    // The buttons are fetched again through the current content, so the click goes to the screen
    // that is showing after the step back.
    choice()->stackView()->arrangedButtons()[1]->click();
    ASSERT_EQ(current(), Case::oktaLogin);
    EXPECT_TRUE(window().currentScreen()->screen.as<Screen::OktaLogin>()->forceLogin);
    window().goBack();
    choice()->stackView()->arrangedButtons()[2]->click();
    EXPECT_EQ(current(), Case::accountLogin);
}

TEST_F(OnboardingCoordinatorTest, AStoredMemberStartsOnTheVPNProfile) {
    // Must be saved before start(), which picks the first screen by whether there is a current
    // user.
    ASSERT_TRUE(database.save([](DatabaseConnection* connection) {
        UsersStorage::save(B2BUser{"u-1", "Ada", "ada@example.org", std::nullopt, nullptr, "GB"}, connection);
    }));
    // Confirms that the session sees the saved row; without this, a wrong first screen could be
    // blamed on the coordinator.
    ASSERT_TRUE(session->currentUser());
    started();
    EXPECT_EQ(current(), Case::vpnProfile);
    EXPECT_EQ(window().width(), 770);
    EXPECT_EQ(window().contentView()->width(), 770);
    EXPECT_FALSE(window().navigationControls().isVisible());
}

TEST_F(OnboardingCoordinatorTest, ACoordinatorOnItsOwnMakesAndOwnsItsWindow) {
    // Removes the window to join, and the deletions must run so that it is really gone. From here
    // the test reaches the window through the coordinator.
    standIns.reset();
    deletePostponed();
    auto coordinator = makeCoordinator();
    coordinator->start();
    // A controller of its own means that the coordinator made the window; one that joined has
    // none.
    ASSERT_NE(coordinator->onboardingWindowController(), nullptr);
    QPointer<NavigationWindow> own = coordinator->window();
    ASSERT_EQ(own.data(), coordinator->onboardingWindowController()->window());
    EXPECT_TRUE(own->isVisible());
    EXPECT_EQ(own->currentScreen()->screen.kind(), Case::welcome);
    EXPECT_NE(dynamic_cast<WelcomeViewController*>(own->contentView()), nullptr);

    // Brought to the front, centred on the screen.
    own->move(1, 1);
    own->close();
    coordinator->bringWindowToFront();
    EXPECT_TRUE(own->isVisible());
    EXPECT_EQ(own->pos(), centeredOrigin(own->screen()->availableGeometry(), own->frameGeometry().size()));

    // The vector and the local variable both hold the coordinator, so both must let go before it
    // is destroyed.
    coordinators.clear();
    coordinator.reset();
    ASSERT_FALSE(own.isNull()) << "deleted later, not from inside a call";
    EXPECT_FALSE(own->isVisible());
    // A coordinator that starts before the window is gone makes its own.
    auto next = makeCoordinator();
    next->start();
    // The old window still exists here, hidden and waiting for deletion. Joining it would leave
    // the new coordinator without a window once the deletions run.
    EXPECT_NE(next->window(), own.data());
    EXPECT_NE(next->onboardingWindowController(), nullptr);
    deletePostponed();
    EXPECT_TRUE(own.isNull()) << "the window goes with its coordinator";
}

TEST_F(OnboardingCoordinatorTest, ASecondCoordinatorJoinsTheOpenWindowAndFinishesIt) {
    auto& first = started();
    first.showLoginOptions(methods({"okta", "email_password"}));
    auto second = makeCoordinator();
    auto secondDelegate = std::make_shared<RecordingOnboardingDelegate>();
    second->delegate = secondDelegate;
    // Listens to the window itself, so the test can tell whether the close came from the button.
    auto watcher = std::make_shared<RecordingWindowDelegate>();
    window().navigationDelegates.add(watcher);

    second->start();
    EXPECT_EQ(second->window(), &window());
    EXPECT_EQ(second->onboardingWindowController(), nullptr);
    EXPECT_EQ(current(), Case::welcome);
    // The second start shows welcome on top of the first coordinator's choice, so the existing
    // history is kept and not cleared.
    EXPECT_EQ(kinds(window().history().backStack()), (std::vector{Case::welcome, Case::chooseLogin}));
    // Both are registered, the stand-ins first.
    EXPECT_EQ(window().dataSources.weakDelegates.size(), 3u);

    bool windowWasClosed = false;
    // The state is sampled inside the callback because checking after finish() could not show
    // which came first. The single false means one close that was not caused by the button.
    secondDelegate->onFinish = [&] {
        windowWasClosed = !window().isVisible() && !window().currentScreen() &&
                          window().history().backStack().empty() && watcher->closes == std::vector{false};
    };
    second->finish();
    EXPECT_EQ(secondDelegate->finishes, 1);
    EXPECT_TRUE(windowWasClosed) << "emptied and closed before the delegate hears";
    // Both share the window, but the end is reported to the delegate of the coordinator that
    // finished and not to the first one's.
    EXPECT_EQ(delegate->finishes, 0);
    EXPECT_EQ(window().contentView(), nullptr);
}

TEST_F(OnboardingCoordinatorTest, FinishingLetsTheDelegateReleaseTheCoordinator) {
    auto coordinator = makeCoordinator();
    coordinator->start();
    std::weak_ptr<OnboardingCoordinator> watch = coordinator;
    delegate->onFinish = [&] { coordinators.clear(); };
    // Leaves the vector as the sole owner, so the delegate's clear() drops the last lasting
    // reference during finish().
    coordinator.reset();
    // The temporary from lock() keeps the coordinator alive until the end of this statement, so it
    // is destroyed after finish() has returned and has expired by the next line.
    watch.lock()->finish();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(delegate->finishes, 1);
}

TEST_F(OnboardingCoordinatorTest, ManyMethodsWithDuplicatesAndUnknownOnes) {
    auto& coordinator = started();
    std::vector<AuthMethod> organization;
    // Ten rounds of five methods, of which two are unsupported, leave 10 x 3 = 30.
    for (int i = 0; i < 50; ++i) {
        const AuthMethod all[] = {AuthMethod::okta, AuthMethod::unknown, AuthMethod::account,
                                  AuthMethod::office365, AuthMethod::google};
        organization.push_back(all[i % 5]);
    }
    coordinator.showLoginOptions(organization);
    ASSERT_EQ(current(), Case::chooseLogin);
    const auto& offered = window().currentScreen()->screen.as<Screen::ChooseLogin>()->authMethods;
    ASSERT_EQ(offered.size(), 30u) << "duplicates stay, unsupported methods go";
    EXPECT_EQ(offered[0], AuthMethod::okta);
    // A round leaves Okta, account and Google, so index 3 starts the second round.
    EXPECT_EQ(offered[3], AuthMethod::okta);
    const auto buttons = choice()->stackView()->arrangedButtons();
    ASSERT_EQ(buttons.size(), 30u);
    // The tag is the button's position in the list, which tells duplicates of one method apart.
    EXPECT_EQ(buttons[29]->tag, 29);

    // Unsupported methods asked for directly show nothing.
    coordinator.showLogin(AuthMethod::office365, true);
    coordinator.showLogin(AuthMethod::unknown, false);
    EXPECT_EQ(current(), Case::chooseLogin);
    coordinator.showVPNProfile();
    EXPECT_EQ(current(), Case::vpnProfile);
    // The profile screen is not a sign-in screen, so the pop passes it and lands on the choice
    // behind it.
    coordinator.popToLastLoginScreen();
    EXPECT_EQ(current(), Case::chooseLogin);
}

}  // namespace
}  // namespace orbis
