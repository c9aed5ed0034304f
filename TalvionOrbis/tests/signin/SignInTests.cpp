// Looking up an organization, signing in by password and in the browser, and the hand-over to the
// second factor, against the fake backend, a real keychain and database, and the injected clock.
#include "BackendClientKit/ClientAPIException.h"
#include "Shared/API/B2BException.h"
#include "SignInFixture.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using Output = Authenticator::AuthenticatorOutput;

// Lookup -------------------------------------------------------------------------------------------

TEST_F(SignInTest, OrganizationLookupDecodesMethodsLenientlyAndStoresOnlyAfterSuccess) {
    // A row expects either `methods` or one of the two errors. Both errors are checked on a
    // rejected row: errorCase gives nullopt when the error is of another type, so the field left
    // empty proves the error did not come from that family.
    struct Case {
        const char* name;
        Answer answer;
        std::optional<std::vector<AuthMethod>> methods;  // none: rejected
        std::optional<ResponseError::Case> responseError;
        std::optional<B2BException::Case> backendError;
    };
    // Leniency stops at the element: an object with an unrecognised method, or with none, still
    // counts and becomes `unknown`, so "mixed" turns three elements into three methods. An element
    // that is no object, or a body that is no list, rejects the whole answer.
    const std::vector<Case> cases = {
        {"mixed", Answer::json(R"([{"method":"okta"},{"method":"sso"},{}])"),
         std::vector{AuthMethod::okta, AuthMethod::unknown, AuthMethod::unknown}, std::nullopt, std::nullopt},
        {"notAList", Answer::json(R"({"method":"okta"})"), std::nullopt,
         ResponseError::Case::invalidResponseData, std::nullopt},
        {"empty", Answer::raw("", 200), std::nullopt, ResponseError::Case::invalidResponseData, std::nullopt},
        {"elementNotAnObject", Answer::json(R"(["okta"])"), std::nullopt,
         ResponseError::Case::invalidResponseData, std::nullopt},
        {"unknownOrganization", Answer::error(404, 1001, "no such organization"), std::nullopt, std::nullopt,
         B2BException::Case::organizationNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "mixed" row stores "acme"; without this reset the rejected rows after it would find
        // that identifier and fail their nullopt check.
        defaults.remove(AppSettings::Key::organizationId);
        backend.enqueue("GET", kAuth + "/authentication-methods", c.answer);
        // Storing is chained with then(), so it runs only when the lookup is fulfilled. A rejected
        // lookup skips it and its error comes out of `looked` unchanged.
        auto looked = organizations->fetchOrganization("acme").then([this](std::vector<AuthMethod> methods) {
            return organizations->rememberOrganization("acme", methods);
        });
        ASSERT_TRUE(settle(looked));
        // The backend keeps the requests of earlier rows too, so only the last one belongs to this
        // row.
        EXPECT_EQ(
            backend.requests("GET", kAuth + "/authentication-methods").back().queryValues("organization"),
            std::vector<std::string>{"acme"});
        if (c.methods) {
            EXPECT_EQ(looked.valueIfFulfilled(), c.methods);
            EXPECT_EQ(organizations->organizationId(), "acme");
        } else {
            EXPECT_EQ(errorCase<ResponseError>(looked.errorIfRejected()), c.responseError);
            EXPECT_EQ(errorCase<B2BException>(looked.errorIfRejected()), c.backendError);
            EXPECT_EQ(organizations->organizationId(), std::nullopt);
        }
    }
}

// Password sign-in --------------------------------------------------------------------------------

TEST_F(SignInTest, PasswordSignInCompletesTheSession) {
    // A sign-in without a stored organization is rejected before anything is sent, so this comes
    // before the login.
    storeOrganization("acme");
    auto& auth = makeAuthenticator();
    // What was stored when the sign-in was announced.
    bool memberAtLogin = false;
    bool settingsAtLogin = false;
    std::optional<std::string> tokenAtLogin;
    // The stores are read inside the notification handler, because checks made after the promise
    // settles could not tell whether the member, the VPN login, the settings and the token were in
    // place before the announcement or only after it.
    auto observation = platform::observe(
        center, NotificationName::didLoginNotification, nullptr, [&](const platform::Notification&) {
            memberAtLogin = users.currentUser().has_value() && credentials.credentials() != nullptr;
            settingsAtLogin = defaults.contains(AppSettings::Key::mqttClientId) &&
                              defaults.boolean(AppSettings::Key::shouldInformAboutKeychain);
            tokenAtLogin = keychainItem(TokensStorage::kAccessTokenKey);
        });

    std::vector<std::string> clientIds;
    // The second round signs in over the session left by the first. It shows that the access token
    // is replaced ("access-0", then "access-1") and that a missing client identifier is generated
    // afresh.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        backend.enqueue(
            "POST", kAuth + "/tokens",
            Answer::json(R"({"token":"access-)" + std::to_string(round) + R"(","renew_token":"renew-1"})"));
        scriptMember();
        auto signedIn = auth.login("ada@example.org", "pa ss");
        ASSERT_TRUE(settle(signedIn));
        // The streamed message is evaluated only when the assertion fails, so errorIfRejected() is
        // not dereferenced for a fulfilled promise.
        ASSERT_EQ(signedIn.valueIfFulfilled(), Output::didAuth) << signedIn.errorIfRejected()->what();
        EXPECT_TRUE(memberAtLogin);
        EXPECT_TRUE(settingsAtLogin);
        // Cleared so that a true left by round 0 cannot pass for round 1. The token needs no such
        // reset: a stale "access-0" would differ from the "access-1" expected in round 1.
        settingsAtLogin = false;
        EXPECT_EQ(tokenAtLogin, "access-" + std::to_string(round));
        clientIds.push_back(defaults.string(AppSettings::Key::mqttClientId).value_or(""));
        // regex_match has to cover the whole string, so this means exactly 64 lower-case
        // hexadecimal digits. The empty string that stands for a missing setting fails here.
        EXPECT_TRUE(std::regex_match(clientIds.back(), std::regex("[0-9a-f]{64}")));
        defaults.remove(AppSettings::Key::mqttClientId);  // the next sign-in writes it anew
    }
    EXPECT_NE(clientIds[0], clientIds[1]);

    const auto requests = backend.requests();
    std::vector<std::string> paths;
    for (const auto& r : requests) paths.push_back(r.method + " " + r.path);
    // Only the first round is compared: the token request has to come first, since the member's
    // requests need its answer, and the credentials follow the member. The clock never moves in
    // this test, so no delayed analytics post gets in between.
    EXPECT_EQ(std::vector(paths.begin(), paths.begin() + 3),
              (std::vector<std::string>{"POST " + kAuth + "/tokens", "GET " + kApi + "/users/current",
                                        "GET " + kApi + "/users/current/services/credentials"}));
    // Comparing parsed JSON ignores the order of the keys but still fails on an extra or missing
    // field. The space in the password has to arrive as it was typed.
    EXPECT_EQ(BackendClientKit::Json::parse(requests[0].body),
              (BackendClientKit::Json{
                  {"organization", "acme"}, {"email", "ada@example.org"}, {"password", "pa ss"}}));
    // The member's requests carry the new access token.
    EXPECT_EQ(requests[1].header("Authorization"),
              "Basic " + QByteArray("token:access-0").toBase64().toStdString());

    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), "access-1");
    EXPECT_EQ(keychainItem(TokensStorage::kRefreshTokenKey), "renew-1");
    ASSERT_TRUE(users.currentUser().has_value());
    EXPECT_EQ(users.currentUser()->identifier, "u-1");
    EXPECT_EQ(users.currentUser()->email, "ada@example.org");
    auto login = credentials.credentials();
    // An assertion rather than an expectation, as the next lines dereference the pointer.
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->username(), "vpn-ada");
    EXPECT_EQ(login->password(), "vpn-pw");
    EXPECT_EQ(defaults.string(AppSettings::Key::organizationId), "acme");
    EXPECT_TRUE(defaults.boolean(AppSettings::Key::shouldInformAboutKeychain));
    // Neither the tokens nor the client identifier reach the log.
    for (const auto& secret : {std::string("access-0"), std::string("renew-1"), clientIds[0], clientIds[1]}) {
        EXPECT_EQ(log.count(secret), 0u) << secret;
    }
}

// What is left in the keychain depends on how far the sign-in got. A failure of the token request
// itself leaves the earlier tokens alone; a failure after new tokens were received leaves no
// access token at all, neither the new one nor the old. In both cases there is no current user and
// no announcement.
TEST_F(SignInTest, AFailedPasswordSignInStoresNothing) {
    // `expected` is a predicate because the rows fail with errors of different types, which one
    // enum field could not hold.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Answer>> answers;  // GET/POST path, answer
        std::function<bool(const ErrorPtr&)> expected;
        bool tokensStayAsBefore;  // else: none stored afterwards
    };
    // The first three rows fail after the token answer, at the member or the credentials; the last
    // three fail at the token request. Each row lists just the answers up to its failure, so that
    // none stays queued for the next row.
    const std::vector<Case> cases = {
        {"currentUserFails",
         {{"POST " + kAuth + "/tokens", Answer::json(R"({"token":"new","renew_token":"new-r"})")},
          {"GET " + kApi + "/users/current", Answer::error(404, 301003, "no member")}},
         [](const ErrorPtr& e) { return errorCase<B2BException>(e) == B2BException::Case::memberNotFound; },
         false},
        {"currentUserUndecodable",
         {{"POST " + kAuth + "/tokens", Answer::json(R"({"token":"new","renew_token":"new-r"})")},
          {"GET " + kApi + "/users/current", Answer::json(R"({"name":"no identifier"})")}},
         [](const ErrorPtr& e) {
             // The body is valid JSON, but a member without an identifier is not accepted, so this
             // counts as undecodable and not as a backend error.
             return errorCase<ResponseError>(e) == ResponseError::Case::invalidResponseData;
         },
         false},
        {"credentialsFail",
         {{"POST " + kAuth + "/tokens", Answer::json(R"({"token":"new","renew_token":"new-r"})")},
          {"GET " + kApi + "/users/current", Answer::json(R"({"identifier":"u-1"})")},
          {"GET " + kApi + "/users/current/services/credentials", Answer::json(R"({"id":"not a number"})")}},
         [](const ErrorPtr& e) {
             // The last request of the completion fails here, when the tokens and the member have
             // already been received; the checks below still expect neither to remain.
             return errorCase<ResponseError>(e) == ResponseError::Case::invalidResponseData;
         },
         false},
        {"emptyTokenAnswer",
         {{"POST " + kAuth + "/tokens", Answer::raw("", 200)}},
         [](const ErrorPtr& e) { return errorCase<ResponseError>(e) == ResponseError::Case::noResponseData; },
         true},
        {"undecodableTokenAnswer",
         {{"POST " + kAuth + "/tokens", Answer::raw("<html>", 200, "text/html")}},
         [](const ErrorPtr& e) {
             // A body that is present but no JSON gives invalidResponseData, while the empty body
             // in the row above gives noResponseData. The organization lookup differs: there an
             // empty body is invalidResponseData as well.
             return errorCase<ResponseError>(e) == ResponseError::Case::invalidResponseData;
         },
         true},
        {"wrongPassword",
         {{"POST " + kAuth + "/tokens", Answer::error(401, 1002, "invalid credentials")}},
         [](const ErrorPtr& e) {
             // The case follows the error code in the body, not the HTTP status alone: 401 with
             // 1002 means wrong credentials, while 401 with 1040 elsewhere in these tests means
             // that a second factor is required.
             return errorCase<B2BException>(e) == B2BException::Case::invalidCredentials;
         },
         true},
    };
    storeOrganization();
    // One authenticator serves all the rows, so each failure also has to leave it ready for the
    // next login.
    auto& auth = makeAuthenticator();
    Counter logins(center, NotificationName::didLoginNotification);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from known tokens. Otherwise a row whose tokens were cleared would
        // leave an empty keychain, and "stays as before" could not be told from "removed" in the
        // rows after it.
        tokensStorage->setTokens(std::make_shared<Tokens>(std::nullopt, "old", "old-r"));
        for (const auto& [route, answer] : c.answers) {
            // Splits the route at its first space: "GET /prod-api/v1/users/current" becomes the
            // method "GET" and the path "/prod-api/v1/users/current".
            const auto space = route.find(' ');
            backend.enqueue(route.substr(0, space), route.substr(space + 1), answer);
        }
        auto signedIn = auth.login("ada@example.org", "pw");
        ASSERT_TRUE(settle(signedIn));
        ASSERT_TRUE(signedIn.isRejected());
        EXPECT_TRUE(c.expected(signedIn.errorIfRejected())) << signedIn.errorIfRejected()->what();
        EXPECT_FALSE(users.currentUser().has_value());
        // The item is read straight from the keychain, so the check covers what is really stored.
        // "new" fails in either case.
        EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey),
                  c.tokensStayAsBefore ? std::optional<std::string>("old") : std::nullopt);
        // The counter is shared by all rows and never reset, so one announcement would fail this
        // row and every later one.
        EXPECT_EQ(logins.count, 0);
    }
}

// The organization is checked before any request in both kinds of sign-in. The settings live in a
// throwaway home, so no identifier is stored unless a test stores one.
TEST_F(SignInTest, WithoutAnOrganizationNothingIsSent) {
    auto& auth = makeAuthenticator();
    auto password = auth.login("ada@example.org", "pw");
    auto browser = auth.webLogin(AuthMethod::okta);
    ASSERT_TRUE(settle(password));
    ASSERT_TRUE(settle(browser));
    for (const auto& result : {password, browser}) {
        EXPECT_EQ(errorCase<AuthenticatorError>(result.errorIfRejected()),
                  AuthenticatorError::Case::noOrganizationId);
    }
    EXPECT_TRUE(backend.requests().empty());
}

// Browser sign-in ---------------------------------------------------------------------------------

class BrowserSignInTest : public SignInTest {
  protected:
    void SetUp() override {
        storeOrganization("acme");
        makeAuthenticator();
    }

    // Begins a browser sign-in and returns once the address was opened or the promise settled;
    // waiting for the second as well lets the refused and failing sign-ins return without running
    // into the timeout. `workspace.opened` has to be empty beforehand, or the wait ends at once on
    // an address opened earlier.
    Promise<Output> start(const std::string& configJson) {
        backend.enqueue("POST", kAuth + "/tokens/oauth", Answer::json(configJson));
        auto signedIn = authenticator->webLogin(AuthMethod::azureAD);
        EXPECT_TRUE(
            platform::testing::waitUntil([&] { return !workspace.opened.empty() || !signedIn.isPending(); }));
        return signedIn;
    }

    // Moves the clock to the next poll and waits until it reached the backend.
    void poll() {
        // The pending delays must be exactly one 2000 ms timer, so no other timer, such as that of
        // an analytics event, may be waiting. Stepping 1999 ms and then 1 ms shows that the poll
        // does not fire early. On return the request has reached the backend, but its answer may
        // not have been handled yet. A failed ASSERT here leaves only this helper, not the calling
        // test.
        const auto before = polls().size();
        ASSERT_EQ(scheduler.pendingDelays(), std::vector<platform::Duration>{2000ms});
        scheduler.advance(1999ms);
        ASSERT_EQ(scheduler.pendingDelays(), std::vector<platform::Duration>{1ms});
        scheduler.advance(1ms);
        ASSERT_TRUE(platform::testing::waitUntil([&] { return polls().size() == before + 1; }));
    }
    // The same path serves two purposes: the POST asks for the sign-in configuration, and the GETs
    // counted here are the polls.
    std::vector<RecordedRequest> polls() const { return backend.requests("GET", kAuth + "/tokens/oauth"); }
};

// Four answers are queued for four polls: empty, an access token alone, undecodable, then both
// tokens. The first three must neither end the sign-in nor reject it, so it completes at the
// fourth poll, 8 seconds in on the injected clock.
TEST_F(BrowserSignInTest, PollsEveryTwoSecondsUntilBothTokensArrive) {
    backend.enqueue("GET", kAuth + "/tokens/oauth", Answer::raw("", 200));
    backend.enqueue("GET", kAuth + "/tokens/oauth", Answer::json(R"({"token":"access-1"})"));
    backend.enqueue("GET", kAuth + "/tokens/oauth", Answer::raw("not json", 200));
    backend.enqueue("GET", kAuth + "/tokens/oauth",
                    Answer::json(R"({"token":"access-1","renew_token":"renew-1"})"));
    scriptMember();
    // The code holds a space, a slash and a plus, which change their meaning in a query unless
    // they are escaped. The polls are checked below to carry it back intact.
    auto signedIn = start(R"({"auth_code":"code 1/+","redirect_url":"https://idp.example.org/sso?x=1"})");

    ASSERT_EQ(workspace.opened, std::vector<QUrl>{QUrl("https://idp.example.org/sso?x=1")});
    auto config = backend.requests("POST", kAuth + "/tokens/oauth");
    ASSERT_EQ(config.size(), 1u);
    // The whole set of form fields is compared, so an additional field fails too.
    // AuthMethod::azureAD goes out as "azure_ad".
    EXPECT_EQ(config[0].formFields(),
              (std::multimap<std::string, std::string>{
                  {"method", "azure_ad"}, {"organization", "acme"}, {"platform", "macos"}}));

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // poll() does not wait for the answer to be handled, and the next call reads the pending
        // delays at once. Hence the wait below for the timer to be armed again.
        poll();
        // An empty answer, one token alone, or an undecodable answer: the next poll is armed.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return scheduler.pendingCount() == 1; }));
        EXPECT_TRUE(signedIn.isPending());
    }
    poll();
    ASSERT_TRUE(settle(signedIn));
    ASSERT_EQ(signedIn.valueIfFulfilled(), Output::didAuth) << signedIn.errorIfRejected()->what();
    // Success must not leave a timer behind, or polling would go on after the sign-in.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    for (const auto& request : polls())
        EXPECT_EQ(request.queryValues("auth_code"), std::vector<std::string>{"code 1/+"});
    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), "access-1");
    EXPECT_TRUE(users.currentUser().has_value());
    EXPECT_FALSE(authenticator->hasPendingSignIn());
}

// The address alone is enough to open the browser, but without an auth_code there is nothing to
// poll with. The promise then stays pending, with no timer that could end it, until cancel()
// rejects it.
TEST_F(BrowserSignInTest, WithoutACodeNothingPollsUntilCancelled) {
    auto signedIn = start(R"({"redirect_url":"https://idp.example.org/sso"})");
    EXPECT_EQ(workspace.opened.size(), 1u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // A minute is thirty poll intervals of two seconds, so a poll armed by mistake would have been
    // sent by now.
    scheduler.advance(60s);
    EXPECT_TRUE(signedIn.isPending());
    authenticator->cancel();
    ASSERT_TRUE(settle(signedIn));
    EXPECT_EQ(errorCase<AuthenticatorError>(signedIn.errorIfRejected()),
              AuthenticatorError::Case::appCancelled);
    EXPECT_TRUE(polls().empty());
}

// The poll's answer carries both tokens and would complete the sign-in, but it is held back until
// after the cancel. Coming late, it must not store tokens, ask for the member or arm another poll.
TEST_F(BrowserSignInTest, APollAnswerAfterCancelChangesNothing) {
    backend.enqueue("GET", kAuth + "/tokens/oauth",
                    Answer::json(R"({"token":"access-1","renew_token":"renew-1"})").held());
    auto signedIn = start(R"({"auth_code":"c-1","redirect_url":"https://idp.example.org/sso"})");
    poll();
    // Waiting for the held answer makes sure that the cancel meets a poll in flight and not one
    // that is still on its way to the backend.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    authenticator->cancel();
    ASSERT_TRUE(settle(signedIn));
    EXPECT_EQ(errorCase<AuthenticatorError>(signedIn.errorIfRejected()),
              AuthenticatorError::Case::appCancelled);

    backend.releaseHeld();
    // A later request on the same manager, answered after the held one went out.
    backend.enqueue("GET", kAuth + "/authentication-methods", Answer::json("[]"));
    // This request serves as a marker: once it is settled and the main queue drained, the late
    // poll answer has had its chance to act, so the checks for nothing having happened mean
    // something.
    auto after = api->fetchAuthMethods("acme");
    ASSERT_TRUE(settle(after));
    platform::testing::drainMainQueue();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_TRUE(backend.requests("GET", kApi + "/users/current").empty());
    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), std::nullopt);
    EXPECT_EQ(polls().size(), 1u);

    // cancel() with nothing pending only stops the timer.
    authenticator->cancel();
    EXPECT_FALSE(authenticator->hasPendingSignIn());
}

// Tokens are stored before the member is requested, so a cancel between the two finds a half-made
// session. It has to take the stored tokens back, and the completion still under way must not go
// on to store the member or announce the sign-in.
TEST_F(BrowserSignInTest, ACancelWhileTheSessionIsCompletedUndoesIt) {
    backend.enqueue("GET", kAuth + "/tokens/oauth", Answer::json(R"({"token":"access-1","renew_token":"renew-1"})"));
    backend.enqueue("GET", kApi + "/users/current",
                    Answer::json(R"({"identifier":"u-1","name":"Ada","email":"ada@example.org"})").held());
    backend.enqueue("GET", kApi + "/users/current/services/credentials",
                    Answer::json(R"({"id":7,"username":"vpn-ada","password":"vpn-pw"})"));
    Counter logins(center, NotificationName::didLoginNotification);
    auto signedIn = start(R"({"auth_code":"c-1","redirect_url":"https://idp.example.org/sso"})");
    poll();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    // Shows that there is something to undo: the access token is already in the keychain while the
    // member's answer is held.
    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), "access-1");

    authenticator->cancel();
    ASSERT_TRUE(settle(signedIn));
    EXPECT_EQ(errorCase<AuthenticatorError>(signedIn.errorIfRejected()), AuthenticatorError::Case::appCancelled);
    // The token is gone as soon as the cancelled promise has settled, before the member's answer
    // is released; the clean-up does not depend on that answer.
    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), std::nullopt);

    // The member's answer comes after all: it is dropped (or, were it not, the sign-in announced).
    backend.releaseHeld();
    // Either outcome ends the wait, so a wrongly announced sign-in fails at the count below and
    // not by a timeout. The wait relies on the wording of the log line, which has to change
    // together with this text.
    ASSERT_TRUE(platform::testing::waitUntil([&] {
        return logins.count > 0 || log.count("A cancelled sign-in completion got its answer") > 0;
    }));
    platform::testing::drainMainQueue();
    EXPECT_EQ(logins.count, 0);
    EXPECT_FALSE(users.currentUser().has_value());
    EXPECT_EQ(credentials.credentials(), nullptr);
    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), std::nullopt);
    EXPECT_EQ(keychainItem(TokensStorage::kRefreshTokenKey), std::nullopt);
    // An answer for the credentials was queued, so their absence here shows that the completion
    // stopped before asking for them.
    EXPECT_TRUE(backend.requests("GET", kApi + "/users/current/services/credentials").empty());
}

// There are two ways to fail. An address that is missing or has no host rejects with noRedirectUrl
// before the workspace is asked; one that has a host but is not https rejects with
// couldNotOpenURL.
TEST_F(BrowserSignInTest, OnlyHttpsSignInAddressesOpenAndARefusedOneStopsPolling) {
    struct Case {
        const char* name;
        const char* redirect;
        // Read only when `couldNotOpen` is false, so the rows refused by the workspace may leave
        // it as {}.
        AuthenticatorError::Case error = AuthenticatorError::Case::unknownError;
        bool couldNotOpen = false;
    };
    const std::vector<Case> cases = {
        // Not an absolute address with a host: no usable sign-in address at all.
        {"javascript", "javascript:alert(1)", AuthenticatorError::Case::noRedirectUrl},
        {"fileWithoutHost", "file:///etc/passwd", AuthenticatorError::Case::noRedirectUrl},
        {"missing", nullptr, AuthenticatorError::Case::noRedirectUrl},
        // An address the workspace refuses.
        {"fileWithHost", "file://localhost/etc/passwd", {}, true},
        {"http", "http://idp.example.org/sso", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each configuration has a code, so polling would be possible; only the bad address keeps
        // it from going on. For the null redirect the key is left out altogether.
        BackendClientKit::Json config{{"auth_code", "c-1"}};
        if (c.redirect) config["redirect_url"] = c.redirect;
        auto signedIn = start(config.dump());
        ASSERT_TRUE(settle(signedIn));
        if (c.couldNotOpen) {
            EXPECT_EQ(errorCase<AuthUIPresenterError>(signedIn.errorIfRejected()),
                      AuthUIPresenterError::Case::couldNotOpenURL);
        } else {
            EXPECT_EQ(errorCase<AuthenticatorError>(signedIn.errorIfRejected()), c.error);
        }
        // After a refusal nothing may remain: no opened address, no timer and no pending sign-in.
        // The next row depends on this, as start() waits on `workspace.opened`.
        EXPECT_TRUE(workspace.opened.empty());
        EXPECT_EQ(scheduler.pendingCount(), 0u);
        EXPECT_FALSE(authenticator->hasPendingSignIn());
    }
    // The desktop refusing an https address ends the sign-in the same way.
    workspace.opens = false;
    auto refused = start(R"({"auth_code":"c-1","redirect_url":"https://idp.example.org/sso"})");
    ASSERT_TRUE(settle(refused));
    EXPECT_EQ(errorCase<AuthUIPresenterError>(refused.errorIfRejected()),
              AuthUIPresenterError::Case::couldNotOpenURL);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // Covers all the sign-ins above, since the backend keeps every request it received.
    EXPECT_TRUE(polls().empty());
}

// Second factor -----------------------------------------------------------------------------------

TEST_F(SignInTest, ASecondFactorDemandHandsOverToTheTwoFactorService) {
    // The header that comes with error 1040 decides the path: without it the login is rejected and
    // no screen is shown; with it the same error opens the second factor and the login stays
    // pending until that ends.
    storeOrganization();
    auto& auth = makeAuthenticator();

    // Without the header the demand is just the error.
    backend.enqueue("POST", kAuth + "/tokens", Answer::error(401, 1040, "2fa required"));
    auto bare = auth.login("ada@example.org", "pw");
    ASSERT_TRUE(settle(bare));
    EXPECT_EQ(errorCase<B2BException>(bare.errorIfRejected()), B2BException::Case::twoFactorAuthRequired);
    EXPECT_TRUE(presenter->screens.empty());

    backend.enqueue("POST", kAuth + "/tokens",
                    Answer::error(401, 1040, "2fa required").withHeader("X-2FA-Token", "tok-1"));
    backend.enqueue("GET", kAuth + "/2fa/configuration/tok-1",
                    Answer::json(R"([{"method":"totp","enabled":true}])"));
    auto signedIn = auth.login("ada@example.org", "pw");
    // The handler appears only after the configuration for "tok-1" was fetched and the screen
    // shown. Until then there is nothing to give the code to.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return presenter->handler() != nullptr; }));
    EXPECT_EQ(presenter->screens.back().method.token, "tok-1");

    backend.enqueue("POST", kAuth + "/tokens",
                    Answer::json(R"({"token":"access-2","renew_token":"renew-2"})"));
    scriptMember();
    // The verification posts to the same /tokens path as the password did, which is why its answer
    // is queued only after the demand was served. Its tokens then go through the usual completion
    // with the member and the credentials.
    presenter->handler()->verify("123456", presenter->screens.back().method, [](const ErrorPtr&) {});
    ASSERT_TRUE(settle(signedIn));
    ASSERT_EQ(signedIn.valueIfFulfilled(), Output::didAuth) << signedIn.errorIfRejected()->what();
    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), "access-2");
    EXPECT_TRUE(users.currentUser().has_value());
}

// A password sign-in has no auth_code with which to fetch tokens later, so a verification that
// succeeds with an empty body ends in noAuthData. The header is written in lower case here and in
// mixed case in the test above; both have to be recognised.
TEST_F(SignInTest, ASecondFactorThatPassesWithoutTokensEndsThePasswordSignIn) {
    storeOrganization();
    auto& auth = makeAuthenticator();
    backend.enqueue("POST", kAuth + "/tokens", Answer::error(401, 1040).withHeader("x-2fa-token", "tok-1"));
    backend.enqueue("GET", kAuth + "/2fa/configuration/tok-1",
                    Answer::json(R"([{"method":"totp","enabled":true}])"));
    auto signedIn = auth.login("ada@example.org", "pw");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return presenter->handler() != nullptr; }));
    backend.enqueue("POST", kAuth + "/tokens", Answer::raw("", 200, "application/json"));
    presenter->handler()->verify("123456", presenter->screens.back().method, [](const ErrorPtr&) {});
    ASSERT_TRUE(settle(signedIn));
    EXPECT_EQ(errorCase<AuthenticatorError>(signedIn.errorIfRejected()),
              AuthenticatorError::Case::noAuthData);
    EXPECT_FALSE(users.currentUser().has_value());
}

// A forced set-up keeps the sign-in pending until the set-up flow settles. Its success gives
// didSetup2FA and not didAuth: no member is stored, so the user is not signed in by it.
TEST_F(SignInTest, ASetUpDemandRunsTheForcedSetUpAndSettlesWhenItEnds) {
    storeOrganization();
    auto& auth = makeAuthenticator();
    backend.enqueue("POST", kAuth + "/tokens",
                    Answer::error(401, 1042).withHeader("x-2fa-setup-token", "setup-1"));
    auto signedIn = auth.login("ada@example.org", "pw");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !setupFlow->calls.empty(); }));
    EXPECT_EQ(setupFlow->calls, std::vector<std::string>{"start(forced)"});
    EXPECT_EQ(setupFlow->token, "setup-1");
    // An empty label and a missing one are different events here: the first has "" and the second
    // "<absent>". Flushing also clears the event timers, so that the later wait for a single
    // pending timer can only mean the poll.
    EXPECT_EQ(flushEvents(),
              (Events{{"Login", "2FA setup required", ""}, {"2FA", "Open 2FA methods list", "<absent>"}}));
    platform::testing::drainMainQueue();
    EXPECT_TRUE(signedIn.isPending());
    EXPECT_TRUE(auth.hasPendingSignIn());

    // The test ends the set-up by hand through the flow's seal, which shows that the sign-in was
    // waiting for just this.
    setupFlow->seal->fulfill();
    ASSERT_TRUE(settle(signedIn));
    EXPECT_EQ(signedIn.valueIfFulfilled(), Output::didSetup2FA);
    EXPECT_FALSE(auth.hasPendingSignIn());
    EXPECT_FALSE(users.currentUser().has_value());

    // A set-up that fails rejects the sign-in with its error; one demanded by a poll likewise.
    backend.enqueue("GET", kAuth + "/tokens/oauth",
                    Answer::error(401, 1042).withHeader("x-2fa-setup-token", "setup-2"));
    backend.enqueue("POST", kAuth + "/tokens/oauth",
                    Answer::json(R"({"auth_code":"c-1","redirect_url":"https://idp.example.org/sso"})"));
    auto browser = auth.webLogin(AuthMethod::okta);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return scheduler.pendingCount() == 1; }));
    scheduler.advance(2000ms);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return setupFlow->calls.size() == 2; }));
    EXPECT_EQ(setupFlow->token, "setup-2");
    // An error of a plain standard type is used to show that the sign-in passes it on as it is,
    // without mapping it to one of its own.
    setupFlow->seal->reject(std::make_shared<std::runtime_error>("abandoned"));
    ASSERT_TRUE(settle(browser));
    EXPECT_STREQ(browser.errorIfRejected()->what(), "abandoned");
}

// In the browser sign-in a second factor that passes without tokens is no failure: the auth_code
// is still known and the tokens are fetched with it. Without the header the failed poll rejects
// the sign-in and is not repeated.
TEST_F(BrowserSignInTest, AFailedPollHandsOverOnlyWithTheTwoFactorHeader) {
    backend.enqueue("GET", kAuth + "/tokens/oauth", Answer::error(401, 1040));
    auto bare = start(R"({"auth_code":"c-1","redirect_url":"https://idp.example.org/sso"})");
    poll();
    ASSERT_TRUE(settle(bare));
    EXPECT_EQ(errorCase<B2BException>(bare.errorIfRejected()), B2BException::Case::twoFactorAuthRequired);

    // With it: the second factor, then (no tokens in the verification answer) one fetch with the code.
    workspace.opened.clear();
    backend.enqueue("GET", kAuth + "/tokens/oauth",
                    Answer::error(401, 1040).withHeader("x-2fa-token", "tok-1"));
    backend.enqueue("GET", kAuth + "/2fa/configuration/tok-1",
                    Answer::json(R"([{"method":"totp","enabled":true}])"));
    auto signedIn = start(R"({"auth_code":"c-2","redirect_url":"https://idp.example.org/sso"})");
    poll();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return presenter->handler() != nullptr; }));
    backend.enqueue("POST", kAuth + "/tokens", Answer::json("{}"));
    // Queued after the failed poll has used up its own answer, so it is left for the fetch that
    // follows the verification. The clock is not moved again, so that fetch cannot be waiting on
    // the poll timer.
    backend.enqueue("GET", kAuth + "/tokens/oauth",
                    Answer::json(R"({"token":"access-3","renew_token":"renew-3"})"));
    scriptMember();
    presenter->handler()->verify("123456", presenter->screens.back().method, [](const ErrorPtr&) {});
    ASSERT_TRUE(settle(signedIn));
    ASSERT_EQ(signedIn.valueIfFulfilled(), Output::didAuth) << signedIn.errorIfRejected()->what();
    // The last GET must carry the code of this sign-in, "c-2", and not "c-1" from the rejected one
    // before it.
    EXPECT_EQ(polls().back().queryValues("auth_code"), std::vector<std::string>{"c-2"});
    EXPECT_EQ(keychainItem(TokensStorage::kAccessTokenKey), "access-3");
    // The finished sign-in drops its configuration, so its code cannot be carried into a later
    // one.
    EXPECT_EQ(authenticator->config(), std::nullopt);
}

}  // namespace
}  // namespace orbis::testing
