// The data-update managers over real peers: the loopback fake backend, a database and the settings
// in a throwaway home, the manual clock for validity and timed refreshes, and a real sign-in
// through the user session (its tokens go to a private Secret Service).
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "../signin/SignInFixture.h"
#include "Core/DataUpdateManagers/ExpiresDateFormatter.h"
#include "Core/DataUpdateManagers/OrganizationSettingsUpdateManager.h"
#include "Core/DataUpdateManagers/SablegateDNSServersUpdateManager.h"
#include "Core/DataUpdateManagers/ServerBundlesUpdateManager.h"
#include "Core/DataUpdateManagers/TwoFactorAuthMethodsUpdateManager.h"
#include "Core/DataUpdateManagers/UserServicesUpdateManager.h"
#include "Core/NetworkStatus.h"
#include "Main/GatewaysRefresher.h"
#include "power/testing/ManualPowerEventSource.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;

// The fake backend is scripted by method and path and its requests are counted the same way, so
// these strings have to match what the managers ask for exactly.
const std::string kBundlesPath = kApi + "/users/current/servers/bundles";
const std::string kServicesPath = kApi + "/users/current/services";
const std::string kSettingsPath = kApi + "/settings";
const std::string kTwoFactorPath = kApi + "/users/current/2fa/configuration";
const std::string kDNSPath = kApi + "/dns/wardmode";

// One service with one gateway nested in it. Both are stored as bundles, which is why the tests
// expect two stored bundles from this answer and not one.
const std::string kBundles = R"([{"id":1,"identifier":"private","type":"filtration","bundles":[
    {"id":10,"identifier":"gw-1","name":"Gateway 1","type":"server"}]}])";
const std::string kServices = R"([{"id":1,"service":{"id":2,"name":"VPN","identifier":"vpn"}}])";
const std::string kSettings = R"([{"identifier":"force_ward_mode","type":"bool","value":true}])";
// The method that is not enabled is stored and announced too, so this answer yields two methods.
const std::string kTwoFactor = R"([{"method":"totp","enabled":true},{"method":"sms","enabled":false}])";
const std::string kDNS = R"([{"ip_address":"10.0.0.53"}])";

// 15 December 2026, 18:00:00 GMT.
constexpr double kExpiresInstant = 1797357600;
// Has to name the same moment as the number above: 20802 days of 86400 s since 1970 make
// 1797292800, and 18 hours add 64800.
const std::string kExpiresText = "Tue, 15 Dec 2026 18:00:00 GMT";

// The form in which a validity is stored, so that dates and stored values can be compared
// directly. Even the latest time point compares equal, because both sides are rounded to a double
// in the same way.
double seconds(platform::TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// A zone offset is taken into account: 18:00 at GMT+01:00 is 17:00 GMT, 3600 s earlier. Hour 25
// and day 32 are refused rather than carried into the next day or month, and so is any text after
// a complete date.
TEST(ExpiresDateFormatterTest, ReadsOnlyTheHTTPDateForm) {
    struct Case {
        std::string text;
        // Empty means that the text must be refused.
        std::optional<double> seconds;
    };
    const std::vector<Case> cases{
        {kExpiresText, kExpiresInstant},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 15 Dec 2026 18:00:00 UTC", kExpiresInstant},
        {"Tue, 15 Dec 2026 18:00:00 GMT+01:00", kExpiresInstant - 3600},
        {"2026-12-15 18:00:00", std::nullopt},
        {"Tue, 15 Dec 2026 18:00:00", std::nullopt},
        {"Tue, 15 Dec 2026 25:00:00 GMT", std::nullopt},
        {"Tue, 32 Dec 2026 18:00:00 GMT", std::nullopt},
        {kExpiresText + " and more", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = ExpiresDateFormatter::parse(c.text);
        // Stops at a mismatch, so that below both values are known to be there before either is
        // read.
        ASSERT_EQ(date.has_value(), c.seconds.has_value());
        if (date) {
            EXPECT_EQ(seconds(*date), *c.seconds);
        }
    }
}

// "Never" is often written as a date in 9999, past the end of what a time point holds (2262).
TEST(ExpiresDateFormatterTest, DatesBeyondWhatATimePointHoldsReadAsItsEnds) {
    // 64 bits of nanoseconds reach about 292 years either side of 1970. The year 2263 lies just
    // past the upper end and 1600 well before the lower one; without the limit such dates could
    // wrap round and land on the wrong side of now.
    struct Case {
        const char* text;
        platform::TimePoint date;
    };
    const std::vector<Case> cases{
        {"Fri, 31 Dec 9999 23:59:59 GMT", platform::TimePoint::max()},
        {"Thu, 01 Jan 2263 00:00:00 GMT", platform::TimePoint::max()},
        {"Sat, 01 Jan 1600 00:00:00 GMT", platform::TimePoint::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExpiresDateFormatter::parse(c.text), c.date);
    }
}

// A typical test signs in, scripts an answer, makes a manager and waits until it is idle. A
// manager made while a member is signed in starts its first fetch from the constructor if no
// validity is stored, so its answer has to be scripted beforehand. One made while signed out waits
// for the sign-in notification.
class DataUpdateTest : public SignInTest {
  protected:
    ~DataUpdateTest() override {
        // Held answers are let go first, so that no fetch is still stuck on one when its manager
        // is destroyed.
        backend.releaseHeld();
        servers.reset();
        userServices.reset();
        organizationSettings.reset();
        twoFactor.reset();
        dns.reset();
    }

    // Leaves the power events unset, so wake-ups reach a manager only in the test that adds them
    // itself.
    DataUpdateManager::Environment environment() { return {defaults, center, clock}; }

    // A full sign-in through the user session; managers made before it see "didLoginNotification".
    void signIn() {
        // The organization and the member's answers must be ready before `authorize`, which needs
        // them to complete the sign-in.
        storeOrganization();
        scriptMember();
        // An existing session is kept, because managers already made hold on to it and listen for
        // its sign-in.
        if (!session) makeSession();
        auto member = session->authorize(UserAuthData("access-1", "renew-1"));
        // A failed ASSERT leaves only this helper; the calling test goes on and fails at its later
        // checks.
        ASSERT_TRUE(settle(member));
        ASSERT_TRUE(member.isFulfilled());
    }

    // The reference stays good until `servers` is reset or set again. Making a second manager
    // destroys the first.
    ServerBundlesUpdateManager& makeServers() {
        servers = std::make_unique<ServerBundlesUpdateManager>(*api, bundleStorage, database, *session, environment());
        return *servers;
    }
    void makeAll() {
        makeServers();
        userServices = std::make_unique<UserServicesUpdateManager>(*api, servicesStorage, database, *session,
                                                                   environment());
        organizationSettings = std::make_unique<OrganizationSettingsUpdateManager>(*api, settingsStorage, database,
                                                                                   *session, environment());
        twoFactor = std::make_unique<TwoFactorAuthMethodsUpdateManager>(*api, twoFactorStorage, database, *session,
                                                                        environment());
        dns = std::make_unique<SablegateDNSServersUpdateManager>(*api, dnsStorage, database, *session, environment());
    }

    // A running total over the whole test, retries included. Tests that care about a difference
    // take the count beforehand.
    std::size_t bundleRequests() const { return backend.requests("GET", kBundlesPath).size(); }
    // Asks without a filter, so services and the gateways nested in them are counted alike.
    std::size_t storedBundles() const { return bundleStorage.bundles(std::nullopt, std::nullopt).size(); }

    void awaitAllIdle() {
        // Kinds for which the test made no manager are null here and are passed over.
        for (auto* m : std::initializer_list<DataUpdateManager*>{servers.get(), userServices.get(),
                                                                organizationSettings.get(), twoFactor.get(),
                                                                dns.get()}) {
            if (m != nullptr) awaitIdle(*m);
        }
    }
    // Waits until the manager has finished what it started.
    void awaitIdle(DataUpdateManager& manager) {
        // The flag drops at the end of the fetch; the drain after it runs what is still queued for
        // the main thread, so that stores, counters and timers can be checked next.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return !manager.updateInProgress(); }));
        platform::testing::drainMainQueue();
    }
    // Moves the manual clock and waits for the fetch that it starts to end.
    void advanceAndSettle(DataUpdateManager& manager, platform::Duration step) {
        // The drain comes before the wait so that a refresh falling due has really begun.
        // Otherwise the manager could still look idle and the wait would end before the fetch
        // started. A step of 0 s is useful too: it runs a timer that is due right now.
        clock.advance(step);
        platform::testing::drainMainQueue();
        awaitIdle(manager);
    }

    // Empty both when nothing is stored and when the stored value is not a number. The default key
    // is the catalogue's; other kinds put their own identifier in front of ".validUntilKey".
    std::optional<double> storedValidity(const char* key = "servers.validUntilKey") const {
        auto value = defaults.object(key);
        if (!value || !value->is_number()) return std::nullopt;
        return value->get<double>();
    }

    // Members are destroyed in reverse order, so the clock and the storages, declared before the
    // managers that use them, outlive them.
    platform::testing::ManualScheduler clock;
    // Outlives the managers, which remove their wake handler when they go.
    platform::power::testing::ManualPowerEventSource power;
    // Reads the same database that the managers write to, so a test sees what was really committed
    // and not a manager's own copy.
    ServerBundlesStorage bundleStorage{database};
    UserServicesStorage servicesStorage{database};
    OrganizationSettingsStorage settingsStorage{database};
    TwoFactorConfigurationStorage twoFactorStorage{database};
    SablegateDNSServerStorage dnsStorage{database};
    std::unique_ptr<ServerBundlesUpdateManager> servers;
    std::unique_ptr<UserServicesUpdateManager> userServices;
    std::unique_ptr<OrganizationSettingsUpdateManager> organizationSettings;
    std::unique_ptr<TwoFactorAuthMethodsUpdateManager> twoFactor;
    std::unique_ptr<SablegateDNSServersUpdateManager> dns;
};

// Follows the five kinds through a whole session. The managers exist before the sign-in, so it is
// the notification that starts the fetches and not the constructors.
TEST_F(DataUpdateTest, SignInFetchesEachKindOnceAndAnnouncesItSignOutEmptiesSilently) {
    makeSession();
    makeAll();  // signed out: nothing is fetched
    EXPECT_TRUE(backend.requests().empty());

    // One answer for each path; together with the request counts below this shows that no kind is
    // fetched twice.
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    backend.enqueue("GET", kServicesPath, Answer::json(kServices));
    backend.enqueue("GET", kSettingsPath, Answer::json(kSettings));
    backend.enqueue("GET", kTwoFactorPath, Answer::json(kTwoFactor));
    backend.enqueue("GET", kDNSPath, Answer::json(kDNS));
    // The counters have to exist before the sign-in, or the first announcements would go by
    // unseen.
    Counter bundlesPosted(center, NotificationName::serverBundlesDidChangeNotification);
    Counter servicesPosted(center, NotificationName::userServicesDidChange);
    Counter settingsPosted(center, NotificationName::organizationSettingsDidChange);
    Counter dnsPosted(center, NotificationName::sablegateDNSServersDidChange);
    std::vector<TwoFactorAuthMethod> announcedMethods;
    int twoFactorPosts = 0;
    auto twoFactorObservation = platform::observe(
        center, NotificationName::twoFactorAuthMethodsDidChange, nullptr, [&](const platform::Notification& n) {
            ++twoFactorPosts;
            // The list is copied while the notification is being handled, so nothing later depends
            // on how long the object passed along lives.
            announcedMethods = *static_cast<const std::vector<TwoFactorAuthMethod>*>(n.object);
        });

    signIn();
    awaitAllIdle();
    for (const auto& path : {kBundlesPath, kServicesPath, kSettingsPath, kTwoFactorPath, kDNSPath}) {
        EXPECT_EQ(backend.requests("GET", path).size(), 1u) << path;
    }
    EXPECT_EQ(bundlesPosted.count, 1);
    EXPECT_EQ(servicesPosted.count, 1);
    EXPECT_EQ(settingsPosted.count, 1);
    EXPECT_EQ(dnsPosted.count, 1);
    EXPECT_EQ(twoFactorPosts, 1);
    // What is announced has to be the same list that a listener would read back from the store.
    EXPECT_EQ(announcedMethods, twoFactorStorage.methods());
    ASSERT_EQ(announcedMethods.size(), 2u);
    EXPECT_EQ(storedBundles(), 2u);
    EXPECT_EQ(servicesStorage.services().size(), 1u);
    EXPECT_EQ(settingsStorage.settings().size(), 1u);
    EXPECT_EQ(dnsStorage.servers(), (std::vector<SablegateDNSServer>{{"10.0.0.53"}}));
    // Buffered lines have to be written out before they can be counted.
    appLogger().flush();
    for (const char* line : {"[ServerBundlesUpdateManager] Server bundles has been updated",
                             "[UserServicesUpdateManager] User services has been updated",
                             "[OrganizationSettingsUpdateManager] Organization settings has been "
                             "updated",
                             "[SablegateDNSServersUpdateManager] Sablegate DNS servers has been "
                             "updated"}) {
        // The prefix is part of the match: the line must come from the main thread, at the info
        // level and exactly once.
        EXPECT_EQ(log.count(std::string("[Info] [main] > ") + line), 1u) << line;
    }

    // Sign-out: every store is emptied, nothing is posted, the validity stays.
    const auto validity = storedValidity();
    session->logout(true);
    EXPECT_EQ(storedBundles(), 0u);
    EXPECT_TRUE(servicesStorage.services().empty());
    EXPECT_TRUE(settingsStorage.settings().empty());
    EXPECT_TRUE(twoFactorStorage.methods().empty());
    EXPECT_TRUE(dnsStorage.servers().empty());
    // Five is one post for each kind from the sign-in, so an unchanged sum means that emptying the
    // stores announced nothing.
    EXPECT_EQ(bundlesPosted.count + servicesPosted.count + settingsPosted.count + dnsPosted.count + twoFactorPosts, 5);
    EXPECT_EQ(storedValidity(), validity);

    // The timed refreshes still fire, and fetch nothing while nobody is signed in.
    const auto before = backend.requests().size();
    // Longer than the two hours that a refresh without an Expires date can be away, so each of the
    // five timers falls due within this step.
    clock.advance(3h);
    platform::testing::drainMainQueue();
    EXPECT_EQ(backend.requests().size(), before);
    EXPECT_EQ(bundlesPosted.count, 1);
}

// The parameter is the spelling of the header name. HTTP header names do not depend on case, so
// each spelling has to give the same result.
class ExpiresHeaderTest : public DataUpdateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExpiresHeaderTest, SetsTheValidityAndTheNextFetch) {
    const std::string name = GetParam();
    // The sign-in comes before the manager, so the first bundle request is the one that gets the
    // dated answer.
    signIn();
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles).withHeader(name, kExpiresText));
    auto& manager = makeServers();
    awaitIdle(manager);
    ASSERT_EQ(bundleRequests(), 1u);
    EXPECT_EQ(storedValidity(), kExpiresInstant);

    // The next fetch happens at that instant, not a second before.
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles).withHeader(name, kExpiresText));
    const auto due = platform::TimePoint(std::chrono::seconds(static_cast<long long>(kExpiresInstant)));
    // Stops the clock one second short of the date. The two steps together show that the refresh
    // comes neither early nor late.
    advanceAndSettle(manager, due - clock.now() - 1s);
    EXPECT_EQ(bundleRequests(), 1u);
    advanceAndSettle(manager, 1s);
    EXPECT_EQ(bundleRequests(), 2u);
    // That answer's date is not ahead any more: the next fetch is 60 s later, not at once.
    EXPECT_EQ(storedValidity(), seconds(clock.now()) + 60);
    // The steps of 59 s and 1 s pin down the minimum wait. Without it an outdated Expires would
    // make the manager fetch again without pause.
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    advanceAndSettle(manager, 59s);
    EXPECT_EQ(bundleRequests(), 2u);
    advanceAndSettle(manager, 1s);
    EXPECT_EQ(bundleRequests(), 3u);
}

INSTANTIATE_TEST_SUITE_P(HeaderNames, ExpiresHeaderTest, ::testing::Values("Expires", "expires", "EXPIRES"));

TEST_F(DataUpdateTest, AnExpiresPastWhatATimePointHoldsIsTheLatestAndNoRefreshFollowsSoon) {
    signIn();
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles).withHeader("Expires", "Fri, 31 Dec 9999 23:59:59 GMT"));
    auto& manager = makeServers();
    awaitIdle(manager);
    ASSERT_EQ(bundleRequests(), 1u);
    EXPECT_EQ(storedValidity(), seconds(platform::TimePoint::max()));
    ASSERT_TRUE(manager.hasScheduledUpdate());
    // A single timer, armed for the whole distance to the latest time point. The exact comparison
    // would show a delay that had wrapped round or been cut short.
    EXPECT_EQ(clock.pendingDelays(), std::vector<platform::Duration>{platform::TimePoint::max() - clock.now()});
    // A date that had overflowed into the past would already have caused a second fetch by now.
    advanceAndSettle(manager, 1h);
    EXPECT_EQ(bundleRequests(), 1u);
    EXPECT_FALSE(manager.isExpired());
}

// The wait has a random part, so the test checks the limits: one hour plus 60 s makes 3660 s, one
// hour plus 3600 s makes 7200 s. The manual clock stands still in between, so the limits need no
// tolerance.
TEST_F(DataUpdateTest, WithoutExpiresTheNextFetchIsOneToTwoHoursAway) {
    signIn();
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    auto& manager = makeServers();
    awaitIdle(manager);
    const double answeredAt = seconds(clock.now());
    ASSERT_TRUE(storedValidity());
    EXPECT_GE(*storedValidity(), answeredAt + 3660);
    EXPECT_LE(*storedValidity(), answeredAt + 7200);
    EXPECT_TRUE(manager.hasScheduledUpdate());
}

TEST_F(DataUpdateTest, AValidityEqualToNowArmsARefreshThatRunsAtOnce) {
    signIn();
    // Stored before the manager is made, because the constructor looks at it to choose between
    // fetching and arming a timer. A validity equal to now still counts as valid at that point:
    // nothing is fetched, and a timer with no delay is armed.
    defaults.set("servers.validUntilKey", seconds(clock.now()));
    auto& manager = makeServers();
    platform::testing::drainMainQueue();
    EXPECT_EQ(bundleRequests(), 0u);
    EXPECT_EQ(clock.pendingDelays(), std::vector<platform::Duration>{platform::Duration::zero()});
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    // No time passes, yet the timer with zero delay is due and runs.
    advanceAndSettle(manager, 0s);
    EXPECT_EQ(bundleRequests(), 1u);
    EXPECT_EQ(storedBundles(), 2u);
}

TEST_F(DataUpdateTest, NoSecondFetchStartsWhileOneRuns) {
    signIn();
    // The held answer keeps the first fetch open for as long as the test needs it.
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles).held());
    auto& manager = makeServers();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    // Neither call may be saved up for later, which the unchanged count after the release
    // confirms.
    manager.update();
    manager.update(true, nullptr);  // an invalidate-and-update as well
    // A timed refresh that falls due meanwhile starts none either.
    manager.setValidUntil(seconds(clock.now()) + 5);
    clock.advance(5s);
    platform::testing::drainMainQueue();
    EXPECT_EQ(bundleRequests(), 1u);
    backend.releaseHeld();
    awaitIdle(manager);
    // Checked again once the first fetch has ended, since requests put off until then would only
    // show now.
    EXPECT_EQ(bundleRequests(), 1u);
    EXPECT_EQ(storedBundles(), 2u);
}

class StaleAnswerTest;

// One kind of member data, as the stale-answer case sees it: where it is fetched, an answer that
// names `tag`, the manager that keeps it, what is stored and what is posted.
struct MemberDataKind {
    // Becomes the last part of the test's name, where googletest accepts only letters, digits and
    // underscores.
    std::string name;
    std::string path;
    // The tag goes into the JSON as it is, without escaping, so it has to be plain text such as
    // "of-a".
    std::function<std::string(const std::string& tag)> answer;
    // Returns a manager that the fixture owns, so it is destroyed before the session it uses.
    std::function<DataUpdateManager&(StaleAnswerTest&)> make;
    // Returns the values in which `answer` puts its tag, read back from the store. Other entries
    // may be among them.
    std::function<std::vector<std::string>(StaleAnswerTest&)> stored;
    const char* notification;
};
// Gives googletest a readable name in its messages; otherwise it would print the raw bytes of the
// struct.
void PrintTo(const MemberDataKind& kind, std::ostream* out) { *out << kind.name; }

// Opens the fixture's storages and managers to the table's functions.
class StaleAnswerTest : public DataUpdateTest, public ::testing::WithParamInterface<MemberDataKind> {
  public:
    // The slot is one of the fixture's own pointers, so the fixture's destructor also clears up
    // managers made here. The members are made public below because the table's lambdas are not
    // part of the class and could not reach protected ones.
    template <typename Manager, typename Storage>
    Manager& make(std::unique_ptr<Manager>& slot, Storage& storage) {
        slot = std::make_unique<Manager>(*api, storage, database, *session, environment());
        return *slot;
    }
    using DataUpdateTest::makeServers;
    using DataUpdateTest::bundleStorage;
    using DataUpdateTest::servicesStorage;
    using DataUpdateTest::settingsStorage;
    using DataUpdateTest::twoFactorStorage;
    using DataUpdateTest::dnsStorage;
    using DataUpdateTest::userServices;
    using DataUpdateTest::organizationSettings;
    using DataUpdateTest::twoFactor;
    using DataUpdateTest::dns;
};

// Member A's request is answered only after A signed out and B signed in: A's data is neither
// stored nor announced as B's, and B's sign-in makes B's own request at once.
TEST_P(StaleAnswerTest, AnAnswerForAnEarlierMemberIsDroppedAndTheNextMemberFetchesItsOwn) {
    const auto& kind = GetParam();
    signIn();
    // Held before the manager is made: the constructor starts the fetch, and A's answer must not
    // get through before B has signed in.
    backend.enqueue("GET", kind.path, Answer::json(kind.answer("of-a")).held());
    auto& manager = kind.make(*this);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    // Counts from here on, so only B's announcement and a wrong one for A could be seen.
    Counter posted(center, kind.notification);

    session->logout(true);
    storeOrganization();
    scriptMember("u-2");
    // Not held, so B's data is stored and announced while A's answer is still open.
    backend.enqueue("GET", kind.path, Answer::json(kind.answer("of-b")));
    auto member = session->authorize(UserAuthData("access-2", "renew-2"));
    ASSERT_TRUE(settle(member));
    ASSERT_TRUE(member.isFulfilled());
    // B's own fetch, with B's token, while A's is still unanswered.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.requests("GET", kind.path).size() == 2; }));
    const auto requests = backend.requests("GET", kind.path);
    // The requests are kept in order of arrival: the first was made for A and the second for B.
    // Different headers prove that B's fetch did not reuse A's sign-in.
    EXPECT_NE(requests[1].header("Authorization"), requests[0].header("Authorization"));
    awaitIdle(manager);
    // B's announcement is already in when A's answer is let go. Any further post would therefore
    // have to come from the late answer.
    ASSERT_EQ(posted.count, 1);

    // The harder order: B's data is already stored, so a manager that took the late answer would
    // overwrite it.
    backend.releaseHeld();
    // A dropped answer leaves nothing else to wait for, so the log line marks the moment when the
    // checks below mean something.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return log.count("Dropped the answer of a fetch made for an earlier session") == 1; }));
    platform::testing::drainMainQueue();
    const auto stored = kind.stored(*this);
    // Looks for the tags instead of comparing the whole list, because the catalogue also stores
    // the service around the gateway.
    EXPECT_NE(std::find(stored.begin(), stored.end(), "of-b"), stored.end());
    EXPECT_EQ(std::find(stored.begin(), stored.end(), "of-a"), stored.end());
    EXPECT_EQ(posted.count, 1);
    // A dropped answer is not a failure: it leads neither to a new request nor to a retry.
    EXPECT_EQ(backend.requests("GET", kind.path).size(), 2u);
    EXPECT_FALSE(manager.updateInProgress());
    EXPECT_FALSE(manager.hasScheduledRetry());
}

// Each row needs an answer and a reader that agree on where the tag goes. A new kind of member
// data gets its stale-answer check by adding a row here.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StaleAnswerTest,
    ::testing::Values(
        MemberDataKind{"Catalogue", kBundlesPath,
                       [](const std::string& tag) {
                           // The tag names the nested gateway; the service around it stays
                           // "private", so two identifiers are read back.
                           return R"([{"id":1,"identifier":"private","type":"filtration","bundles":[{"id":10,)"
                                  R"("identifier":")" + tag + R"(","name":"G","type":"server"}]}])";
                       },
                       [](StaleAnswerTest& t) -> DataUpdateManager& { return t.makeServers(); },
                       [](StaleAnswerTest& t) {
                           std::vector<std::string> ids;
                           for (const auto& b : t.bundleStorage.bundles(std::nullopt, std::nullopt))
                               ids.push_back(b->identifier.value_or(""));
                           return ids;
                       },
                       NotificationName::serverBundlesDidChangeNotification},
        MemberDataKind{"Services", kServicesPath,
                       [](const std::string& tag) {
                           return R"([{"id":1,"service":{"id":2,"name":"VPN","identifier":")" + tag + R"("}}])";
                       },
                       [](StaleAnswerTest& t) -> DataUpdateManager& {
                           return t.make(t.userServices, t.servicesStorage);
                       },
                       [](StaleAnswerTest& t) {
                           std::vector<std::string> ids;
                           // An entry without a service has no identifier to compare and is left
                           // out.
                           for (const auto& u : t.servicesStorage.services())
                               if (u->service) ids.push_back(u->service->identifier.value_or(""));
                           return ids;
                       },
                       NotificationName::userServicesDidChange},
        MemberDataKind{"Settings", kSettingsPath,
                       [](const std::string& tag) { return R"([{"identifier":")" + tag + R"(","value":true}])"; },
                       [](StaleAnswerTest& t) -> DataUpdateManager& {
                           return t.make(t.organizationSettings, t.settingsStorage);
                       },
                       [](StaleAnswerTest& t) {
                           std::vector<std::string> ids;
                           for (const auto& o : t.settingsStorage.settings())
                               ids.push_back(o.identifier.value_or(""));
                           return ids;
                       },
                       NotificationName::organizationSettingsDidChange},
        MemberDataKind{"TwoFactorMethods", kTwoFactorPath,
                       [](const std::string& tag) {
                           // Here the tag travels as the phone number, which the reader below
                           // takes out of the stored configuration again.
                           return R"([{"method":"sms","enabled":true,"configuration":{"phone_no":")" + tag + R"("}}])";
                       },
                       [](StaleAnswerTest& t) -> DataUpdateManager& {
                           return t.make(t.twoFactor, t.twoFactorStorage);
                       },
                       [](StaleAnswerTest& t) {
                           std::vector<std::string> ids;
                           // A method without a configuration gives an empty text, which matches
                           // neither tag.
                           for (const auto& m : t.twoFactorStorage.methods())
                               ids.push_back(m.config ? m.config->phoneNumber.value_or("") : "");
                           return ids;
                       },
                       NotificationName::twoFactorAuthMethodsDidChange},
        MemberDataKind{"DNSServers", kDNSPath,
                       [](const std::string& tag) { return R"([{"ip_address":")" + tag + R"("}])"; },
                       [](StaleAnswerTest& t) -> DataUpdateManager& {
                           return t.make(t.dns, t.dnsStorage);
                       },
                       [](StaleAnswerTest& t) {
                           std::vector<std::string> ids;
                           for (const auto& d : t.dnsStorage.servers()) ids.push_back(d.ipAddress);
                           return ids;
                       },
                       NotificationName::sablegateDNSServersDidChange}),
    [](const auto& info) { return info.param.name; });

// The database as the catalogue manager is given it: it notes whether each write comes from the
// main thread, holds the writes that come from other threads at its door while the test wants,
// and fails them while `failing` holds.
class DoorDatabase final : public Database {
  public:
    // Only a reference is kept, so the inner database has to outlive this one.
    explicit DoorDatabase(Database& inner) : inner_(inner) {}

    bool save(const WriteBlock& block) override { return write(block, false); }
    bool saveReplacing(const WriteBlock& block) override { return write(block, true); }
    // Reads pass straight through, even while writes are held.
    bool read(const ReadBlock& block) const override { return inner_.read(block); }

    void hold() {
        std::lock_guard lock(mutex_);
        // Holds back only writes that come to the door afterwards; one that has already passed
        // goes on.
        held_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // The lock is released before the waiting threads are woken, so they can take it at once.
        opened_.notify_all();
    }
    // Counts only writes that are really being held. With the door open, a write adds and removes
    // itself under one lock without releasing it, so no other thread can see it in the count.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    // Atomic because the threads that write and the test's own thread use these without the lock.
    std::atomic<int> fromMain{0};
    std::atomic<int> fromWorkers{0};
    std::atomic<bool> failing{false};

  private:
    bool write(const WriteBlock& block, bool replacing) {
        // Writes from the main thread are never held: the test opens the door from that same
        // thread, so waiting here would block it for good.
        if (platform::DispatchQueue::isMainThread()) {
            ++fromMain;
        } else {
            ++fromWorkers;
            std::unique_lock lock(mutex_);
            ++waiting_;
            // The condition is checked again after each wake-up, and the lock is given up while
            // waiting so that `open` and `waiting` can get in.
            opened_.wait(lock, [&] { return !held_; });
            --waiting_;
            // Looked at only after the door has opened, so a test can still decide the outcome of
            // a write it is holding. The block is then not run at all, and the false result tells
            // the caller that nothing was stored.
            if (failing) return false;
        }
        // Reached without the lock, which ended with the branch above, so a slow write does not
        // block `hold`, `open` or `waiting`.
        return replacing ? inner_.saveReplacing(block) : inner_.save(block);
    }

    Database& inner_;
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool held_ = false;
    int waiting_ = 0;
};

class CatalogueStoreTest : public DataUpdateTest {
  protected:
    // The door belongs to this class and is gone before the base destructor runs, so the manager
    // that writes through it has to be destroyed here. The door is opened first, or a writer still
    // held there would never finish.
    ~CatalogueStoreTest() override {
        door.open();
        servers.reset();
    }
    ServerBundlesUpdateManager& makeServersBehindDoor() {
        // Only the manager writes through the door. The storage keeps reading the real database,
        // so the tests can look at the tables while a write is held.
        servers =
            std::make_unique<ServerBundlesUpdateManager>(*api, bundleStorage, door, *session, environment());
        return *servers;
    }
    std::vector<std::string> storedIdentifiers() const {
        std::vector<std::string> ids;
        for (const auto& b : bundleStorage.bundles(std::nullopt, std::nullopt)) {
            ids.push_back(b->identifier.value_or(""));
        }
        return ids;
    }

    DoorDatabase door{database};
};

// The catalogue is written away from the main thread, which goes on meanwhile; only once the write
// has committed is the fetch over and the new catalogue announced.
TEST_F(CatalogueStoreTest, TheCatalogueIsStoredOffTheMainThreadAndAnnouncedOnceStored) {
    signIn();
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    Counter posted(center, NotificationName::serverBundlesDidChangeNotification);
    // Has to come before the manager is made, since the write could otherwise get through first.
    door.hold();
    auto& manager = makeServersBehindDoor();
    // Also proves that the write is on another thread: one from the main thread is not held and
    // would never be counted here.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return door.waiting() == 1; }));
    // Gives the main thread the chance to do anything it had queued. The fetch must still be open
    // afterwards, with nothing stored, announced or marked as valid.
    platform::testing::drainMainQueue();
    EXPECT_TRUE(manager.updateInProgress());
    EXPECT_EQ(posted.count, 0);
    EXPECT_EQ(storedBundles(), 0u);
    EXPECT_FALSE(storedValidity());

    door.open();
    awaitIdle(manager);
    EXPECT_EQ(storedBundles(), 2u);
    EXPECT_EQ(posted.count, 1);
    EXPECT_TRUE(storedValidity());
    EXPECT_EQ(door.fromMain, 0);
    // Exactly one write, so the whole answer is stored in one go and not bundle by bundle.
    EXPECT_EQ(door.fromWorkers, 1);
}

// A sign-out while the catalogue waits to be written: the sign-out empties the tables at once, and
// the old member's catalogue is neither written after it nor announced, nor does it set the
// validity. The next member's own catalogue is fetched and stored as usual.
TEST_F(CatalogueStoreTest, ASignOutWhileTheCatalogueIsBeingStoredLeavesNothingOfIt) {
    signIn();
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    door.hold();
    auto& manager = makeServersBehindDoor();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return door.waiting() == 1; }));
    Counter posted(center, NotificationName::serverBundlesDidChangeNotification);

    // Runs on the main thread while the other thread is still held, so it must not wait for that
    // write to end.
    session->logout(true);
    EXPECT_EQ(storedBundles(), 0u);
    // Lets the old write go on after the tables have been emptied, the order in which it could
    // bring the old member's data back.
    door.open();
    // The tables are empty right after the sign-out anyway; only once the drop has been logged
    // does an empty table show that the late write did nothing.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return log.count("Dropped the answer of a fetch made for an earlier session") == 1; }));
    platform::testing::drainMainQueue();
    EXPECT_EQ(storedBundles(), 0u);
    EXPECT_EQ(posted.count, 0);
    EXPECT_FALSE(storedValidity());
    EXPECT_FALSE(manager.updateInProgress());
    EXPECT_FALSE(manager.hasScheduledRetry());

    storeOrganization();
    scriptMember("u-2");
    // A service without gateways, so exactly one bundle is stored and the whole list can be
    // compared with "of-b".
    backend.enqueue("GET", kBundlesPath,
                    Answer::json(R"([{"id":1,"identifier":"of-b","type":"filtration"}])"));
    auto member = session->authorize(UserAuthData("access-2", "renew-2"));
    ASSERT_TRUE(settle(member));
    ASSERT_TRUE(member.isFulfilled());
    // Waits for the announcement, which comes after the write, so the stored list can be read
    // next.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return posted.count == 1; }));
    awaitIdle(manager);
    EXPECT_EQ(storedIdentifiers(), std::vector<std::string>{"of-b"});
    EXPECT_EQ(posted.count, 1);
}

// A write that fails off the main thread is a failure as before: nothing is announced, the
// validity stays unset, and the fetch is tried again; the retry stores and announces.
TEST_F(CatalogueStoreTest, AFailedWriteIsAFailureAndIsRetried) {
    signIn();
    // A handler answers every request alike, so the first fetch and the retry get the same good
    // answer and only the write can make the difference.
    backend.setHandler("GET", kBundlesPath, [](const RecordedRequest&) { return Answer::json(kBundles); });
    Counter posted(center, NotificationName::serverBundlesDidChangeNotification);
    // Set before the manager is made, because the constructor starts the fetch whose write has to
    // fail.
    door.failing = true;
    auto& manager = makeServersBehindDoor();
    awaitIdle(manager);
    EXPECT_EQ(posted.count, 0);
    EXPECT_EQ(storedBundles(), 0u);
    EXPECT_FALSE(storedValidity());
    ASSERT_TRUE(manager.hasScheduledRetry());
    appLogger().flush();
    EXPECT_EQ(log.count("Update failed (the answer could not be stored); retrying in"), 1u);

    door.failing = false;
    // Runs the pending retry without waiting out its random delay; the false result would mean
    // that no timer was armed.
    ASSERT_TRUE(clock.runNext());
    platform::testing::drainMainQueue();
    awaitIdle(manager);
    // The retry asks the backend again instead of writing the first answer a second time.
    EXPECT_EQ(bundleRequests(), 2u);
    EXPECT_EQ(storedBundles(), 2u);
    EXPECT_EQ(posted.count, 1);
    EXPECT_TRUE(storedValidity());
}

TEST_F(DataUpdateTest, AForcedUpdateCancelsThePendingRefreshAndCompletesOnlyOnSuccess) {
    signIn();
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    auto& manager = makeServers();
    awaitIdle(manager);
    ASSERT_TRUE(manager.hasScheduledUpdate());
    // The timed refresh is the only timer, so its cancellation can be checked without confusion.
    ASSERT_EQ(clock.pendingCount(), 1u);

    std::vector<bool> completions;
    backend.enqueue("GET", kBundlesPath, Answer::error(503, 503));
    manager.update(true, [&](bool ok) { completions.push_back(ok); });
    // Checked before the answer is in: the pending refresh is cancelled when the update starts,
    // not when it ends.
    EXPECT_FALSE(manager.hasScheduledUpdate());
    awaitIdle(manager);
    EXPECT_EQ(bundleRequests(), 2u);
    // The failed attempt does not call the completion with false. It is kept until a retry
    // succeeds, so callers must not count on hearing of each failure.
    EXPECT_TRUE(completions.empty());

    // The retry succeeds and completes the kept completion, once.
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    ASSERT_TRUE(manager.hasScheduledRetry());
    ASSERT_TRUE(clock.runNext());
    platform::testing::drainMainQueue();
    awaitIdle(manager);
    EXPECT_EQ(bundleRequests(), 3u);
    // A single entry, so keeping the completion across the retry did not make it run twice.
    EXPECT_EQ(completions, std::vector<bool>{true});
}

// The main view's "check again": a catalogue that is still valid is fetched at once, the pending
// completion is dropped, and the new list is announced.
TEST_F(DataUpdateTest, CheckAgainFetchesAValidCatalogueAtOnceAndDropsThePendingCompletion) {
    signIn();
    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    auto& manager = makeServers();
    awaitIdle(manager);
    // Makes sure that the fetch below comes from the refresher's request and not from an expired
    // copy.
    ASSERT_FALSE(manager.isExpired());
    bool oldCompletionRan = false;
    // Stands for a completion that an earlier request left behind.
    manager.setOnUpdateCallback([&](bool) { oldCompletionRan = true; });
    Counter bundlesPosted(center, NotificationName::serverBundlesDidChangeNotification);

    backend.enqueue("GET", kBundlesPath, Answer::json(kBundles));
    ServerBundlesRefresher refresher(manager);
    refresher.refreshNow();
    EXPECT_TRUE(refresher.updateInProgress());
    awaitIdle(manager);
    EXPECT_EQ(bundleRequests(), 2u);
    EXPECT_EQ(bundlesPosted.count, 1);
    EXPECT_FALSE(oldCompletionRan);
    // The old completion must be gone and not merely unused so far, or a later fetch could still
    // run it.
    EXPECT_FALSE(manager.hasUpdateCallback());
}

TEST_F(DataUpdateTest, TheDistanceMovedDecidesWhetherTheCatalogueIsFetchedAnew) {
    signIn();
    // Every request gets the same answer, so a wrong extra fetch shows in the count and not as an
    // error.
    backend.setHandler("GET", kBundlesPath, [](const RecordedRequest&) { return Answer::json(kBundles); });
    auto& manager = makeServers();
    awaitIdle(manager);
    ASSERT_EQ(bundleRequests(), 1u);

    struct Case {
        platform::UserInfo userInfo;
        // A running total that starts at the first fetch: the three cases that must not fetch
        // leave it at 1, and the last raises it to 2.
        std::size_t requestsAfter;
    };
    // The limit itself does not count: 500000 keeps the catalogue and 500001 fetches a new one. An
    // empty distance and user info without the key are both taken as no reason to fetch.
    const std::vector<Case> cases{
        {{{NotificationUserInfoKey::distance, std::optional<double>(500000)}}, 1},
        {{{NotificationUserInfoKey::distance, std::optional<double>()}}, 1},
        {{}, 1},
        {{{NotificationUserInfoKey::distance, std::optional<double>(500001)}}, 2},
    };
    for (const auto& c : cases) {
        center.post(NotificationName::userLocationDidChange, nullptr, c.userInfo);
        // Returns at once if the notification started nothing, so this works for both outcomes.
        awaitIdle(manager);
        EXPECT_EQ(bundleRequests(), c.requestsAfter);
    }
    EXPECT_TRUE(manager.hasScheduledUpdate());
}

TEST_F(DataUpdateTest, WaitsForAnUpdateOnlyWhileTheLocationIsBeingRefreshedAndTheCopyIsStale) {
    signIn();
    backend.setHandler("GET", kBundlesPath, [](const RecordedRequest&) { return Answer::json(kBundles); });
    auto& manager = makeServers();
    awaitIdle(manager);
    EXPECT_FALSE(manager.isWaitingForUpdate());

    // The held answer keeps the location refresh running while the state of the copy is changed.
    backend.enqueue("GET", kApi + "/users/current/insights", Answer::json(R"({"country_code":"GB"})").held());
    session->updateUserLocation();
    ASSERT_TRUE(session->updatingUserLocation());
    EXPECT_FALSE(manager.isWaitingForUpdate());  // the copy is still valid
    // Makes the second condition true as well; the checks around it show that a running location
    // refresh is not enough by itself.
    manager.invalidate();
    EXPECT_TRUE(manager.isWaitingForUpdate());
    // Released only once the request is held: a release before it arrives would keep it forever.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    backend.releaseHeld();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !session->updatingUserLocation(); }));
    // The copy is still out of date here, but with the location refresh over there is nothing left
    // to wait for.
    EXPECT_FALSE(manager.isWaitingForUpdate());
}

// Booleans, whole numbers and strings are kept as text. A fraction, an object and null are stored
// as settings without a value, so the entry itself is not lost and does not fail the answer.
TEST_F(DataUpdateTest, SettingValuesBecomeText) {
    signIn();
    backend.enqueue("GET", kSettingsPath, Answer::json(R"([
        {"identifier":"force_ward_mode","type":"bool","group":"g","description":"d","value":true},
        {"identifier":"n","value":5},
        {"identifier":"t","value":"x"},
        {"identifier":"f","value":1.5},
        {"identifier":"o","value":{"a":1}},
        {"identifier":"z","value":null}])"));
    organizationSettings = std::make_unique<OrganizationSettingsUpdateManager>(*api, settingsStorage, database,
                                                                               *session, environment());
    awaitIdle(*organizationSettings);
    std::vector<std::optional<std::string>> values;
    for (const auto& setting : settingsStorage.settings()) values.push_back(setting.value);
    // Compared in the order of the answer, which the store has to keep.
    EXPECT_EQ(values, (std::vector<std::optional<std::string>>{"true", "5", "x", std::nullopt, std::nullopt,
                                                               std::nullopt}));
    EXPECT_EQ(settingsStorage.settings()[0],
              (OrganizationSetting{"force_ward_mode", "bool", "g", "d", "true"}));
}

// Every fault leaves the stored copy and its validity as they were, posts nothing, and is tried
// again 1 to 15 s later.
struct Fault {
    std::string name;
    std::string path;
    Answer answer;
};
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class DataUpdateFaultTest : public DataUpdateTest, public ::testing::WithParamInterface<Fault> {
  protected:
    // Any path not named here falls to the catalogue's manager. A fault on the services or
    // two-factor path needs its own line, or the test would drive the wrong manager.
    DataUpdateManager& managerFor(const std::string& path) {
        if (path == kSettingsPath) return *organizationSettings;
        if (path == kDNSPath) return *dns;
        return *servers;
    }
};

TEST_P(DataUpdateFaultTest, KeepsTheStoredCopyAndRetries) {
    const auto& fault = GetParam();
    makeSession();
    makeAll();
    // Every answer is a good one, except on the fault's path while `faulty` holds (the HTTP client
    // may send a GET again by itself when a kept-alive connection drops, so each request gets it).
    std::atomic<bool> faulty{false};
    const std::vector<std::pair<std::string, std::string>> good{{kBundlesPath, kBundles},
                                                                {kServicesPath, kServices},
                                                                {kSettingsPath, kSettings},
                                                                {kTwoFactorPath, kTwoFactor},
                                                                {kDNSPath, kDNS}};
    for (const auto& [path, body] : good) {
        // Path and body are copied into the handler, which goes on answering after this loop has
        // ended. `faulty` is taken by reference so that the test can switch the fault on and off
        // later.
        backend.setHandler("GET", path, [&, path = path, body = body](const RecordedRequest&) {
            return faulty && path == fault.path ? fault.answer : Answer::json(body);
        });
    }
    signIn();
    // The first round is a good one, so there is a stored copy that the fault could damage.
    awaitAllIdle();
    auto& manager = managerFor(fault.path);
    // For the catalogue this gives "servers.validUntilKey".
    const std::string key = std::string(DataUpdateManager::rawValue(manager.identifier())) + ".validUntilKey";
    // Taken as one value, so a fault in one kind that disturbed another would be noticed too.
    const auto stored = std::make_tuple(storedBundles(), settingsStorage.settings(), dnsStorage.servers());

    Counter bundlesPosted(center, NotificationName::serverBundlesDidChangeNotification);
    Counter settingsPosted(center, NotificationName::organizationSettingsDidChange);
    Counter dnsPosted(center, NotificationName::sablegateDNSServersDidChange);
    // Switched on only when all the managers are idle, so the next fetch on the fault's path is
    // the one that fails.
    faulty = true;
    const auto requests = backend.requests("GET", fault.path).size();
    // The timed refresh fetches and gets the fault.
    const double validity = seconds(clock.now()) + 10;
    // Ten seconds is far less than the other managers' waits, so only this manager's refresh falls
    // due in the step below.
    manager.setValidUntil(validity);
    advanceAndSettle(manager, 10s);
    const auto afterFault = backend.requests("GET", fault.path).size();
    // Asks for more and not for exactly one more, since the HTTP client may have repeated the
    // request itself.
    ASSERT_GT(afterFault, requests);
    EXPECT_EQ(std::make_tuple(storedBundles(), settingsStorage.settings(), dnsStorage.servers()), stored);
    EXPECT_EQ(bundlesPosted.count + settingsPosted.count + dnsPosted.count, 0);
    // The time has passed but the stored value has not moved, so the copy still counts as due
    // after a failed fetch.
    EXPECT_EQ(storedValidity(key.c_str()), validity);
    ASSERT_TRUE(manager.hasScheduledRetry());
    auto delays = clock.pendingDelays();
    ASSERT_FALSE(delays.empty());
    // The other managers' refreshes are at least 3650 s away by now (3660 less the 10 that
    // passed), so a delay of up to 15 s can only be the retry.
    EXPECT_GE(delays.front(), 1s);
    EXPECT_LE(delays.front(), 15s);

    // The retry fetches again and this time succeeds.
    faulty = false;
    ASSERT_TRUE(clock.runNext());
    platform::testing::drainMainQueue();
    awaitIdle(manager);
    EXPECT_EQ(backend.requests("GET", fault.path).size(), afterFault + 1);
    // The sum over three counters is one, so only the kind that was fetched again is announced.
    EXPECT_EQ(bundlesPosted.count + settingsPosted.count + dnsPosted.count, 1);
    // The good answer carries no Expires date, so the ordinary wait of at least 3660 s applies
    // again.
    EXPECT_GE(*storedValidity(key.c_str()), seconds(clock.now()) + 3660);
}

// The rows cover an error status, a body that cannot be read, an empty body, a broken connection
// and entries without a required field. In the last two rows the JSON itself is valid, yet one
// incomplete entry makes the whole answer fail.
INSTANTIATE_TEST_SUITE_P(
    Faults, DataUpdateFaultTest,
    ::testing::Values(Fault{"ServiceUnavailable", kBundlesPath, Answer::error(503, 503)},
                      Fault{"NotJSON", kBundlesPath, Answer::raw("<html>oops</html>", 200, "text/html")},
                      Fault{"EmptyAnswer", kBundlesPath, Answer::raw("", 200)},
                      Fault{"DroppedConnection", kBundlesPath, Answer::dropConnection()},
                      Fault{"SettingWithoutIdentifier", kSettingsPath, Answer::json(R"([{"value":true}])")},
                      Fault{"DNSServerWithoutAddress", kDNSPath, Answer::json(R"([{"address":"10.0.0.1"}])")}),
    [](const auto& info) { return info.param.name; });

// After the retries, the normal schedule: the next timed refresh one hour plus 60...3600 s later.
TEST_F(DataUpdateTest, WhenTheRetriesRunOutTheNormalScheduleTakesOver) {
    signIn();
    backend.setHandler("GET", kBundlesPath, [](const RecordedRequest&) { return Answer::error(503, 503); });
    auto& manager = makeServers();
    awaitIdle(manager);
    // Three retries after the first attempt make four requests, after which no further retry may
    // be armed.
    for (int retry = 0; retry < 3; ++retry) {
        ASSERT_TRUE(manager.hasScheduledRetry()) << retry;
        ASSERT_TRUE(clock.runNext());
        platform::testing::drainMainQueue();
        awaitIdle(manager);
    }
    EXPECT_EQ(bundleRequests(), 4u);
    EXPECT_FALSE(manager.hasScheduledRetry());
    ASSERT_TRUE(manager.hasScheduledUpdate());
    const auto delays = clock.pendingDelays();
    // One timer in all, so no retry is left over beside the ordinary refresh.
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_GE(delays[0], 3660s);
    EXPECT_LE(delays[0], 7200s);
    EXPECT_TRUE(manager.isExpired());  // the stored validity is as it was

    // Past the normal schedule: a fifth fetch, and a new series of retries begins.
    advanceAndSettle(manager, 7200s);
    EXPECT_EQ(bundleRequests(), 5u);
    EXPECT_TRUE(manager.hasScheduledRetry());
}

// What fell due while the machine slept or the network was away is fetched on wake and when the
// network is reachable again; a notice while the copy is valid fetches nothing.
TEST_F(DataUpdateTest, AWakeAndAReachableNetworkRefreshWhatIsDue) {
    struct Case {
        const char* name;
        std::function<void()> notice;
    };
    // Each notice is a function so that it can be sent twice: once while the copy is valid and
    // once when it is due.
    const std::vector<Case> cases{
        {"wake", [&] { power.post(platform::power::PowerEvent::didWake); }},
        {"reachable", [&] {
             center.post(NotificationName::networkStatusDidChange, nullptr,
                         {{NotificationUserInfoKey::networkStatus, NetworkStatus::reachable("home")}});
         }},
    };
    signIn();
    backend.setHandler("GET", kBundlesPath, [](const RecordedRequest&) { return Answer::json(kBundles); });
    auto environment = this->environment();
    // Has to be set before the manager is made, because the environment is handed over in the
    // constructor.
    environment.powerEvents = &power;
    servers = std::make_unique<ServerBundlesUpdateManager>(*api, bundleStorage, database, *session, environment);
    awaitIdle(*servers);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew in each round, because the cases share one manager and the total keeps
        // growing.
        const auto before = bundleRequests();
        c.notice();
        awaitIdle(*servers);
        EXPECT_EQ(bundleRequests(), before);  // still valid

        // The validity passes while the timers stand still (as in sleep): the notice fetches.
        defaults.set("servers.validUntilKey", seconds(clock.now()) - 1);
        // Only the stored value was changed, past the manager, so no timer was armed for it. The
        // fetch can therefore come only from the notice.
        c.notice();
        awaitIdle(*servers);
        EXPECT_EQ(bundleRequests(), before + 1);
        // The new answer has set a fresh validity, which the next case needs for its first check.
        EXPECT_FALSE(servers->isExpired());
    }
    // Other notices fetch nothing.
    defaults.set("servers.validUntilKey", seconds(clock.now()) - 1);
    const auto before = bundleRequests();
    power.post(platform::power::PowerEvent::willSleep);
    center.post(NotificationName::networkStatusDidChange, nullptr,
                {{NotificationUserInfoKey::networkStatus, NetworkStatus::notReachable()}});
    awaitIdle(*servers);
    EXPECT_EQ(bundleRequests(), before);
}

}  // namespace
}  // namespace orbis::testing
