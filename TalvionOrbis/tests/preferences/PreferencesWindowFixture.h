/*
 * Assembles a complete preferences window for tests. SetUp gives the backend empty answers,
 * creates the user session, stores a member, builds the three update managers on one shared clock
 * and waits for them to go idle before making the auto-connect manager. A test then calls open(),
 * which passes all of this to a PreferencesCoordinator and starts it, and can count backend
 * requests with gets(). TearDown takes the parts down from the coordinator inwards, because each
 * layer was handed references to the one beneath it.
 */
#pragma once

// The preferences window over a signed-in member: the user session, the three update managers the
// window refreshes (on a manual clock) and every screen's services from the preferences screens'
// world.

#include <memory>
#include <string>

#include <filesystem>
#include "2FA/Auth2FAFlow.h"
#include "2FA/Setup2FAFlow.h"
#include "Core/DataUpdateManagers/OrganizationSettingsUpdateManager.h"
#include "Core/DataUpdateManagers/TwoFactorAuthMethodsUpdateManager.h"
#include "Core/DataUpdateManagers/UserServicesUpdateManager.h"
#include "Core/DataUpdateManagers/UserSessionManager.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "Preferences/Account/AccountDataProvider.h"
#include "Preferences/AutoConnect/AutoConnectDataProvider.h"
#include "Preferences/PreferencesCoordinator.h"
#include "PreferencesTestSupport.h"
#include "Shared/API/OrganizationManager.h"
#include "Shared/LanguageManager.h"
#include "keychain/testing/FakeKeychain.h"
#include "loginitem/XdgLoginItems.h"

namespace orbis::testing {

// Prefix of the paths given to gets() and to the handlers in SetUp: "/settings" becomes
// "/prod-api/v1/settings".
inline const std::string kPreferencesApi = "/prod-api/v1";

// Keeps the tokens in memory only. It starts with a null pointer, and tokens() hands out the same
// shared object that was last set.
struct PreferencesTokens final : TokensStorable {
    std::shared_ptr<BackendClientKit::Tokens> tokens() const override { return stored; }
    void setTokens(const std::shared_ptr<BackendClientKit::Tokens>& tokens) override { stored = tokens; }
    std::shared_ptr<BackendClientKit::Tokens> stored;
};

struct FinishCounter final : PreferencesCoordinatorDelegate {
    void preferencesCoordinatorDidFinish() override { ++finishes; }
    int finishes = 0;
};

class PreferencesWindowTest : public PreferencesTest {
  protected:
    void SetUp() override {
        PreferencesTest::SetUp();
        // The handlers are in place before any update manager exists, so even a fetch begun during
        // construction gets an answer. An empty JSON list leaves the managers with nothing to
        // store.
        for (const auto& path : {"/settings", "/users/current/services", "/users/current/2fa/configuration"})
            session.backend.setHandler("GET", kPreferencesApi + path,
                                       [](const RecordedRequest&) { return Answer::json("[]"); });
        // The maker is captured by value and called on demand, so each call yields a new analytics
        // helper, converted to the base type the session expects.
        userSession = std::make_unique<UserSessionManager>(
            *session.api, helper, organizations, settings, *database, usersStorage, tokens, credentials,
            [maker = telemetraMaker()] { return std::shared_ptr<Telemetra>(maker()); }, center);
        ASSERT_TRUE(database->save([](DatabaseConnection* c) {
            UsersStorage::save(B2BUser{"member-1", "Member", std::string("member@example.org"), std::nullopt,
                                       nullptr, std::nullopt},
                               c);
        }));
        // All three managers share `updateClock`, so advancing it moves their schedules together.
        const DataUpdateManager::Environment environment{defaults, center, updateClock};
        organizationUpdates = std::make_unique<OrganizationSettingsUpdateManager>(
            *session.api, organizationStorage, *database, *userSession, environment);
        servicesUpdates = std::make_unique<UserServicesUpdateManager>(*session.api, servicesStorage,
                                                                      *database, *userSession, environment);
        twoFactorUpdates = std::make_unique<TwoFactorAuthMethodsUpdateManager>(
            *session.api, twoFactorStorage, *database, *userSession, environment);
        // Fetches begun by the new managers finish here, so they cannot overlap with those a test
        // sets off.
        settle();
        autoConnectManager = std::make_unique<AutoConnectManager>(
            appState, autoConnectStorage, storage, picker, users, helper, telemetraMaker(), center);
    }
    void TearDown() override {
        // First to go, because it was given references to the managers and services released
        // below.
        coordinator.reset();
        QApplication::processEvents();
        platform::testing::drainMainQueue();
        // The window controller hands its window to deleteLater(); outside an event loop nothing
        // deletes it until someone flushes deferred deletions. Flush them while the notification
        // centre the window's toolbar and screens observe still lives: left over, the window would
        // be deleted by a later test and unregister from this test's destroyed centre.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Reverse of the order in SetUp. The user session goes last of these, since the three
        // update managers were built with a reference to it.
        autoConnectManager.reset();
        twoFactorUpdates.reset();
        servicesUpdates.reset();
        organizationUpdates.reset();
        userSession.reset();
        // Comes last because it ends the backend session whose API object the managers above were
        // using.
        PreferencesTest::TearDown();
    }

    // Waits until no update manager is fetching.
    void settle() {
        // The casts give the list one common element type. A manager that has not been built is
        // null and is skipped.
        for (DataUpdateManager* m : {static_cast<DataUpdateManager*>(organizationUpdates.get()),
                                     static_cast<DataUpdateManager*>(servicesUpdates.get()),
                                     static_cast<DataUpdateManager*>(twoFactorUpdates.get())})
            if (m) {
                // A timeout returns from settle() alone: the remaining managers and the queue are
                // left as they are, and the caller carries on with the failure recorded.
                ASSERT_TRUE(platform::testing::waitUntil([&] { return !m->updateInProgress(); }));
            }
        // A manager may be idle while its last notifications are still queued; they are delivered
        // before the test goes on.
        platform::testing::drainMainQueue();
    }
    // Counts from the start of the test, including fetches made during SetUp. To measure one
    // action, take the count before it and compare afterwards.
    std::size_t gets(const std::string& path) {
        return session.backend.requests("GET", kPreferencesApi + path).size();
    }

    // Filled by position, so the order must follow the struct's fields. It dereferences
    // `autoConnectManager` and is therefore usable only after SetUp.
    PreferencesScreensServices screensServices() {
        return PreferencesScreensServices{organizationSettings,
                                          settings,
                                          languages,
                                          loginItems,
                                          helper,
                                          wifi,
                                          *autoConnectManager,
                                          autoConnectStorage,
                                          *database,
                                          autoConnectDataProvider,
                                          telemetraMaker(),
                                          center};
    }

    // The two-factor flows as the application makes them, their analytics on the fake backend.
    PreferencesCoordinator::TwoFactorMakers twoFactorMakers() {
        // Time and region are fixed by the test: the scheduler is the fixture's own manual clock
        // and the region does not depend on the machine's locale.
        TwoFactorScreenServices screens;
        screens.scheduler = &twoFactorClock;
        screens.currentRegion = QString("GB");
        // Called inside each lambda below, so every flow gets its own analytics helper at the
        // moment it is created. Those lambdas also capture `this` and must not be run once the
        // fixture is gone.
        auto telemetra = [maker = telemetraMaker()] { return std::shared_ptr<Telemetra>(maker()); };
        return PreferencesCoordinator::TwoFactorMakers{
            *session.api, organizations, screens,
            [this, telemetra](std::weak_ptr<Auth2FAFlowUIPresenter> presenter) {
                return std::shared_ptr<TwoFactorAuthFlowProtocol>(
                    std::make_shared<Auth2FAFlow>(*session.api, telemetra(), std::move(presenter)));
            },
            [this, telemetra](std::weak_ptr<Setup2FAFlowUIPresenter> presenter) {
                return std::make_shared<Setup2FAFlow>(*session.api, settings, organizationSettings,
                                                      twoFactorRepository, telemetra(), std::move(presenter),
                                                      &center);
            }};
    }

    // The delegate is set before start(), so a finish reported at any point after starting is
    // counted. Managers are dereferenced here, so SetUp must have completed.
    PreferencesCoordinator& open() {
        coordinator = std::make_shared<PreferencesCoordinator>(PreferencesCoordinator::Dependencies{
            *userSession, screensServices(),
            PreferencesCoordinator::UpdateManagers{*organizationUpdates, *servicesUpdates, *twoFactorUpdates},
            accountDataProvider, twoFactorRepository, twoFactorMakers()});
        coordinator->delegate = finish;
        coordinator->start();
        return *coordinator;
    }

    // Separate from the two-factor clock and from the analytics clock of the base fixture:
    // advancing one does not fire timers on the others.
    platform::testing::ManualScheduler updateClock;
    platform::testing::ManualScheduler twoFactorClock;
    OrganizationManager organizations{*session.api, settings};
    UsersStorage usersStorage{*database};
    PreferencesTokens tokens;
    UserServicesCredentialsStorage credentials{*database,
                                               std::make_shared<platform::keychain::testing::FakeKeychain>()};
    UserServicesStorage servicesStorage{*database};
    // The storage, the repository over it and the account provider over that are each built from
    // the one before, so their declaration order must stay.
    TwoFactorConfigurationStorage twoFactorStorage{*database};
    TwoFactorConfigurationRepository twoFactorRepository{twoFactorStorage};
    AccountDataProvider accountDataProvider{twoFactorRepository};
    // Built in SetUp and released explicitly in TearDown. Leaving them to member destruction would
    // be too late, as the session has already been torn down by then.
    std::unique_ptr<UserSessionManager> userSession;
    std::unique_ptr<OrganizationSettingsUpdateManager> organizationUpdates;
    std::unique_ptr<UserServicesUpdateManager> servicesUpdates;
    std::unique_ptr<TwoFactorAuthMethodsUpdateManager> twoFactorUpdates;

    LanguageManager languages;
    platform::loginitem::XdgLoginItems loginItems{home.path() / ".config" / "autostart",
                                                  std::filesystem::read_symlink("/proc/self/exe")};
    AutoConnectConfigStorage autoConnectStorage{*database};
    ServerPicker picker{std::make_shared<FixedRandom>()};
    SettableAppState appState;
    SettableSSIDProvider wifi;
    AutoConnectDataProvider autoConnectDataProvider{provider};
    std::unique_ptr<AutoConnectManager> autoConnectManager;
    // The fixture holds its own shared pointer to the counter, so `finishes` can still be read
    // after the coordinator has been reset.
    std::shared_ptr<FinishCounter> finish = std::make_shared<FinishCounter>();
    std::shared_ptr<PreferencesCoordinator> coordinator;
};

}  // namespace orbis::testing
