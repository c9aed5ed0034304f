// The push opt-in against the fake backend, and the answer model.
#include <optional>
#include <string>

#include "../session/SessionFixture.h"
#include "MQTT/MQTTDataSource.h"
#include "MQTT/MQTTOptInResponse.h"

namespace orbis::testing {
namespace {

using BackendClientKit::Json;

// Both the queued answers and the recorded requests are looked up under this path.
const std::string kPath = "/prod-api/v1/notifications/tokens";

// Puts a data source on top of the session fixture's API and its own settings file. The tests vary
// two things, the stored client id and the backend's answer, and observe what the callback
// receives, which requests went out and what was logged.
class OptInTest : public SessionTest {
  protected:
    // The base set-up comes first because the data source is built on the api it provides.
    void SetUp() override {
        SessionTest::SetUp();
        source = std::make_unique<MQTTDataSource>(*api, settings);
    }

    // The flag is separate because both other fields may rightly be empty after the callback has
    // run.
    struct Result {
        bool called = false;
        std::optional<std::string> clientId;
        std::shared_ptr<MQTTOptInResponse> response;
    };

    // Returns without waiting, so a test can tell a callback made during the call from a later
    // one. The callback shares ownership of the result, which keeps its target alive even if the
    // test stops waiting first.
    std::shared_ptr<Result> optIn() {
        auto result = std::make_shared<Result>();
        source->optIn([result](std::optional<std::string> clientId, std::shared_ptr<MQTTOptInResponse> response) {
            result->called = true;
            result->clientId = std::move(clientId);
            result->response = std::move(response);
        });
        return result;
    }

    std::shared_ptr<Result> settledOptIn() {
        auto result = optIn();
        // An EXPECT, as this function returns a value; if the wait fails, the caller gets a result
        // with all fields still empty.
        EXPECT_TRUE(platform::testing::waitUntil([&] { return result->called; }));
        return result;
    }

    // Declaration order matters: the defaults file lies in the directory, the settings are built
    // on the defaults, and the source, declared last, is destroyed first.
    platform::testing::TemporaryDirectory directory{"optin"};
    platform::UserDefaults defaults{directory.path() / "defaults.json"};
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(defaults);
    std::unique_ptr<MQTTDataSource> source;
};

TEST_F(OptInTest, WithoutClientIdCompletesAtOnceWithoutRequest) {
    // Uses optIn() and not settledOptIn(), since waiting would hide a callback that came late.
    auto result = optIn();
    EXPECT_TRUE(result->called);
    EXPECT_FALSE(result->clientId);
    EXPECT_FALSE(result->response);
    // Lets work already queued run first; otherwise a request sent from there would escape the
    // check below.
    platform::testing::drainMainQueue();
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(OptInTest, SendsClientIdAndTakesBrokerAddressFromEndpointOnly) {
    defaults.set(AppSettings::Key::mqttClientId, "client-7");
    backend.enqueue("POST", kPath,
                    Answer::json(R"({"endpoint":"ssl://127.0.0.1:8883","host":"other.example","port":1,
                                     "username":"member","password":"pw-never-logged"})"));
    LogWatch log;
    auto result = settledOptIn();

    // An ASSERT, because the next line takes the first element.
    ASSERT_EQ(backend.requests("POST", kPath).size(), 1u);
    const auto request = backend.requests("POST", kPath)[0];
    EXPECT_EQ(Json::parse(request.body), (Json{{"app_user_uid", "client-7"}, {"platform_id", 100}}));

    EXPECT_EQ(result->clientId, std::optional<std::string>("client-7"));
    ASSERT_TRUE(result->response);
    EXPECT_EQ(result->response->endpoint, std::optional<std::string>("ssl://127.0.0.1:8883"));
    EXPECT_EQ(result->response->host, std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(result->response->port, std::optional<std::uint16_t>(8883));
    EXPECT_EQ(result->response->username, std::optional<std::string>("member"));
    EXPECT_EQ(result->response->password, std::optional<std::string>("pw-never-logged"));
    EXPECT_EQ(log.text().find("pw-never-logged"), std::string::npos);
}

// The client id tells the cases apart: an empty body yields the id without a response, a failed
// request yields neither.
TEST_F(OptInTest, EmptyAnswerIsNoReplyNotAFailure) {
    defaults.set(AppSettings::Key::mqttClientId, "client-7");
    backend.enqueue("POST", kPath, Answer::raw("", 200, "application/json"));
    LogWatch log;
    auto result = settledOptIn();
    EXPECT_EQ(result->clientId, std::optional<std::string>("client-7"));
    EXPECT_FALSE(result->response);
    EXPECT_EQ(log.count("[MQTT] OptIn request failed"), 0u);
}

TEST_F(OptInTest, FailedRequestLogsAndCompletesWithNeither) {
    defaults.set(AppSettings::Key::mqttClientId, "client-7");
    struct Case {
        const char* name;
        Answer answer;
    };
    // One failure comes from the server, the other from an answer whose endpoint has the wrong
    // type; the caller sees no difference.
    const std::vector<Case> cases = {
        {"server error", Answer::error(500, 1000, "boom")},
        {"answer that does not decode", Answer::json(R"({"endpoint":5})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.enqueue("POST", kPath, c.answer);
        // A new watch per row keeps the expected count at one.
        LogWatch log;
        auto result = settledOptIn();
        EXPECT_FALSE(result->clientId);
        EXPECT_FALSE(result->response);
        EXPECT_EQ(log.count("[MQTT] OptIn request failed with error: "), 1u) << log.text();
    }
}

// A bad port does not cost the host: 65535 is kept, 65536 and a twenty-digit number give no port,
// yet the host stays. An endpoint that is no URL gives neither. IPv6 brackets are stripped, and
// separate host and port members are ignored.
TEST(MQTTOptInResponseTest, HostAndPortComeFromTheEndpointURL) {
    struct Case {
        const char* name;
        Json answer;
        std::optional<std::string> host;
        std::optional<std::uint16_t> port;
    };
    const std::vector<Case> cases = {
        {"host and port", {{"endpoint", "ssl://broker.example:8883"}}, "broker.example", 8883},
        {"no port", {{"endpoint", "ssl://broker.example"}}, "broker.example", std::nullopt},
        {"port beyond 65535", {{"endpoint", "ssl://broker.example:65536"}}, "broker.example", std::nullopt},
        {"very long port", {{"endpoint", "ssl://broker.example:99999999999999999999"}}, "broker.example", std::nullopt},
        {"largest port", {{"endpoint", "mqtts://10.0.0.1:65535/path"}}, "10.0.0.1", 65535},
        {"IPv6 literal", {{"endpoint", "ssl://[::1]:1883"}}, "::1", 1883},
        {"not a URL", {{"endpoint", "ssl://bro ker:1883"}}, std::nullopt, std::nullopt},
        {"no endpoint", {{"host", "h"}, {"port", 1}}, std::nullopt, std::nullopt},
        {"null endpoint", {{"endpoint", nullptr}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MQTTOptInResponse response(c.answer);
        EXPECT_EQ(response.host, c.host);
        EXPECT_EQ(response.port, c.port);
    }

    const MQTTOptInResponse empty(Json::object());
    // The fields are joined with "or", so one filled field is enough to fail.
    EXPECT_FALSE(empty.endpoint || empty.host || empty.port || empty.username || empty.password);

    // Missing members are accepted, wrong types are not: an array instead of an object, a number
    // as user name, a boolean as password.
    for (const Json& bad : {Json::array(), Json{{"username", 1}}, Json{{"password", false}}}) {
        SCOPED_TRACE(bad.dump());
        // The braces are needed: with parentheses the statement would declare a new variable named
        // bad instead of decoding this one.
        EXPECT_THROW(MQTTOptInResponse{bad}, BackendClientKit::DecodingError);
    }
}

}  // namespace
}  // namespace orbis::testing
