// The user session: log-out and what ends a session by itself, and the member's location.
#include "DB/SettingsRecords.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/KeychainError.h"
#include "DB/Storages/OrganizationSettingsStorage.h"
#include "DB/Storages/TwoFactorConfigurationStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/UserRecords.h"
#include "SignInFixture.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
namespace bck = BackendClientKit;

// Drives one user session against the fixture's scripted backend, switchable keychains and
// hand-driven clock. A test first stores a session and sets the VPN status, then calls
// makeSession, because the start already acts on both: a member without tokens is signed out, and
// a VPN that is down leads to a location request. After that the test logs out, signs in, sends
// requests or posts a VPN status. Results are read back through storedKinds, notification
// counters, recorded requests and the log.
const std::string kInsightsPath = kApi + "/users/current/insights";

class UserSessionTest : public SignInTest {
  protected:
    // A complete session: member (in London), services, tokens, VPN login, auto-connect,
    // organization settings, two-factor methods and the member's settings.
    void storeSession(std::shared_ptr<bck::Location> location = std::make_shared<bck::Location>(51.5074,
                                                                                                -0.1278)) {
        // Member data and tokens are stored separately, so a test can call storeMemberData alone
        // and put the token items into the keychain itself, as if an earlier run had left them
        // there.
        storeMemberData(std::move(location));
        tokensStorage->setTokens(std::make_shared<Tokens>(std::nullopt, "access-1", "renew-1"));
    }

    // The session without its tokens: everything the database, the VPN-login item and the
    // settings hold.
    void storeMemberData(std::shared_ptr<bck::Location> location = std::make_shared<bck::Location>(51.5074,
                                                                                                   -0.1278)) {
        auto service = std::make_shared<bck::UserService>(
            1, std::nullopt, true, std::make_shared<bck::Service>(2, std::nullopt, "VPN", "vpn"));
        // ASSERT_TRUE returns from the enclosing function without a value, so this helper has to
        // stay void. A failure here ends the helper, not the test that called it.
        ASSERT_TRUE(database.save([&](DatabaseConnection* c) {
            UsersStorage::save(B2BUser{"u-1", "Ada", "ada@example.org", std::nullopt, location, "GB"}, c);
            UserServicesStorage::save(std::vector{service}, c);
            AutoConnectConfigStorage::save(AutoConnectConfig{{"home"}, true, false, 3}, c);
            OrganizationSettingsStorage::save(std::vector{OrganizationSetting{"s", "bool", "g", "d", "true"}},
                                              c);
            TwoFactorConfigurationStorage::save(
                std::vector{TwoFactorAuthMethod{TwoFactorAuthMethod::Method::totp, true, std::nullopt}}, c);
        }));
        // The VPN login has two halves: a database record, which storedKinds reports as
        // "credentials", and a password, which the tests look up in the credentials keychain under
        // the login name "vpn-ada".
        ASSERT_TRUE(credentials.replace(std::make_shared<bck::UserServicesCredentials>(7, "vpn-ada", "vpn-pw")));
        storeOrganization("acme");
        // These two settings and the organization id are the keys the log-out test expects to be
        // gone, so they need a value beforehand for that check to mean anything.
        defaults.set(AppSettings::Key::mqttClientId, std::string(64, 'a'));
        defaults.set(AppSettings::Key::shouldInformAboutKeychain, true);
    }

    // Which kinds of session data are stored, in the order a log-out removes them.
    std::string storedKinds() {
        // The kinds are joined by single spaces in a fixed order, whatever the order of removal
        // was. With just tokens and two-factor methods left, the result is "tokens twoFactor". The
        // removal order shows when snapshots taken after successive writes are compared.
        std::string kinds;
        auto add = [&](bool present, const char* name) {
            if (present) kinds += std::string(kinds.empty() ? "" : " ") + name;
        };
        add(!database.objects<RLMUser>().empty(), "users");
        add(!database.objects<RLMUserService>().empty(), "services");
        // Tokens are asked from the storage, not the database, so this kind is also missing when
        // the keychain holds the items but cannot be read.
        add(tokensStorage->tokens() != nullptr, "tokens");
        add(!database.objects<RLMUserServicesCredentials>().empty(), "credentials");
        add(!database.objects<RLMAutoConnectConfigItem>().empty(), "autoConnect");
        add(!database.objects<RLMOrganizationSetting>().empty(), "organizationSettings");
        add(!database.objects<RLMTwoFactorAuthMethod>().empty(), "twoFactor");
        return kinds;
    }
};

TEST_F(UserSessionTest, LogOutRemovesTheSessionInOrderOnce) {
    storeSession();
    // Set before the session is made: the start then asks for no location, and the log-out has a
    // tunnel to end.
    connectionHelper.current = VPNStatus::connected(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto& session = makeSession();
    ASSERT_EQ(storedKinds(), "users services tokens credentials autoConnect organizationSettings twoFactor");

    std::vector<std::string> steps;
    // Hooked up after storeSession, so the writes that prepare the data are not recorded. Both the
    // database and the token keychain report into the same list; with the database hook alone, the
    // step that removes the tokens would be missing from the sequence.
    observedDatabase.afterWrite = observedTokens.afterWrite = [&] { steps.push_back(storedKinds()); };
    Counter logouts(center, NotificationName::didLogoutNotification);
    // The "?" stays if the notification is not delivered, which sets that case apart from both
    // "kept" and "reset".
    std::string keysAtLogout = "?";
    auto observation = platform::observe(
        center, NotificationName::didLogoutNotification, nullptr, [&](const platform::Notification&) {
            keysAtLogout = defaults.contains(AppSettings::Key::mqttClientId) ? "kept" : "reset";
        });

    session.logout(true);
    // The connected tunnel is ended with the session.
    EXPECT_EQ(connectionHelper.disconnects, 1);
    // Seven kinds give seven snapshots, each one kind shorter from the front, down to the empty
    // string. Removing two kinds in one write, swapping two removals or adding a write would
    // change the list.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "services tokens credentials autoConnect organizationSettings twoFactor",
                         "tokens credentials autoConnect organizationSettings twoFactor",
                         "credentials autoConnect organizationSettings twoFactor",
                         "autoConnect organizationSettings twoFactor",
                         "organizationSettings twoFactor",
                         "twoFactor",
                         "",
                     }));
    // Read from inside the observer, this shows that the settings are already reset when the
    // notification goes out, so its receivers do not see the old member's values.
    EXPECT_EQ(keysAtLogout, "reset");
    EXPECT_EQ(logouts.count, 1);
    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), std::nullopt);
    EXPECT_EQ(keychainItem(TokensStorage::kRefreshTokenKey), std::nullopt);
    EXPECT_EQ(credentials.credentials(), nullptr);
    for (const char* key : {AppSettings::Key::organizationId, AppSettings::Key::mqttClientId,
                            AppSettings::Key::shouldInformAboutKeychain}) {
        EXPECT_FALSE(defaults.contains(key)) << key;
    }
    // The argument true is reported as a log-out by the user; a session that ends by itself is
    // reported as "by app". Flushing also empties the list, which the check after the second
    // log-out relies on.
    EXPECT_EQ(flushEvents(), (Events{{"Account", "Log out", "Logout initiated by user"}}));

    // Nobody is signed in any more: nothing happens.
    steps.clear();
    // The second call must leave every counter where the first one put it: one notification, one
    // disconnect, no further write and no further event.
    session.logout(true);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(logouts.count, 1);
    EXPECT_EQ(flushEvents(), Events{});
    EXPECT_EQ(connectionHelper.disconnects, 1);
}

TEST_F(UserSessionTest, ARefusedRenewTokenSignsOut) {
    storeSession();
    connectionHelper.current = VPNStatus::connected(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    makeSession();
    // The 401 on the member request makes the client try to renew the tokens, and the 401 on that
    // renewal is what ends the session.
    backend.enqueue("GET", kApi + "/users/current", Answer::error(401, 1025, "expired"));
    backend.enqueue("POST", kApi + "/tokens/renew", Answer::error(401, 1005, "renew token refused"));
    Counter logouts(center, NotificationName::didLogoutNotification);
    auto member = api->getCurrentUser();
    ASSERT_TRUE(settle(member));
    EXPECT_TRUE(member.isRejected());
    // Waited for separately: the rejected request alone does not prove that the log-out has been
    // announced as well.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return logouts.count == 1; }));
    EXPECT_EQ(storedKinds(), "");
    EXPECT_EQ(flushEvents(), (Events{{"Account", "Log out", "Logout initiated by app"}}));
}

TEST_F(UserSessionTest, AStartWithAMemberButNoTokensSignsOut) {
    storeSession();
    // Removes just the token pair; the member and the other data stay, which is the state the
    // start has to recognise.
    tokensStorage->setTokens(nullptr);
    Counter logouts(center, NotificationName::didLogoutNotification);
    makeSession();
    // Checked without waiting, so the whole sign-out has to happen within makeSession.
    EXPECT_EQ(logouts.count, 1);
    EXPECT_EQ(storedKinds(), "");
    EXPECT_EQ(log.count("[UserSessionManager] Tokens does not exist. Logging out."), 1u);
    EXPECT_TRUE(backend.requests().empty());
    // The VPN was down: nothing to end, and no disconnect that would count as the member's.
    EXPECT_EQ(connectionHelper.disconnects, 0);

    // With tokens the start refreshes the location instead (the VPN is down).
    storeSession();
    // Queued before makeSession, because the start itself sends the request.
    backend.enqueue("GET", kInsightsPath, Answer::json(R"({"country_code":"GB"})"));
    Counter moves(center, NotificationName::userLocationDidChange);
    makeSession();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return moves.count == 1; }));
    // Still the one log-out from the first half; the second start adds none.
    EXPECT_EQ(logouts.count, 1);
    EXPECT_EQ(backend.requests("GET", kInsightsPath).size(), 1u);
}

// Location -----------------------------------------------------------------------------------------

struct LocationCase {
    // Becomes part of the test's name, so it may hold letters and digits but no spaces. The test
    // body also compares it with "failure" to choose its checks, so that case cannot be renamed on
    // its own.
    const char* name;
    bool storedLocation;
    Answer insight;
    std::optional<std::pair<double, double>> newLocation;  // none: no stored location afterwards
    // The country code expected afterwards. None means that the stored "GB" has been cleared, not
    // that it was kept.
    std::optional<std::string> countryCode;
    // True when there is both an old and a new location to measure between.
    bool distanceKnown;
};

// Adds the case parameter to the session fixture, so the parameterised test can use storeSession
// and the other helpers.
class LocationUpdateTest : public UserSessionTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(LocationUpdateTest, StoresTheInsightAndReportsTheDistance) {
    const auto& c = GetParam();
    // Null has to be passed explicitly: leaving the argument out would store London.
    storeSession(c.storedLocation ? std::make_shared<bck::Location>(51.5074, -0.1278) : nullptr);
    // Connected during the start and disconnected afterwards, so the start does not ask for the
    // location and the explicit update below accounts for the single request counted at the end.
    connectionHelper.current = VPNStatus::connected(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto& session = makeSession();
    connectionHelper.current = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
    backend.enqueue("GET", kInsightsPath, c.insight);
    Counter moves(center, NotificationName::userLocationDidChange);
    int completions = 0;
    session.updateUserLocation([&] {
        ++completions;
        EXPECT_EQ(moves.count, 0);  // the completion runs before the notification
    });
    // The flag is up as soon as the call returns, before the answer has been handled, and down
    // again by the time the notification has been seen.
    EXPECT_TRUE(session.updatingUserLocation());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return moves.count == 1; }));
    EXPECT_FALSE(session.updatingUserLocation());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(backend.requests("GET", kInsightsPath).size(), 1u);

    auto user = users.currentUser();
    ASSERT_TRUE(user.has_value());
    if (c.newLocation) {
        ASSERT_NE(user->location, nullptr);
        EXPECT_EQ(*user->location, bck::Location(c.newLocation->first, c.newLocation->second));
    } else {
        // Without a complete new position the old one is dropped rather than kept, even when the
        // request failed.
        EXPECT_EQ(user->location, nullptr);
    }
    EXPECT_EQ(user->countryCode, c.countryCode);
    // Three outcomes are told apart: a null pointer means the key is missing, an empty optional
    // means the distance is unknown, and a value is the distance in metres.
    const auto* distance = moves.last.value<std::optional<double>>(NotificationUserInfoKey::distance);
    // A failed request still posts the notification, but with no user info, so it must return
    // before the check that the key is present.
    if (std::string(c.name) == "failure") {
        EXPECT_TRUE(moves.last.userInfo.empty());
        EXPECT_EQ(log.count("[UserSessionManager] Failed to update user location with error: "), 1u);
        return;
    }
    ASSERT_NE(distance, nullptr);  // the key is always there
    EXPECT_EQ(distance->has_value(), c.distanceKnown);
    if (c.distanceKnown) {
        // The first star goes through the pointer, the second through the optional. London to
        // Paris is about 343.5 km, and the 2 km margin leaves room for a different earth model.
        EXPECT_NEAR(**distance, 343500.0, 2000.0);  // London to Paris
    }
    EXPECT_EQ(log.count("[UserSessionManager] User location has been updated"), 1u);
}

// "latitudeOnly" shows that half a position counts as none while its country is still stored.
// "emptyAnswer" and "failure" both clear location and country, but the empty 200 answer counts as
// an update and carries an empty distance, whereas the failure carries no distance key.
INSTANTIATE_TEST_SUITE_P(
    Insights, LocationUpdateTest,
    ::testing::Values(
        LocationCase{"moved", true,
                     Answer::json(R"({"latitude":48.8566,"longitude":2.3522,"country_code":"FR"})"),
                     std::pair{48.8566, 2.3522}, "FR", true},
        LocationCase{"noStoredLocation", false,
                     Answer::json(R"({"latitude":48.8566,"longitude":2.3522,"country_code":"FR"})"),
                     std::pair{48.8566, 2.3522}, "FR", false},
        LocationCase{"latitudeOnly", true, Answer::json(R"({"latitude":48.8566,"country_code":"FR"})"),
                     std::nullopt, "FR", false},
        LocationCase{"emptyAnswer", true, Answer::raw("", 200), std::nullopt, std::nullopt, false},
        LocationCase{"failure", true, Answer::error(500, 500, "down"), std::nullopt, std::nullopt, false}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

TEST_F(UserSessionTest, TheLocationIsAskedOnlyWhileTheVPNIsDownAndOneAtATime) {
    storeSession();
    connectionHelper.current = VPNStatus::connected(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto& session = makeSession();
    Counter moves(center, NotificationName::userLocationDidChange);
    int completions = 0;
    auto count = [&] { ++completions; };
    // Changes the helper's status before posting, so the session finds the same status whether it
    // looks at the notification or at the connection helper.
    auto postStatus = [&](VPNStatus status) {
        connectionHelper.current = status;
        center.post(NotificationName::vpnStatusDidChangeNotification, nullptr,
                    {{NotificationUserInfoKey::vpnStatus, status}});
    };
    const auto disconnected = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);

    // Up, or on its way: ignored.
    session.updateUserLocation(count);
    connectionHelper.current = VPNStatus::connecting(std::nullopt, std::nullopt, std::nullopt);
    // Ignored means that the completion is dropped too: nothing calls it later.
    session.updateUserLocation(count);

    // Not known yet: waits; a connected status only ends the waiting.
    connectionHelper.current = VPNStatus::invalid();
    session.updateUserLocation(count);
    postStatus(VPNStatus::connected(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    // The connected status has ended the waiting, so this disconnected status must not start a
    // request. No answer is queued yet, and the request list is checked to be empty further down.
    postStatus(disconnected);

    // Waits again (however often asked); an invalid status keeps it waiting; the first disconnected
    // status starts one update, without the completions given while waiting.
    connectionHelper.current = VPNStatus::invalid();
    session.updateUserLocation(count);
    session.updateUserLocation(count);
    // The answer is held back to keep the first update running while the next ask and the next
    // disconnected status arrive.
    backend.enqueue("GET", kInsightsPath, Answer::json(R"({"latitude":1,"longitude":2})").held());
    postStatus(VPNStatus::invalid());
    EXPECT_TRUE(backend.requests("GET", kInsightsPath).empty());
    postStatus(disconnected);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    // One at a time: a second ask while the first runs is ignored.
    session.updateUserLocation(count);
    // A disconnected status during a running update must not start a second one either.
    postStatus(disconnected);
    backend.releaseHeld();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return moves.count == 1; }));
    // Gives a surplus notification the chance to arrive before the count is checked; waiting for a
    // count of one would not notice it.
    platform::testing::drainMainQueue();
    EXPECT_EQ(moves.count, 1);
    // The location was asked six times with this completion: twice while up or connecting, three
    // times while the status was invalid, and once during the running update. None of them may
    // call it.
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(backend.requests("GET", kInsightsPath).size(), 1u);
}


// The keychain ------------------------------------------------------------------------------------

const std::string kMemberJson = R"({"identifier":"u-1","name":"Ada","email":"ada@example.org"})";

TEST_F(UserSessionTest, RequestsTakeTheTokensFromMemoryAfterOneKeychainRead) {
    // As an earlier run of the application left them.
    storeMemberData();
    // Written straight to the keychain, past the token storage, so the session has to read them
    // from there.
    tokensKeychain->set("access-1", TokensStorage::kAccessTokenKey);
    tokensKeychain->set("renew-1", TokensStorage::kRefreshTokenKey);
    connectionHelper.current = VPNStatus::connected(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto& session = makeSession();
    // A handler answers all 200 requests, so no answer has to be queued for each.
    backend.setHandler("GET", kApi + "/users/current", [](const RecordedRequest&) { return Answer::json(kMemberJson); });

    for (int i = 0; i < 200; ++i) {
        auto member = api->getCurrentUser();
        ASSERT_TRUE(settle(member));
        ASSERT_TRUE(member.isFulfilled()) << i;
    }
    // The access token travels as the password of Basic authentication, with the fixed user name
    // "token".
    const std::string authorization = "Basic " + QByteArray("token:access-1").toBase64().toStdString();
    auto requests = backend.requests("GET", kApi + "/users/current");
    ASSERT_EQ(requests.size(), 200u);
    for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), authorization);
    // One read of the pair: its two items.
    EXPECT_EQ(tokensItems->reads, 2);

    // Signed out, requests neither read the keychain nor log a missing token.
    LogWatch signedOut;
    session.logout(true);
    backend.setHandler("GET", kAuth + "/authentication-methods", [](const RecordedRequest&) { return Answer::json("[]"); });
    for (int i = 0; i < 20; ++i) {
        auto methods = api->fetchAuthMethods("acme");
        ASSERT_TRUE(settle(methods));
    }
    // Without a session the header is left out altogether rather than sent with an empty token.
    for (const auto& request : backend.requests("GET", kAuth + "/authentication-methods"))
        EXPECT_EQ(request.header("Authorization"), std::nullopt);
    // Unchanged since before the log-out, so neither the log-out nor the 20 requests after it read
    // an item.
    EXPECT_EQ(tokensItems->reads, 2);
    EXPECT_EQ(signedOut.count("Retrieve tokens error"), 0u);
}

TEST_F(UserSessionTest, AKeychainThatCannotBeReadKeepsTheSessionAndIsReadAgain) {
    storeMemberData();
    tokensKeychain->set("access-1", TokensStorage::kAccessTokenKey);
    tokensKeychain->set("renew-1", TokensStorage::kRefreshTokenKey);
    // Makes just the reading operation fail, which tells "cannot be read" from "is not there". The
    // second case would sign the member out.
    tokensItems->failing = {"string"};
    Counter logouts(center, NotificationName::didLogoutNotification);
    Counter moves(center, NotificationName::userLocationDidChange);
    makeSession();

    // Nothing is deleted and nothing is asked while the tokens cannot be read.
    EXPECT_EQ(logouts.count, 0);
    // "tokens" is missing because the storage cannot read them; the next two checks show that both
    // items are still in the keychain.
    EXPECT_EQ(storedKinds(), "users services credentials autoConnect organizationSettings twoFactor");
    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), "access-1");
    EXPECT_EQ(keychainItem(TokensStorage::kRefreshTokenKey), "renew-1");
    EXPECT_EQ(defaults.string(AppSettings::Key::organizationId), "acme");
    EXPECT_EQ(log.count("Tokens does not exist"), 0u);
    EXPECT_TRUE(backend.requests().empty());

    // The clock reads the keychain again, with longer pauses while it still fails.
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<platform::Duration>{5s});
    // Runs the first timed read, which fails again and schedules the next one after 10 s instead
    // of 5 s.
    scheduler.advance(5s);
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<platform::Duration>{10s});
    EXPECT_EQ(logouts.count, 0);

    // Once it can be read, the next request that needs the token reads it.
    tokensItems->failing.clear();
    backend.enqueue("GET", kApi + "/users/current", Answer::json(kMemberJson));
    // Sent while the 10 s timer is still pending: the request reads the tokens by itself and does
    // not depend on the timed retry.
    auto member = api->getCurrentUser();
    ASSERT_TRUE(settle(member));
    EXPECT_TRUE(member.isFulfilled());
    EXPECT_EQ(backend.requests("GET", kApi + "/users/current").at(0).header("Authorization"),
              "Basic " + QByteArray("token:access-1").toBase64().toStdString());

    // The next timed read carries the start on: the member's location is asked.
    backend.enqueue("GET", kInsightsPath, Answer::json(R"({"country_code":"GB"})"));
    // The timer left from the failed retry fires now. The read succeeds, the interrupted start
    // goes on, and no further retry is scheduled.
    scheduler.advance(10s);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return moves.count == 1; }));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_EQ(logouts.count, 0);
    EXPECT_EQ(storedKinds(), "users services tokens credentials autoConnect organizationSettings twoFactor");
}

TEST_F(UserSessionTest, AKeychainThatTakesNoWriteFailsTheSignIn) {
    struct Case {
        const char* name;
        SwitchableKeychain& items;
    };
    // The tokens and the VPN password are kept in separate keychains, so each is made to fail
    // while the other still takes writes.
    const Case cases[] = {{"the tokens", *tokensItems}, {"the VPN password", *credentialsItems}};
    // Cleared first, so that finding no password after a failed sign-in says something about that
    // sign-in.
    credentialsKeychain->remove("vpn-ada");
    storeOrganization("acme");
    auto& session = makeSession();
    Counter logins(center, NotificationName::didLoginNotification);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous sign-in left in the backend, such as answers it did not get to
        // use, before the member is scripted anew.
        backend.reset();
        scriptMember();
        c.items.failing = {"set"};
        auto signedIn = session.authorize(UserAuthData("access-1", "renew-1"));
        ASSERT_TRUE(settle(signedIn));
        // The cast yields null for another kind of error, so the sign-in has to be rejected with
        // the keychain's own error and not with, say, a network one.
        EXPECT_NE(std::dynamic_pointer_cast<const KeychainWriteError>(signedIn.errorIfRejected()), nullptr);
        EXPECT_EQ(logins.count, 0);
        EXPECT_FALSE(session.currentUser());
        // A failed sign-in has to undo what it already wrote. In the second round the token
        // keychain works, yet no access token may be left once the password could not be stored.
        EXPECT_EQ(storedKinds(), "");
        EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), std::nullopt);
        EXPECT_EQ(credentialsKeychain->string("vpn-ada"), std::nullopt);
        c.items.failing.clear();
    }
    // Only a keychain that failed fails it.
    backend.reset();
    scriptMember();
    // Uses the same session as the two failed attempts, so this also shows that a failure leaves
    // it able to sign in.
    auto signedIn = session.authorize(UserAuthData("access-1", "renew-1"));
    ASSERT_TRUE(settle(signedIn));
    EXPECT_TRUE(signedIn.isFulfilled());
    // Counts over all three attempts: the two failures announced no login.
    EXPECT_EQ(logins.count, 1);
}

TEST_F(UserSessionTest, AStartOnADamagedDatabaseFetchesTheMemberAgain) {
    // Written by an earlier run: the settings and the keychain are fine, the database is not.
    storeOrganization("acme");
    tokensStorage->setTokens(std::make_shared<Tokens>(std::nullopt, "access-1", "renew-1"));
    const auto file = database.realmConfig().file;
    // Replaces the database with 4096 bytes of "x", which cannot be opened as one, while settings
    // and tokens stay usable.
    ASSERT_TRUE(platform::paths::writeFileAtomically(file, std::string(4096, 'x'), 0600));
    scriptMember();
    Counter logins(center, NotificationName::didLoginNotification);

    auto& session = makeSession();
    bool started = false;
    session.whenStarted([&] { started = true; });
    // The start has to wait for the member to be fetched, so the callback must not run at once.
    EXPECT_FALSE(started);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return started; }));
    // Fetching the member again is announced as a login, although nobody typed anything in.
    EXPECT_EQ(logins.count, 1);
    ASSERT_TRUE(session.currentUser().has_value());
    EXPECT_EQ(session.currentUser()->identifier, "u-1");
    // The VPN login was not stored by this test, so it has to come from the scripted backend
    // during the start.
    ASSERT_NE(credentials.credentials(), nullptr);
    EXPECT_EQ(credentials.credentials()->password(), "vpn-pw");
    const std::string authorization = "Basic " + QByteArray("token:access-1").toBase64().toStdString();
    // The fetch uses the token that was kept in the keychain, which is why the member need not
    // sign in again.
    EXPECT_EQ(backend.requests("GET", kApi + "/users/current").at(0).header("Authorization"), authorization);

    // The damaged file is kept beside the fresh one.
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        const auto name = entry.path().filename().string();
        // rfind with position 0 can match just at the beginning, so this tests for a prefix. What
        // follows ".corrupt-" is left open.
        if (name.rfind(file.filename().string() + ".corrupt-", 0) == 0) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    // The file set aside must hold the damaged bytes unchanged.
    EXPECT_EQ(platform::paths::readFile(file.parent_path() / aside[0]), std::string(4096, 'x'));
    EXPECT_EQ(log.count("[Realm] The database file is damaged"), 1u);
}

}  // namespace
}  // namespace orbis::testing
