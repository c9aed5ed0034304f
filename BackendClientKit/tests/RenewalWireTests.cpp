// Unauthorized answers: one token renewal for the whole process, parked calls resent or failed.
#include "WireFixture.h"

namespace wiretest {
namespace {

// These are full paths as the backend sees them, including the /v1 that the fixture puts into the
// API base address. Handlers, queued answers and recorded requests are all looked up by these same
// strings.
const char* const kUser = "/v1/users/current";
const char* const kServices = "/v1/users/current/services";
const char* const kBundles = "/v1/users/current/servers/bundles";
const char* const kRenew = "/v1/tokens/renew";

// The fixture's storage starts with access-1, which no handler here accepts, so a first call gets
// a 401 and is resent only after a renewal has stored access-2. Tests queue the renewal's answer
// themselves, and that answer decides how the parked calls end.
class RenewalWireTest : public WireTest {
  protected:
    void SetUp() override {
        WireTest::SetUp();
        // Every call succeeds with the renewed token and is unauthorized (code 1001) otherwise.
        for (const char* path : {kUser, kServices, kBundles}) {
            // The lambda copies the pointer, not the loop variable. The pointer leads to a string
            // literal, so it stays valid for as long as the backend keeps the handler.
            backend.setHandler("GET", path, [path](const RecordedRequest& r) {
                if (r.header("Authorization") != basic("access-2"))
                    return Answer::error(401, 1001, "expired");
                // The user call decodes a single object, the other two decode lists, so those get
                // an empty array.
                return Answer::json(std::string(path) == kUser ? R"({"id":7})" : "[]");
            });
        }
        users = manager<UsersManager>();
        bundles = manager<ServerBundlesManager>();
        // Both sessions write into the same log, which gives one common order of events across the
        // two managers.
        users->networkSession->sessionManager->addEventMonitor(log);
        bundles->networkSession->sessionManager->addEventMonitor(log);
    }

    // Three calls of two managers, each with its own session.
    void sendThreeCalls() {
        users->getCurrentUser<User>(user.onSuccess(), user.onFailure());
        bundles->getBundles<ServerBundle>(catalogue.onSuccess(), catalogue.onFailure());
        users->getUserServices<UserService>(services.onSuccess(), services.onFailure());
    }
    bool allDone() { return user.done() && catalogue.done() && services.done(); }

  public:
    std::shared_ptr<UsersManager<Tokens>> users;
    std::shared_ptr<ServerBundlesManager<Tokens>> bundles;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    // The callbacks write into these members through a pointer, so they belong to the fixture and
    // not to the method that sends the calls.
    Outcome<User> user;
    Outcome<std::vector<ServerBundle>> catalogue;
    Outcome<std::vector<UserService>> services;
};

TEST_F(RenewalWireTest, OneRenewalForThreeParkedCallsThenResentInArrivalOrder) {
    // Holding the answer back keeps the renewal open until all three calls have had their 401.
    // Without that, a slow call could go out with access-2 already and never be parked.
    backend.enqueue("POST", kRenew, Answer::json(R"({"token":"access-2","renew_token":"renew-2"})").held());
    sendThreeCalls();
    // All three are parked behind the one renewal, which the backend holds back.
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return UnauthorizedRequestsQueue::shared().parkedCount() == 3 && backend.heldCount() == 1; }));
    EXPECT_TRUE(UnauthorizedRequestsQueue::shared().isRefreshing());

    backend.releaseHeld();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return allDone(); }));
    // allDone() is satisfied by the first callback of each call. The exact counts also catch a
    // success that was reported twice.
    EXPECT_EQ(user.successCount, 1);
    EXPECT_EQ(catalogue.successCount, 1);
    EXPECT_EQ(services.successCount, 1);
    EXPECT_EQ(user.response->data->id, 7);

    const auto renewals = backend.requests("POST", kRenew);
    ASSERT_EQ(renewals.size(), 1u);
    EXPECT_FALSE(renewals[0].header("Authorization"));  // the renewal never carries one
    // The whole form is compared, so a field besides the renew token would fail the test too. The
    // value renew-1 comes from the tokens the fixture stored.
    EXPECT_EQ(renewals[0].formFields(),
              (std::multimap<std::string, std::string>{{"renew_token", "renew-1"}}));
    // The answer names no user id, and the stored id 7 is gone afterwards: the renewed tokens
    // replace the old ones as a whole and are not merged with them.
    EXPECT_EQ(storage->tokens(), Tokens(std::nullopt, "access-2", "renew-2"));

    // The order in which the 401 answers arrived is the order of the resends, each with the new token.
    std::vector<std::uint64_t> unauthorized, resent;
    // If the 401 answers arrive for tasks A, C, B, the sends with retry count 1 have to be logged
    // as A, C, B. A task keeps its identifier when it is resent, which makes the two lists
    // comparable.
    for (const auto& e : log->events) {
        if (!e.send && e.status == 401) unauthorized.push_back(e.task);
        if (e.send && e.retryCount == 1) {
            resent.push_back(e.task);
            EXPECT_EQ(e.authorization, basic("access-2"));
        }
    }
    // Two empty lists would also be equal, so the count has to be checked before the order means
    // anything.
    EXPECT_EQ(unauthorized.size(), 3u);
    EXPECT_EQ(resent, unauthorized);
    for (const char* path : {kUser, kServices, kBundles})
        EXPECT_EQ(backend.requests("GET", path).size(), 2u) << path;
}

TEST_F(RenewalWireTest, RefusedRenewTokenDeletesTokensOnceAndFailsEveryParkedCall) {
    // The 400 with code 1009 is a refusal of the renew token itself, unlike the 401 with code 1001
    // that the calls received. It is held until all three are parked, so that one refusal has to
    // settle them together.
    backend.enqueue("POST", kRenew, Answer::error(400, 1009, "renew token expired").held());
    sendThreeCalls();
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return UnauthorizedRequestsQueue::shared().parkedCount() == 3 && backend.heldCount() == 1; }));
    backend.releaseHeld();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return allDone(); }));

    // Three calls fail, but the tokens are deleted by the one renewal and not once for each call.
    EXPECT_EQ(storage->deleteCount, 1);
    EXPECT_FALSE(storage->tokens());
    // Each call reports the renewal's error, with its code 1009 and its text, in place of its own
    // "expired" answer with code 1001.
    for (const auto* error : {&user.error, &catalogue.error, &services.error}) {
        auto exception = std::dynamic_pointer_cast<const ClientAPIException>(*error);
        ASSERT_TRUE(exception);
        EXPECT_EQ(exception->kind(), ClientAPIException::Case::invalidRenewTokenException);
        EXPECT_EQ(exception->code(), 1009);
        EXPECT_EQ(exception->localizedDescription(), "renew token expired");
    }
    EXPECT_EQ(user.failureCount + catalogue.failureCount + services.failureCount, 3);
    EXPECT_EQ(backend.requests("POST", kRenew).size(), 1u);
    // One request per path shows that nothing was resent after the refusal.
    for (const char* path : {kUser, kServices, kBundles})
        EXPECT_EQ(backend.requests("GET", path).size(), 1u) << path;
}

TEST_F(RenewalWireTest, RenewalThatDoesNotDecodeFailsParkedCallsWithTheirOwnErrorAndKeepsTokens) {
    // The token is a number where text is expected, so the answer yields no tokens although it is
    // not an error answer. It needs no holding back, as only one call is waiting.
    backend.enqueue("POST", kRenew, Answer::json(R"({"token":12})"));
    users->getCurrentUser<User>(user.onSuccess(), user.onFailure());
    ASSERT_TRUE(wait(user));
    EXPECT_EQ(user.failureCase(), ClientAPIException::Case::unauthorizedException);
    // An unusable answer says nothing about the renew token, so the stored tokens stay untouched.
    // Only the refusal in the test above deletes them.
    EXPECT_EQ(storage->tokens(), Tokens(7, "access-1", "renew-1"));
    EXPECT_EQ(storage->deleteCount, 0);
}

TEST_F(RenewalWireTest, ParkedCallsFailWhenTheRenewingManagerGoesAway) {
    backend.enqueue("POST", kRenew, Answer::json(R"({"token":"access-2","renew_token":"renew-2"})").held());
    users->getCurrentUser<User>(user.onSuccess(), user.onFailure());
    // A held answer proves that the renewal is under way, started by the user call. If the bundles
    // call went out earlier, its manager might be the one that renews, and the reset below would
    // test something else.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    bundles->getBundles<ServerBundle>(catalogue.onSuccess(), catalogue.onFailure());
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return UnauthorizedRequestsQueue::shared().parkedCount() == 2; }));

    users.reset();  // the manager whose handler started the renewal
    ASSERT_TRUE(wait(catalogue));
    EXPECT_EQ(catalogue.failureCase(), ClientAPIException::Case::unauthorizedException);
    EXPECT_FALSE(UnauthorizedRequestsQueue::shared().isRefreshing());
    // The answer is let go only after its manager has gone, and the queue is drained so that a
    // late delivery would show in the checks below. The token must still be access-1, not
    // access-2.
    backend.releaseHeld();
    platform::testing::drainMainQueue();
    EXPECT_FALSE(user.done());  // its session went with its manager
    EXPECT_EQ(storage->tokens()->token, "access-1");
}

TEST_F(RenewalWireTest, ARequestIsRenewedAtMostOnce) {
    // This replaces the handler from SetUp, so even access-2 is answered with a 401. The expected
    // traffic is a first request, one renewal and one resend, whose 401 goes to the caller without
    // another renewal.
    backend.setHandler("GET", kUser, [](const RecordedRequest&) { return Answer::error(401, 1001); });
    backend.enqueue("POST", kRenew, Answer::json(R"({"token":"access-2","renew_token":"renew-2"})"));
    users->getCurrentUser<User>(user.onSuccess(), user.onFailure());
    ASSERT_TRUE(wait(user));
    EXPECT_EQ(user.failureCase(), ClientAPIException::Case::unauthorizedException);
    EXPECT_EQ(backend.requests("POST", kRenew).size(), 1u);
    EXPECT_EQ(backend.requests("GET", kUser).size(), 2u);
}

TEST_F(RenewalWireTest, CallsWithoutRenewalAreNeverParked) {
    struct Case {
        const char* name;
        // Returns what must stay alive until the answer (a manager's session delivers nothing once gone).
        std::function<std::shared_ptr<void>(RenewalWireTest&, Outcome<Tokens>&)> send;
    };
    // The authentication host's answers, a signed-out member, a refresher that cannot build a request.
    const Case cases[] = {
        {"sign-in on the authentication host",
         [](RenewalWireTest& t, Outcome<Tokens>& o) {
             // This manager is local to the lambda, so it has to be returned to outlive the
             // request. The next case returns null because the fixture already owns its manager.
             auto auth = std::make_shared<AuthenticationManager<Tokens>>(t.configuration, t.storage, nullptr,
                                                                         nullptr, std::nullopt);
             auth->login<Tokens>("m", "p", o.onSuccess(), o.onFailure());
             return auth;
         }},
        {"signed out",
         [](RenewalWireTest& t, Outcome<Tokens>& o) {
             // The tokens stay removed after the loop, which is why the last part of the test
             // stores its own.
             t.storage->setTokens(std::nullopt);
             // Decoding to Tokens only serves to fit the outcome type of the table. The answer is
             // a 401, so no user is decoded.
             t.users->getCurrentUser<Tokens>(o.onSuccess(), o.onFailure());
             return nullptr;
         }},
    };
    backend.setHandler("POST", "/auth/v1/tokens",
                       [](const RecordedRequest&) { return Answer::error(401, 1001, "no"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome<Tokens> outcome;
        // The result needs a name: a discarded one would be destroyed at the end of this
        // statement, before the answer arrives.
        auto keepAlive = c.send(*this, outcome);
        ASSERT_TRUE(wait(outcome));
        EXPECT_EQ(outcome.failureCase(), ClientAPIException::Case::unauthorizedException);
        EXPECT_EQ(UnauthorizedRequestsQueue::shared().parkedCount(), 0u);
    }
    EXPECT_TRUE(backend.requests("POST", kRenew).empty());

    // Tokens without a renew token: parked, but no renewal can be made; the call fails with its own error.
    storage->setTokens(Tokens(1, "access-1", std::nullopt));
    users->getCurrentUser<User>(user.onSuccess(), user.onFailure());
    ASSERT_TRUE(wait(user));
    EXPECT_EQ(user.failureCase(), ClientAPIException::Case::unauthorizedException);
    EXPECT_TRUE(backend.requests("POST", kRenew).empty());
}

// An application mapper with its own error type: nothing is ever parked.
class ForeignMapper final : public ExceptionMapExtension {
  public:
    // The original error is dropped and only the status survives in the text: 401 gives "foreign
    // 401", and no status at all gives "foreign 0".
    ErrorPtr mapException(const EndpointProtocol*, const std::optional<Bytes>&, std::optional<int> status,
                          const ErrorPtr&) override {
        return std::make_shared<std::runtime_error>("foreign " + std::to_string(status.value_or(0)));
    }
};

TEST_F(RenewalWireTest, ForeignMapperErrorsAreNotParked) {
    // Configuration and storage are those of the other tests, with a usable renew token, so the
    // mapper is the only reason for the missing renewal.
    auto foreign = std::make_shared<UsersManager<Tokens>>(configuration, storage, nullptr,
                                                          std::make_shared<ForeignMapper>(), std::nullopt);
    foreign->getCurrentUser<User>(user.onSuccess(), user.onFailure());
    ASSERT_TRUE(wait(user));
    ASSERT_TRUE(user.error);
    EXPECT_STREQ(user.error->what(), "foreign 401");
    EXPECT_TRUE(backend.requests("POST", kRenew).empty());
}

TEST(RenewalRequest, GoesToTheCurrentApiHostAndNeedsARenewToken) {
    auto configuration =
        std::make_shared<Configuration>("https://auth.a/v1", "https://api.a/v1", std::nullopt, std::nullopt);
    // The refresher is built before the address changes. The request must still go to api.b, so
    // the address has to be read at each refresh and not copied at construction.
    ClientAPITokensRefreshExtension refresher(configuration);
    // Without tokens, or with tokens that lack a renew token, there is no request to build and the
    // result is empty.
    EXPECT_FALSE(refresher.refreshTokens(std::nullopt));
    EXPECT_FALSE(refresher.refreshTokens(Tokens(1, "t", std::nullopt)));
    configuration->baseAPIUrl = "https://api.b/v1";  // the member switched environment
    auto request = refresher.refreshTokens(Tokens(1, "t", "r"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->baseUrl, "https://api.b/v1");
    EXPECT_EQ(request->endpoint->parameters(), (Json{{"renew_token", "r"}}));
}

}  // namespace
}  // namespace wiretest
