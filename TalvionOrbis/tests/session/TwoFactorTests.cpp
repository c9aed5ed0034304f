// The second factor on the wire: the method list of a sign-in token, the choice of the code screen,
// code checks and SMS resends, switching methods, the analytics events of each step, and the
// two-factor service's set-up operations.
#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "../support/AppTestDoubles.h"
#include "2FA/Auth2FAFlow.h"
#include "SessionFixture.h"
#include "Shared/API/B2BException.h"
#include "Shared/API/TwoFactorService.h"
#include "Shared/API/TwoFactorServiceError.h"
#include "Telemetra/Telemetra.h"
#include "TwoFactorDoubles.h"

namespace orbis::testing {
namespace {

using namespace std::chrono_literals;
using Method = TwoFactorAuthMethod::Method;
using SignIn = std::optional<UserAuthData>;
using ErrorCase = TwoFactorServiceError::Case;
// ec, ea, el ("<absent>" when the event has no label).
using Event = std::tuple<std::string, std::string, std::string>;
using Events = std::multiset<Event>;

// Holds the sign-in token tok-1 in the path, so signIn() serves that token alone; tests that need
// a second token queue an answer under tok-2 themselves.
const std::string kMethodsPath = "/prod-auth/v1/2fa/configuration/tok-1";
const std::string kSmsPath = "/prod-auth/v1/2fa/sms";
const std::string kTokensPath = "/prod-auth/v1/tokens";
const std::string kEventsPath = "/prod-analytics/v1/events";

// Builds the method data a screen is expected to carry, without a configuration. The default is an
// enabled method; the recovery screen is compared with enabled false.
TwoFactorAuthMethodData data(Method method, bool enabled = true, std::string token = "tok-1") {
    return {TwoFactorAuthMethod{method, enabled, std::nullopt}, std::move(token)};
}

// Gives nullopt for a null pointer and for an error of another type, so a comparison with an
// expected case fails instead of crashing.
std::optional<ErrorCase> serviceError(const ErrorPtr& error) {
    auto e = std::dynamic_pointer_cast<const TwoFactorServiceError>(error);
    return e ? std::optional(e->kind()) : std::nullopt;
}

// As above, for the errors that the backend's numeric codes are turned into: 1007 gives
// invalidMultiFactorCode and 1008 gives invalidMultiFactorToken.
std::optional<B2BException::Case> backendError(const ErrorPtr& error) {
    auto e = std::dynamic_pointer_cast<const B2BException>(error);
    return e ? std::optional(e->kind()) : std::nullopt;
}

Event prompt(const std::string& method) {
    return {"2FA", "Open login with 2FA code prompt",
            "Open login with 2FA code prompt using method: `" + method + "`"};
}
Event loginWith2FA(bool successful, const std::string& method) {
    return {
        "2FA", "Login with 2FA",
        std::string(successful ? "2FA code verification successful" : "2FA code verification unsuccessful") +
            " using method: `" + method + "`"};
}
// Its label is an empty string that is sent, unlike the "<absent>" of the set-up events.
const Event kAuthRequired{"Login", "2FA auth required", ""};

// Wires a real Auth2FAFlow and TwoFactorService to recording screens, the fake backend and one
// manual clock that serves both the event delay and the HTTP retries. A typical test starts a
// sign-in, waits for a screen, acts through that screen's handler and then looks at the promise,
// the requests and the events.
class TwoFactorTest : public SessionTest {
  protected:
    void SetUp() override {
        // Has to be set before the base set-up, so that the HTTP side it creates waits on this
        // clock; the retry test depends on that.
        httpScheduler = &scheduler;
        SessionTest::SetUp();
        resetBackend();
        makeFlows();
    }
    void TearDown() override {
        SessionTest::TearDown();
        // Members of this class are destroyed before those of the base, so an api left to the base
        // would outlive the clock. The objects built from the api are let go first.
        service.reset();
        flow.reset();
        setupFlow.reset();
        telemetra.reset();
        api.reset();  // its sessions use the clock below
    }

    // Forgets every request and script; analytics and SMS sending answer with success.
    void resetBackend() {
        backend.reset();
        // Has to go back to 0 with the request list. With 4 left over and 2 events raised,
        // flushEvents() would wait for 6 requests where 2 arrive.
        seenEvents_ = 0;
        backend.setHandler("POST", kEventsPath, [](const RecordedRequest&) { return Answer::json("{}"); });
        backend.setHandler("POST", kSmsPath, [](const RecordedRequest&) { return Answer::raw("", 200); });
    }

    // Replaces the whole chain, so a case starts with an empty list of screens. The backend and
    // the clock are left as they are: events still on the clock go out at the next flushEvents().
    void makeFlows() {
        telemetra = std::make_shared<Telemetra>(*api, std::make_shared<FixedTelemetraDevice>(), scheduler);
        presenter = std::make_shared<RecordingPresenter>();
        flow = std::make_shared<Auth2FAFlow>(*api, telemetra, presenter);
        setupFlow = std::make_shared<RecordingSetupFlow>(telemetra);
        service = std::make_shared<TwoFactorService>(*api, flow, setupFlow);
    }

    // authWith() for the token "tok-1" whose method list is `answer`.
    Promise<SignIn> signIn(Answer answer) {
        backend.enqueue("GET", kMethodsPath, std::move(answer));
        return service->authWith("tok-1");
    }
    Promise<SignIn> signIn(const std::string& methodsJson) { return signIn(Answer::json(methodsJson)); }

    // Lets the events raised so far go out (each waits 2.5 s on the clock) and returns those that
    // reached the analytics host since the last call.
    Events flushEvents() {
        std::size_t raised = 0;
        // Each event raised so far waits exactly 2.5 s on the clock.
        for (auto delay : scheduler.pendingDelays()) {
            // A longer delay, such as a 15 s retry, belongs to something else and is not counted;
            // a shorter one fails the check that follows.
            if (delay > Telemetra::kSendDelay) continue;
            EXPECT_EQ(delay, Telemetra::kSendDelay);
            ++raised;
        }
        const std::size_t before = seenEvents_;
        scheduler.advance(Telemetra::kSendDelay);
        // With 2 events seen before and 3 raised, this waits for 5 requests, and the loop below
        // returns those at index 2 to 4. A surplus request is returned too, so it shows up in the
        // caller's comparison.
        EXPECT_TRUE(platform::testing::waitUntil(
            [&] { return backend.requests("POST", kEventsPath).size() >= before + raised; }));
        platform::testing::drainMainQueue();
        auto requests = backend.requests("POST", kEventsPath);
        seenEvents_ = requests.size();
        // A multiset: arrival order does not matter, but an event sent twice does not equal one
        // sent once.
        Events events;
        for (std::size_t i = before; i < requests.size(); ++i) {
            auto fields = requests[i].formFields();
            auto el = fields.find("el");
            events.insert({fields.find("ec")->second, fields.find("ea")->second,
                           el == fields.end() ? "<absent>" : el->second});
        }
        return events;
    }

    // The screen's handler, as the code screen holds it.
    std::shared_ptr<Auth2FAFlowCodeHandler> handler() const { return presenter->handler(); }

    platform::testing::ManualScheduler scheduler;
    std::shared_ptr<Telemetra> telemetra;
    std::shared_ptr<RecordingPresenter> presenter;
    std::shared_ptr<Auth2FAFlow> flow;
    std::shared_ptr<RecordingSetupFlow> setupFlow;
    std::shared_ptr<TwoFactorService> service;

  private:
    std::size_t seenEvents_ = 0;
};

// Checks, for each list of methods, which screen comes up, what it offers as the alternative, how
// many SMS go out and which events are raised. A list that leads to no screen rejects with
// twoFactorMethodsMissing.
TEST_F(TwoFactorTest, TheMethodListDecidesTheCodeScreen) {
    struct Case {
        const char* name;
        std::string methods;
        std::optional<Method> screen;       // the code screen shown, none when nothing is shown
        std::optional<Method> alternative;  // the alternative it offers
        std::size_t smsSent;
        Events events;
    };
    // The event "2FA auth required" follows from an enabled entry, whatever its kind, so the
    // recovery and unknown lists raise it although they show no screen, while an empty list and
    // one of disabled methods raise nothing. TOTP goes before SMS whatever their order in the
    // list: the first case lists SMS first.
    const Case cases[] = {
        {"sms and totp: TOTP first, SMS the alternative, no SMS sent",
         R"([{"method":"sms","enabled":true,"configuration":{"phone_no":"+4915100000"}},
             {"method":"totp","enabled":true}])",
         Method::totp,
         Method::sms,
         0,
         {kAuthRequired, prompt("totp")}},
        {"sms only: one SMS, then the screen without alternative",
         R"([{"method":"totp","enabled":false},{"method":"sms","enabled":true}])",
         Method::sms,
         std::nullopt,
         1,
         {kAuthRequired, prompt("sms")}},
        {"recovery only",
         R"([{"method":"recovery","enabled":true}])",
         std::nullopt,
         std::nullopt,
         0,
         {kAuthRequired}},
        {"an unknown method name",
         R"([{"method":"push","enabled":true},{"enabled":true}])",
         std::nullopt,
         std::nullopt,
         0,
         {kAuthRequired}},
        {"no method at all", "[]", std::nullopt, std::nullopt, 0, {}},
        {"only disabled methods",
         R"([{"method":"totp","enabled":false},{"method":"sms","enabled":false}])",
         std::nullopt,
         std::nullopt,
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetBackend();
        makeFlows();
        auto signedIn = signIn(c.methods);
        if (c.screen) {
            ASSERT_TRUE(platform::testing::waitUntil([&] { return !presenter->screens.empty(); }));
            const auto& screen = presenter->screens.front();
            EXPECT_EQ(screen.kind, RecordingPresenter::Screen::Kind::verifyCode);
            EXPECT_EQ(screen.method.method.method, *c.screen);
            EXPECT_EQ(screen.method.token, "tok-1");
            EXPECT_EQ(screen.alternative.has_value(), c.alternative.has_value());
            if (c.alternative) {
                EXPECT_EQ(screen.alternative->method.method, *c.alternative);
            }
            // The flow itself is the handler, so a screen talks straight back to the sign-in that
            // is waiting.
            EXPECT_EQ(screen.handler.lock(), flow);
            EXPECT_TRUE(signedIn.isPending());
        } else {
            ASSERT_TRUE(settle(signedIn));
            EXPECT_EQ(serviceError(signedIn.errorIfRejected()), ErrorCase::twoFactorMethodsMissing);
        }
        auto sms = backend.requests("POST", kSmsPath);
        ASSERT_EQ(sms.size(), c.smsSent);
        if (!sms.empty()) {
            EXPECT_EQ(sms[0].formFields(), (std::multimap<std::string, std::string>{{"2fa_token", "tok-1"}}));
        }
        // Runs before the next check so that a late screen has had its chance to be recorded.
        EXPECT_EQ(flushEvents(), c.events);
        EXPECT_EQ(presenter->screens.size(), c.screen ? 1u : 0u);
        EXPECT_EQ(backend.requests("GET", kMethodsPath).size(), 1u);
    }
}

// A 1007 answer reaches the screen's failure callback and leaves the promise open, so the second
// verify() on the same handler can still complete the sign-in.
TEST_F(TwoFactorTest, AWrongCodeLeavesTheSignInOpenForTheNextTry) {
    auto signedIn = signIn(R"([{"method":"totp","enabled":true}])");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return handler() != nullptr; }));
    const auto totp = presenter->screens.back().method;

    backend.enqueue("POST", kTokensPath, Answer::error(422, 1007, "wrong code"));
    ErrorPtr failure;
    handler()->verify("000000", totp, [&](const ErrorPtr& e) { failure = e; });
    ASSERT_TRUE(platform::testing::waitUntil([&] { return failure != nullptr; }));
    EXPECT_EQ(backendError(failure), B2BException::Case::invalidMultiFactorCode);
    EXPECT_TRUE(signedIn.isPending());

    backend.enqueue("POST", kTokensPath, Answer::json(R"({"token":"access-2","renew_token":"renew-2"})"));
    int failures = 0;
    handler()->verify("123456", totp, [&](const ErrorPtr&) { ++failures; });
    ASSERT_TRUE(settle(signedIn));
    EXPECT_EQ(signedIn.valueIfFulfilled(), SignIn(UserAuthData("access-2", "renew-2")));
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(flow->isPending());

    auto checks = backend.requests("POST", kTokensPath);
    ASSERT_EQ(checks.size(), 2u);
    using Form = std::multimap<std::string, std::string>;
    EXPECT_EQ(checks[0].formFields(), (Form{{"2fa_token", "tok-1"}, {"code", "000000"}, {"method", "totp"}}));
    EXPECT_EQ(checks[1].formFields(), (Form{{"2fa_token", "tok-1"}, {"code", "123456"}, {"method", "totp"}}));
    // One prompt for two tries: the screen stays up after a wrong code and is not shown again.
    EXPECT_EQ(flushEvents(), (Events{kAuthRequired, prompt("totp"), loginWith2FA(false, "totp"),
                                     loginWith2FA(true, "totp")}));
    EXPECT_EQ(presenter->pops, 0);
}

TEST_F(TwoFactorTest, ACheckThatPassesWithoutTokensFulfilsWithNone) {
    auto signedIn = signIn(R"([{"method":"totp","enabled":true}])");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return handler() != nullptr; }));
    backend.enqueue("POST", kTokensPath, Answer::raw("", 200, "application/json"));
    handler()->verify("123456", presenter->screens.back().method);
    ASSERT_TRUE(settle(signedIn));
    ASSERT_TRUE(signedIn.isFulfilled());
    // Two levels of optional: the outer one says that the promise was fulfilled, the inner one
    // that there are no tokens. A plain nullopt would not tell the two apart.
    EXPECT_EQ(signedIn.valueIfFulfilled(), std::optional<SignIn>(SignIn()));

    // A body that is there but not the token pair is an error for the screen, not a sign-in.
    auto again = signIn(R"([{"method":"totp","enabled":true}])");
    // Counts screens and does not ask for a handler, since the screen of the finished sign-in
    // already gives a non-null one.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return presenter->screens.size() == 2; }));
    backend.enqueue("POST", kTokensPath, Answer::json(R"({"token":5})"));
    ErrorPtr failure;
    handler()->verify("123456", presenter->screens.back().method, [&](const ErrorPtr& e) { failure = e; });
    ASSERT_TRUE(platform::testing::waitUntil([&] { return failure != nullptr; }));
    EXPECT_TRUE(isUndecodableAnswer(failure));
    EXPECT_TRUE(again.isPending());
}

// Code 1008 ends the sign-in, unlike the wrong code 1007: the promise rejects, the presenter goes
// back once, and the screen that asked is told nothing.
TEST_F(TwoFactorTest, AnInvalidTwoFactorTokenGoesBackToTheSignInScreen) {
    struct Case {
        const char* name;
        // `failures` counts each callback to the screen; the resend passes it to success and
        // failure alike, and the test expects 0.
        std::function<void(Auth2FAFlowCodeHandler&, const TwoFactorAuthMethodData&, int& failures)> act;
        std::string path;
    };
    const Case cases[] = {
        {"on a code check",
         [](Auth2FAFlowCodeHandler& h, const TwoFactorAuthMethodData& m, int& failures) {
             h.verify("123456", m, [&failures](const ErrorPtr&) { ++failures; });
         },
         kTokensPath},
        {"on a resend",
         [](Auth2FAFlowCodeHandler& h, const TwoFactorAuthMethodData& m, int& failures) {
             h.resendCode(
                 m.token, [&failures] { ++failures; }, [&failures](const ErrorPtr&) { ++failures; });
         },
         kSmsPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeFlows();
        // With TOTP enabled the sign-in sends no SMS of its own, so the answer queued below for
        // the SMS path goes to the resend.
        auto signedIn = signIn(R"([{"method":"totp","enabled":true},{"method":"sms","enabled":true}])");
        ASSERT_TRUE(platform::testing::waitUntil([&] { return handler() != nullptr; }));
        backend.enqueue("POST", c.path, Answer::error(400, 1008, "expired"));
        int callbacks = 0;
        c.act(*handler(), presenter->screens.back().method, callbacks);
        ASSERT_TRUE(settle(signedIn));
        EXPECT_EQ(backendError(signedIn.errorIfRejected()), B2BException::Case::invalidMultiFactorToken);
        EXPECT_EQ(presenter->pops, 1);
        EXPECT_EQ(callbacks, 0);
        EXPECT_FALSE(flow->isPending());
    }

    // Other failures of a resend go to the screen; its success too.
    makeFlows();
    auto signedIn = signIn(R"([{"method":"sms","enabled":true}])");
    // The first SMS must be through before the 429 is queued, or it would take that answer itself.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return presenter->screens.size() == 1 && handler(); }));
    // One resend at a time: two in flight may reach the backend in either order, and the answers
    // queued here go to requests in the order they arrive.
    backend.enqueue("POST", kSmsPath, Answer::error(429, 1100, "slow down"));
    ErrorPtr failure;
    bool resent = false;
    handler()->resendCode("tok-1", [&] { resent = true; }, [&](const ErrorPtr& e) { failure = e; });
    ASSERT_TRUE(platform::testing::waitUntil([&] { return failure || resent; }));
    EXPECT_TRUE(failure);
    EXPECT_FALSE(resent);
    failure.reset();
    handler()->resendCode("tok-1", [&] { resent = true; }, [&](const ErrorPtr& e) { failure = e; });
    ASSERT_TRUE(platform::testing::waitUntil([&] { return failure || resent; }));
    EXPECT_TRUE(resent);
    EXPECT_FALSE(failure);
    EXPECT_TRUE(signedIn.isPending());
    EXPECT_EQ(presenter->pops, 0);
}

TEST_F(TwoFactorTest, SwitchingToARecoveryCodeOrToTheAlternative) {
    auto signedIn = signIn(R"([{"method":"totp","enabled":true},{"method":"sms","enabled":true}])");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return handler() != nullptr; }));
    // A copy, since the screens that follow grow the vector and could leave a reference into it
    // dangling.
    const auto codeScreen = presenter->screens.back();
    ASSERT_TRUE(codeScreen.alternative);

    handler()->switchToAlternativeMethod(*codeScreen.alternative);
    // Checked without a wait: switching shows the screen during the call and does not wait for the
    // SMS, whereas the first SMS screen of a sign-in comes after its message is confirmed.
    ASSERT_EQ(presenter->screens.size(), 2u);
    EXPECT_EQ(presenter->screens[1].kind, RecordingPresenter::Screen::Kind::verifyCode);
    EXPECT_EQ(presenter->screens[1].method, data(Method::sms));
    EXPECT_FALSE(presenter->screens[1].alternative);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.requests("POST", kSmsPath).size() == 1; }));

    handler()->switchToRecoveryCode("tok-1");
    ASSERT_EQ(presenter->screens.size(), 3u);
    EXPECT_EQ(presenter->screens[2].kind, RecordingPresenter::Screen::Kind::recoveryCode);
    // The backend's list had no recovery entry, so the flow makes up the method data itself, with
    // enabled false and the token it was given.
    EXPECT_EQ(presenter->screens[2].method, data(Method::recovery, false));
    EXPECT_EQ(presenter->screens[2].handler.lock(), flow);

    // An answer without renew_token still signs in; the pair then has no renewal token.
    backend.enqueue("POST", kTokensPath, Answer::json(R"({"token":"access-3"})"));
    presenter->handler()->verify("abcd-efgh", presenter->screens[2].method);
    ASSERT_TRUE(settle(signedIn));
    EXPECT_EQ(signedIn.valueIfFulfilled(), SignIn(UserAuthData("access-3", std::nullopt)));
    auto checks = backend.requests("POST", kTokensPath);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].formFields().find("method")->second, "recovery");
    // Each of the three screens raises its own prompt event, but the sign-in raises the
    // auth-required event once.
    EXPECT_EQ(flushEvents(), (Events{kAuthRequired, prompt("totp"), prompt("sms"), prompt("recovery"),
                                     loginWith2FA(true, "recovery")}));

    // Only SMS can be switched to.
    auto other = signIn(R"([{"method":"totp","enabled":true}])");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return presenter->screens.size() == 4; }));
    // TOTP as the alternative is refused by rejecting the whole sign-in, not by a message to the
    // screen.
    handler()->switchToAlternativeMethod(data(Method::totp));
    ASSERT_TRUE(settle(other));
    EXPECT_EQ(serviceError(other.errorIfRejected()), ErrorCase::twoFactorMethodIsNotsupported);
    EXPECT_EQ(presenter->screens.size(), 4u);
}

TEST_F(TwoFactorTest, ServerErrorsOnTheFirstSmsAreResentThenFailTheSignIn) {
    // A standing handler, not a queued answer, as the same failure has to meet each of the tries.
    backend.setHandler("POST", kSmsPath,
                       [](const RecordedRequest&) { return Answer::error(503, 1100, "busy"); });
    auto signedIn = signIn(R"([{"method":"sms","enabled":true}])");
    // The retry delays of the authentication host's manager (their lower ends: the fixture's random
    // source gives 0): 1 s, 15 s, 30 s, then no further try.
    for (auto delay : {1s, 15s, 30s}) {
        SCOPED_TRACE(delay.count());
        // The delay is scheduled once the failed answer has been handled, which happens off the
        // clock; moving the clock earlier would miss it.
        ASSERT_TRUE(platform::testing::waitUntil([&] {
            auto delays = scheduler.pendingDelays();
            return std::find(delays.begin(), delays.end(), delay) != delays.end();
        }));
        const auto sent = backend.requests("POST", kSmsPath).size();
        // Pins the delay to the millisecond: for 15 s there is no new request at 14999 ms and one
        // at 15000 ms.
        scheduler.advance(delay - 1ms);
        platform::testing::drainMainQueue();
        EXPECT_EQ(backend.requests("POST", kSmsPath).size(), sent);
        scheduler.advance(1ms);
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return backend.requests("POST", kSmsPath).size() == sent + 1; }));
    }
    ASSERT_TRUE(settle(signedIn));
    auto error =
        std::dynamic_pointer_cast<const BackendClientKit::ClientAPIException>(signedIn.errorIfRejected());
    ASSERT_NE(error, nullptr) << signedIn.errorIfRejected()->what();
    EXPECT_EQ(error->code(), 1100);
    EXPECT_EQ(backend.requests("POST", kSmsPath).size(), 4u);
    // Without a confirmed SMS there is no screen, and the flow no longer has a sign-in waiting.
    EXPECT_TRUE(presenter->screens.empty());
    EXPECT_FALSE(flow->isPending());
}

TEST_F(TwoFactorTest, BadMethodListsGiveTypedErrors) {
    struct Case {
        const char* name;
        Answer answer;
        std::function<bool(const ErrorPtr&)> expected;
    };
    // One bad element spoils the whole list, even when the entry before it is usable. An empty
    // body is not a decoding error; it counts as a list without methods.
    const Case cases[] = {
        {"not JSON", Answer::raw("<html>busy</html>", 200, "text/html"), isUndecodableAnswer},
        {"not a list", Answer::json(R"({"method":"totp","enabled":true})"), isUndecodableAnswer},
        {"an element without enabled", Answer::json(R"([{"method":"totp","enabled":true},{"method":"sms"}])"),
         isUndecodableAnswer},
        {"an empty answer", Answer::raw("", 200, "application/json"),
         [](const ErrorPtr& e) { return serviceError(e) == ErrorCase::twoFactorMethodsMissing; }},
        {"an expired token", Answer::error(400, 1008),
         [](const ErrorPtr& e) { return backendError(e) == B2BException::Case::invalidMultiFactorToken; }},
    };
    // The flows are not renewed between cases, so the checks after the loop cover all five
    // answers: no screen and no event.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto signedIn = signIn(c.answer);
        ASSERT_TRUE(settle(signedIn));
        ASSERT_TRUE(signedIn.isRejected());
        EXPECT_TRUE(c.expected(signedIn.errorIfRejected())) << signedIn.errorIfRejected()->what();
    }
    EXPECT_TRUE(presenter->screens.empty());
    EXPECT_EQ(flushEvents(), Events{});
}

TEST_F(TwoFactorTest, NothingIsReportedForAFlowOrServiceReleasedBeforeItsAnswer) {
    // The service goes while the method list is on its way.
    backend.enqueue("GET", kMethodsPath, Answer::json(R"([{"method":"totp","enabled":true}])").held());
    auto orphaned = service->authWith("tok-1");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    service.reset();
    backend.releaseHeld();
    ASSERT_TRUE(settle(orphaned));
    // With the service gone, the late answer rejects the promise with this fixed error, so the
    // caller is not left waiting.
    auto notImplemented = std::dynamic_pointer_cast<const DomainError>(orphaned.errorIfRejected());
    ASSERT_NE(notImplemented, nullptr);
    EXPECT_EQ(notImplemented->domain(), "TwoFactorService");
    EXPECT_EQ(notImplemented->code(), 0);
    EXPECT_EQ(notImplemented->localizedDescription(), "'authWith(token:)' not yet implemented.");
    EXPECT_TRUE(presenter->screens.empty());

    // The flow goes while a code check is on its way: no event, no callback, and the sign-in
    // ends instead of waiting for ever.
    makeFlows();
    auto signedIn = signIn(R"([{"method":"totp","enabled":true}])");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return handler() != nullptr; }));
    // Empties the clock and moves the count of seen events on, so the last flush reports what was
    // raised after this point.
    EXPECT_EQ(flushEvents(), (Events{kAuthRequired, prompt("totp")}));
    backend.enqueue("POST", kTokensPath, Answer::error(422, 1007).held());
    int callbacks = 0;
    handler()->verify("000000", presenter->screens.back().method, [&](const ErrorPtr&) { ++callbacks; });
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    // The recorded screen has only a weak pointer, so it does not hold the flow once these two are
    // gone. The promise must settle here, before the held answer is released.
    service.reset();
    flow.reset();
    ASSERT_TRUE(settle(signedIn));
    EXPECT_NE(std::dynamic_pointer_cast<const BrokenPromiseError>(signedIn.errorIfRejected()), nullptr);
    backend.releaseHeld();
    // The answer must have left the backend and the main queue must be empty before the zeros
    // below mean something.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 0; }));
    platform::testing::drainMainQueue();
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(flushEvents(), Events{});
    EXPECT_EQ(presenter->pops, 0);
}

// Three sign-ins overlap on one flow and the newest wins: the first rejects once the second takes
// over, and the second's late SMS confirmation must not put its screen over the third's.
TEST_F(TwoFactorTest, ANewSignInReplacesTheOneStillWaiting) {
    auto first = signIn(R"([{"method":"totp","enabled":true}])");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return presenter->screens.size() == 1; }));
    // The second sign-in's SMS is slow; meanwhile the first one has been dropped.
    backend.enqueue("POST", kSmsPath, Answer::raw("", 200).held());
    backend.enqueue("GET", "/prod-auth/v1/2fa/configuration/tok-2",
                    Answer::json(R"([{"method":"sms","enabled":true}])"));
    auto second = service->authWith("tok-2");
    ASSERT_TRUE(settle(first));
    EXPECT_NE(std::dynamic_pointer_cast<const BrokenPromiseError>(first.errorIfRejected()), nullptr);
    // A third sign-in comes before the second's SMS was confirmed: the stale confirmation shows no
    // screen, and the second sign-in ends.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    auto third = signIn(R"([{"method":"totp","enabled":true}])");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return presenter->screens.size() == 2; }));
    backend.releaseHeld();
    ASSERT_TRUE(settle(second));
    EXPECT_TRUE(second.isRejected());
    platform::testing::drainMainQueue();
    ASSERT_EQ(presenter->screens.size(), 2u);
    // The second screen is the third sign-in's TOTP screen and not the SMS one; the sign-in behind
    // it is untouched.
    EXPECT_EQ(presenter->screens[1].method.method.method, Method::totp);
    EXPECT_TRUE(third.isPending());
    EXPECT_TRUE(flow->isPending());
}

// Here the stale answer is that of a code check still on its way when its sign-in is replaced.
// Success, a refused token and a wrong code would act in different ways, by fulfilling the waiting
// sign-in, rejecting it or calling back to the screen, and none of them may.
TEST_F(TwoFactorTest, AnAnswerToAReplacedSignInsCheckSettlesNothing) {
    struct Case {
        const char* name;
        Answer answer;
    };
    const Case cases[] = {
        {"a passing check", Answer::json(R"({"token":"access-1","renew_token":"renew-1"})")},
        {"a refused two-factor token", Answer::error(400, 1008, "expired")},
        {"a wrong code", Answer::error(422, 1007, "wrong code")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeFlows();
        auto first = signIn(R"([{"method":"totp","enabled":true}])");
        ASSERT_TRUE(platform::testing::waitUntil([&] { return handler() != nullptr; }));
        backend.enqueue("POST", kTokensPath, Answer(c.answer).held());
        int callbacks = 0;
        handler()->verify("123456", presenter->screens.back().method, [&](const ErrorPtr&) { ++callbacks; });
        ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));

        // A newer sign-in replaces the first while its check is on its way.
        backend.enqueue("GET", "/prod-auth/v1/2fa/configuration/tok-2",
                        Answer::json(R"([{"method":"totp","enabled":true}])"));
        auto second = service->authWith("tok-2");
        ASSERT_TRUE(settle(first));
        ASSERT_TRUE(platform::testing::waitUntil([&] { return presenter->screens.size() == 2; }));
        LogWatch log;
        backend.releaseHeld();
        // Handled once it is dropped, or once it acted on the newer sign-in.
        ASSERT_TRUE(platform::testing::waitUntil([&] {
            // The wait also ends on each wrong outcome, so a regression fails at once in the
            // checks below and not by running out of time.
            return log.count("[Auth2FAFlow] Dropped an answer that belongs to a replaced sign-in") == 1 ||
                   !second.isPending() || callbacks > 0 || presenter->pops > 0;
        }));
        platform::testing::drainMainQueue();

        EXPECT_TRUE(second.isPending());
        EXPECT_TRUE(flow->isPending());
        EXPECT_EQ(callbacks, 0);
        EXPECT_EQ(presenter->pops, 0);
    }
}

// --- the set-up side of the service ---

TEST_F(TwoFactorTest, EnablingAMethodStartsItsSetUp) {
    struct Case {
        const char* name;
        TwoFactorAuthMethod method;
        std::optional<std::string> setUp;  // the set-up flow operation run, none when refused
        std::optional<ErrorCase> refused;
        Events events;
    };
    // SMS and TOTP can be set up; recovery and unknown are refused although they are disabled, and
    // an SMS that is enabled already is refused with an error of its own. A refusal raises no
    // event.
    const Case cases[] = {
        {"disabled SMS",
         {Method::sms, false, std::nullopt},
         "startSMSSetup",
         std::nullopt,
         {{"2FA", "Open phone number input", "<absent>"}}},
        {"disabled TOTP",
         {Method::totp, false, std::nullopt},
         "startTOTPSetup",
         std::nullopt,
         {{"2FA", "Open authentication app download suggestion", "<absent>"}}},
        {"enabled SMS",
         {Method::sms, true, TwoFactorAuthMethodConfig{"+4915100000"}},
         std::nullopt,
         ErrorCase::twoFactorMethodIsEnabledAlready,
         {}},
        {"disabled recovery",
         {Method::recovery, false, std::nullopt},
         std::nullopt,
         ErrorCase::twoFactorMethodIsNotsupported,
         {}},
        {"disabled unknown",
         {Method::unknown, false, std::nullopt},
         std::nullopt,
         ErrorCase::twoFactorMethodIsNotsupported,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeFlows();
        // Plays a token left by an earlier set-up. Starting a new one clears it, while a refusal
        // leaves it alone.
        setupFlow->token = "setup-1";
        auto enabled = service->enable(c.method);
        if (c.setUp) {
            EXPECT_EQ(setupFlow->calls, std::vector<std::string>{*c.setUp});
            EXPECT_EQ(setupFlow->token, std::nullopt);
            // The promise must still be open after the queue has run, because it waits for the
            // set-up flow's resolver.
            platform::testing::drainMainQueue();
            EXPECT_TRUE(enabled.isPending());
            setupFlow->seal->fulfill();
            ASSERT_TRUE(settle(enabled));
            EXPECT_TRUE(enabled.isFulfilled());
        } else {
            ASSERT_TRUE(settle(enabled));
            EXPECT_EQ(serviceError(enabled.errorIfRejected()), c.refused);
            EXPECT_TRUE(setupFlow->calls.empty());
            EXPECT_EQ(setupFlow->token, "setup-1");
        }
        EXPECT_EQ(flushEvents(), c.events);
    }
}

TEST_F(TwoFactorTest, SettingUpAndDisablingGoThroughTheSetUpFlow) {
    setupFlow->token = "setup-1";
    auto setUp = service->setUp(true);
    EXPECT_EQ(setupFlow->calls, std::vector<std::string>{"start(forced)"});
    // A general set-up drops the old token just as enabling one method does.
    EXPECT_EQ(setupFlow->token, std::nullopt);
    // A set-up whose flow lets it go rejects rather than waiting for ever.
    setupFlow->seal.reset();
    ASSERT_TRUE(settle(setUp));
    EXPECT_NE(std::dynamic_pointer_cast<const BrokenPromiseError>(setUp.errorIfRejected()), nullptr);

    auto refused = service->disable({Method::totp, false, std::nullopt});
    ASSERT_TRUE(settle(refused));
    EXPECT_EQ(serviceError(refused.errorIfRejected()), ErrorCase::twoFactorMethodIsDisabledAlready);
    EXPECT_EQ(setupFlow->calls.size(), 1u) << "the member is not asked";

    auto removed = service->disable({Method::sms, true, std::nullopt});
    EXPECT_EQ(setupFlow->calls.back(), "remove sms");
    // The set-up flow's own error case reaches the caller unchanged.
    setupFlow->seal->reject<TwoFactorServiceError>(ErrorCase::twoFactorMethodDeletionCanceled);
    ASSERT_TRUE(settle(removed));
    EXPECT_EQ(serviceError(removed.errorIfRejected()), ErrorCase::twoFactorMethodDeletionCanceled);
    // Unlike enable(), neither setUp() nor disable() raises an event here.
    EXPECT_EQ(flushEvents(), Events{});
}

}  // namespace
}  // namespace orbis::testing
