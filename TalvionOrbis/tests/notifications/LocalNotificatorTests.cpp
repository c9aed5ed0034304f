#include <QTimer>

#include "NotificationTestSupport.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {
namespace {

using platform::localnotification::testing::FakeNotificationServer;
using namespace std::chrono_literals;

TEST(LocalNotificatorTest, WithActionsEachNotificationCarriesBothButtonsAndReplacesThePrevious) {
    testing::NotificationBus bus({"actions", "body"});
    testing::LogWatch log;
    auto notificator = LocalNotificator::make(bus.client);
    int shown = 0;
    notificator->setShowMainWindowHandler([&] { ++shown; });
    notificator->show("first", "one");
    notificator->show("second", "two");
    bus.settle();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return bus.fake.calls().size() == 2; }));
    const auto& calls = bus.fake.calls();
    const std::vector<std::string> actions = {"close_button", "Close", "show_button", "Show"};
    for (const auto& call : calls) {
        EXPECT_EQ(call.appName, "Talvion Orbis");
        EXPECT_EQ(call.actions, actions);
        EXPECT_EQ(call.hints.at("category"), "modern_category_identifier");
    }
    EXPECT_EQ(calls[0].replacesId, 0u);
    EXPECT_EQ(calls[1].replacesId, calls[0].id);
    // The server has no "body-markup": the body goes as it is.
    EXPECT_EQ(calls[1].body, "two");
    EXPECT_EQ(log.count("[ModernLocalNotificator] Authorization granted"), 1u);
    EXPECT_EQ(log.count("Authorization denied"), 0u);

    // Show and a click bring up the main window; close, a foreign id or a sender that is not the
    // server do not.
    const auto id = calls[1].id;
    bus.fake.invokeAction(id, "close_button");
    bus.fake.invokeAction(id + 100, "show_button");
    bus.fake.invokeAction(id, "show_button", /*asImpostor=*/true);
    bus.fake.invokeAction(id, "show_button");
    bus.fake.invokeAction(id, "default");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return shown == 2; }));
    bus.settle();
    EXPECT_EQ(shown, 2);
}

TEST(LocalNotificatorTest, WithoutActionsNotificationsArePlainAndAskNoAuthorization) {
    testing::NotificationBus bus({"body", "body-markup"});
    testing::LogWatch log;
    auto notificator = LocalNotificator::make(bus.client);
    int shown = 0;
    notificator->setShowMainWindowHandler([&] { ++shown; });
    notificator->show("first", "a < b");
    notificator->show("second", "two");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return bus.fake.calls().size() == 2; }));
    bus.settle();
    for (const auto& call : bus.fake.calls()) {
        EXPECT_TRUE(call.actions.empty());
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.hints.count("category"), 0u);
    }
    EXPECT_EQ(bus.fake.calls()[0].body, "a &lt; b");
    // One capabilities question (the choice) and the settle round trips; no authorisation line.
    EXPECT_EQ(log.count("[ModernLocalNotificator]"), 0u);
    bus.fake.invokeAction(bus.fake.calls()[0].id, "default");
    ASSERT_TRUE(platform::testing::waitUntil([&] { return shown == 1; }));
}

TEST(LocalNotificatorTest, WithNoServerTheDeniedLineIsWrittenAndTheApplicationGoesOn) {
    testing::NotificationBus bus({}, FakeNotificationServer::Answer::normally, /*ownName=*/false);
    testing::LogWatch log;
    auto notificator = LocalNotificator::make(bus.client);
    notificator->show("title", "body");
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return log.count("[ModernLocalNotificator] Authorization denied ") == 1; }));
    EXPECT_NE(log.text().find("[ModernLocalNotificator] Authorization denied The name org.freedesktop.Notifications was not provided"),
              std::string::npos)
        << log.text();
    notificator->show("again", "body");
    bus.settle();
    EXPECT_TRUE(bus.fake.calls().empty());
}

TEST(LocalNotificatorTest, AServerThatAnswersWithErrorsOrNeverAnswersBlocksNothing) {
    {
        testing::NotificationBus bus({"actions"}, FakeNotificationServer::Answer::withErrors);
        testing::LogWatch log;
        auto notificator = LocalNotificator::make(bus.client);
        notificator->show("one", "body");
        ASSERT_TRUE(platform::testing::waitUntil([&] { return bus.fake.calls().size() == 1; }));
        notificator->show("two", "body");
        ASSERT_TRUE(platform::testing::waitUntil([&] { return bus.fake.calls().size() == 2; }));
        // Without an answer there is no id to replace.
        EXPECT_EQ(bus.fake.calls()[1].replacesId, 0u);
        EXPECT_EQ(log.count("[ModernLocalNotificator] Authorization denied the server refuses"), 1u);
    }
    {
        testing::NotificationBus bus({"actions"}, FakeNotificationServer::Answer::never, true, 300ms);
        testing::LogWatch log;
        auto notificator = LocalNotificator::make(bus.client);
        bool ranMeanwhile = false;
        notificator->show("one", "body");
        notificator->show("two", "body");
        platform::DispatchQueue::main().async([&] { ranMeanwhile = true; });
        // The main queue turns while the server keeps silent.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return ranMeanwhile; }));
        EXPECT_TRUE(bus.fake.calls().empty());
        // After the timeout the notificator goes on: denied, and the held notifications are handed over.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return bus.fake.calls().size() >= 1; }));
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return log.count("[ModernLocalNotificator] Authorization denied ") == 1; }));
        // The second waits for the first's answer (one at a time), which times out, then goes.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return bus.fake.calls().size() == 2; }));
        EXPECT_EQ(bus.fake.calls()[1].summary, "two");
    }
}

// A server that answers at once, as the test says.
struct ScriptedServer final : platform::localnotification::NotificationServer {
    void getCapabilities(CapabilitiesHandler handler) override { handler(capabilities, error); }
    void notify(const platform::localnotification::NotificationRequest& request, NotifyHandler handler) override {
        requests.push_back(request);
        if (handler) handler(std::nullopt, error);
    }
    void setActionHandler(ActionHandler) override {}
    std::optional<std::vector<std::string>> capabilities;
    std::string error;
    std::vector<platform::localnotification::NotificationRequest> requests;
};

TEST(LocalNotificatorTest, ADeniedAuthorizationWithoutErrorTextKeepsItsTrailingBlank) {
    ScriptedServer server;
    testing::LogWatch log;
    ModernLocalNotificator notificator(server);
    const std::string text = log.text();
    const std::string line = "[ModernLocalNotificator] Authorization denied \n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // Still usable: the notification is handed over, its body escaped (the server's reading unknown).
    notificator.show("title", "a & b");
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].body, "a &amp; b");
}

// A server that answers capability questions only when the test says, in the order they came.
struct DeferringServer final : platform::localnotification::NotificationServer {
    void getCapabilities(CapabilitiesHandler handler) override { questions.push_back(std::move(handler)); }
    void notify(const platform::localnotification::NotificationRequest& request, NotifyHandler handler) override {
        requests.push_back(request);
        if (handler) handler(std::nullopt, "");
    }
    void setActionHandler(ActionHandler) override {}
    void answerNext(std::optional<std::vector<std::string>> capabilities) {
        auto handler = std::move(questions.front());
        questions.erase(questions.begin());
        handler(std::move(capabilities), "");
    }
    std::vector<CapabilitiesHandler> questions;
    std::vector<platform::localnotification::NotificationRequest> requests;
};

// The capabilities that chose the notificator say how the server reads the body, also for what is
// shown before the chosen notificator's own question is answered (its answer comes back later
// than another bus's, so the order depends on the load).
TEST(LocalNotificatorTest, TheCapabilitiesThatChoseTheNotificatorShapeTheBodyAtOnce) {
    struct Case {
        std::vector<std::string> capabilities;
        std::string body;
    };
    const Case cases[] = {{{"actions", "body"}, "it's <b>"}, {{"actions", "body", "body-markup"}, "it&apos;s &lt;b&gt;"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        DeferringServer server;
        auto notificator = LocalNotificator::make(server);
        notificator->show("held", "it's <b>");
        ASSERT_EQ(server.questions.size(), 1u);
        server.answerNext(c.capabilities);
        // Chosen: the held one is handed over while the chosen notificator's question is open.
        ASSERT_EQ(server.questions.size(), 1u);
        notificator->show("meanwhile", "it's <b>");
        server.answerNext(c.capabilities);
        notificator->show("answered", "it's <b>");
        ASSERT_EQ(server.requests.size(), 3u);
        for (const auto& request : server.requests) EXPECT_EQ(request.body, c.body) << request.summary;
    }
}

}  // namespace
}  // namespace orbis
