// Every endpoint of the application as it goes on the wire: method, host, path, query, headers, body.
#include <functional>
#include <regex>

#include "SessionFixture.h"
#include "Shared/API/ActivityLoggingEndpoint.h"
#include "Shared/API/B2BEndpoint.h"
#include "Shared/API/TwoFactorEndpoint.h"

namespace orbis::testing {
namespace {

using BackendClientKit::Bytes;
using BackendClientKit::Json;
using BackendClientKit::ServerProtocol;
using Fields = std::multimap<std::string, std::string>;

// Runs a table of requests through the API object's managers against a recording fake backend, and
// compares what arrived with the expectations in each row. The on() helper ties a manager member
// to an endpoint without touching an API, so the table can be built first and run later on the
// fixture's current instance. Path encoding, token renewal and the decoding of required bodies
// have tests of their own. The tests share the fixture's backend, api and storage: answers must be
// installed before a request is performed, and the promise settled before its outcome is read.
const auto kDevice = std::make_shared<FixedDeviceInfo>("serial-1", "orbis-host");
const auto kNoSerial = std::make_shared<FixedDeviceInfo>(std::nullopt, "orbis-host");

// One row of the table. Rows are initialised by position, so a new field belongs at the end with a
// default, as analytics has, or the values of the existing rows shift. A row describes its body
// either as JSON or as form fields: once jsonBody is set, formBody is no longer compared.
struct Case {
    const char* name;
    // Receives the API when the row runs instead of holding one, and hides the manager and
    // endpoint types so that rows of different kinds fit in one vector.
    std::function<Promise<ResponsePtr<Bytes>>(API&)> perform;
    const char* method;
    std::string path;
    // Compared only for a row without a body; a row with one must have an empty query string,
    // whatever stands here.
    Fields query;
    std::map<std::string, std::string> headers;  // must be present with this value
    // A header named neither here nor in headers goes unchecked, so a header that must not be sent
    // has to be listed.
    std::vector<std::string> absentHeaders;
    // Without a value the body is read as form fields instead. A row that leaves formBody empty as
    // well, such as "2fa userMethods", thereby requires that no form fields were sent.
    std::optional<Json> jsonBody;
    Fields formBody;
    bool analytics = false;  // no Authorization and no application User-Agent
};

// Defers a call until the row runs. The manager is a pointer to an API member, looked up on the
// API passed in, so the lambda never keeps a manager of an earlier instance. The endpoint is
// captured by value because the temporary made in the table is gone by then.
template <typename M, typename E>
std::function<Promise<ResponsePtr<Bytes>>(API&)> on(std::shared_ptr<M> API::*manager, E endpoint) {
    // Asking for Bytes throughout gives all rows the same result type and lets one answer, "{}",
    // do for every endpoint.
    return [manager, endpoint](API& api) { return performWholeAnswer<Bytes>(*(api.*manager), endpoint); };
}

using BackendClientKit::HttpMethod;

// Expectations are written as the backend reads them, after decoding: the organization "acme corp"
// with its space, and the phone number "+4912345" with its plus, which a form body has to escape
// because a bare plus there means a space.
TEST_F(SessionTest, EveryEndpointOnTheWire) {
    const std::string json = "application/json";
    const std::string form = "application/x-www-form-urlencoded";
    // The first path segment names environment and host, so comparing the path also shows which
    // host a manager talks to: "2fa verify" must reach /prod-auth, while "2fa activate totp" must
    // reach /prod-api.
    const std::vector<Case> cases = {
        {"authenticationMethods",
         on(&API::b2bAuthManager, B2BEndpoint::authenticationMethods("acme corp")),
         "GET",
         "/prod-auth/v1/authentication-methods",
         {{"organization", "acme corp"}},
         {{"Content-Type", form}},
         {"X-Device-Identifier", "X-Device-Name"},
         std::nullopt,
         {}},
        {"login",
         on(&API::b2bAuthManager, B2BEndpoint::login("acme", "ann@acme.test", "pa ss&=", kDevice)),
         "POST",
         "/prod-auth/v1/tokens",
         {},
         {{"Content-Type", json}, {"X-Device-Identifier", "serial-1"}, {"X-Device-Name", "orbis-host"}},
         {},
         Json{{"organization", "acme"}, {"email", "ann@acme.test"}, {"password", "pa ss&="}},
         {}},
        {"login without serial number",
         on(&API::b2bAuthManager, B2BEndpoint::login("acme", "a", "p", kNoSerial)),
         "POST",
         "/prod-auth/v1/tokens",
         {},
         {{"Content-Type", json}, {"X-Device-Name", "orbis-host"}},
         {"X-Device-Identifier"},
         Json{{"organization", "acme"}, {"email", "a"}, {"password", "p"}},
         {}},
        {"loginConfig",
         on(&API::b2bAuthManager, B2BEndpoint::loginConfig("acme", "azure_ad")),
         "POST",
         "/prod-auth/v1/tokens/oauth",
         {},
         {{"Content-Type", form}},
         {"X-Device-Name"},
         std::nullopt,
         {{"method", "azure_ad"}, {"organization", "acme"}, {"platform", "macos"}}},
        {"getTokens",
         on(&API::b2bAuthManager, B2BEndpoint::getTokens("code/1", kDevice)),
         "GET",
         "/prod-auth/v1/tokens/oauth",
         {{"auth_code", "code/1"}},
         {{"Content-Type", json}, {"X-Device-Identifier", "serial-1"}, {"X-Device-Name", "orbis-host"}},
         {},
         std::nullopt,
         {}},
        {"mqttOptIn",
         on(&API::b2bManager, B2BEndpoint::mqttOptIn("client-9")),
         "POST",
         "/prod-api/v1/notifications/tokens",
         {},
         {{"Content-Type", json}},
         {},
         Json{{"app_user_uid", "client-9"}, {"platform_id", 100}},
         {}},
        {"telemetra",
         on(&API::telemetraManager,
            B2BEndpoint::telemetra(Json{{"ec", "App"}, {"ea", "App start"}, {"ev", 3}})),
         "POST",
         "/prod-analytics/v1/events",
         {},
         {{"Content-Type", form}},
         {},
         std::nullopt,
         {{"ea", "App start"}, {"ec", "App"}, {"ev", "3"}},
         true},
        {"organizationSettings",
         on(&API::b2bManager, B2BEndpoint::organizationSettings()),
         "GET",
         "/prod-api/v1/settings",
         {},
         {{"Content-Type", form}},
         {},
         std::nullopt,
         {}},
        {"sablegateDNSServers",
         on(&API::b2bManager, B2BEndpoint::sablegateDNSServers()),
         "GET",
         "/prod-api/v1/dns/wardmode",
         {},
         {{"Content-Type", form}},
         {},
         std::nullopt,
         {}},
        {"logConnection",
         on(&API::activityLoggingAPIManager,
            ActivityLoggingEndpoint::logConnection("198.51.100.7", "10.6.0.2", ServerProtocol::tcp, kDevice)),
         "POST",
         "/prod-api/v1/connections",
         {},
         {{"Content-Type", json}},
         {},
         Json{{"server_ip", "198.51.100.7"},
              {"private_ip", "10.6.0.2"},
              {"protocol", "openvpn-tcp"},
              {"device_name", "orbis-host"},
              {"device_identifier", "serial-1"}},
         {}},
        {"logConnection without device facts",
         on(&API::activityLoggingAPIManager,
            ActivityLoggingEndpoint::logConnection(
                "s", "p", ServerProtocol::ikev2,
                std::make_shared<FixedDeviceInfo>(std::nullopt, std::nullopt))),
         "POST",
         "/prod-api/v1/connections",
         {},
         {{"Content-Type", json}},
         {},
         Json{{"server_ip", "s"}, {"private_ip", "p"}, {"protocol", "ikev2-ipsec"}},
         {}},
        {"2fa methods",
         on(&API::twoFactorAuthManager, TwoFactorEndpoint::methods("tok-1")),
         "GET",
         "/prod-auth/v1/2fa/configuration/tok-1",
         {},
         {{"Content-Type", form}},
         {"X-2Fa-Setup-Token"},
         std::nullopt,
         {}},
        {"2fa sendSMS",
         on(&API::twoFactorAuthManager, TwoFactorEndpoint::sendSMS("tok-1")),
         "POST",
         "/prod-auth/v1/2fa/sms",
         {},
         {},
         {},
         std::nullopt,
         {{"2fa_token", "tok-1"}}},
        {"2fa verify",
         on(&API::twoFactorAuthManager, TwoFactorEndpoint::verify("tok-1", "123456", "recovery")),
         "POST",
         "/prod-auth/v1/tokens",
         {},
         {},
         {},
         std::nullopt,
         {{"2fa_token", "tok-1"}, {"code", "123456"}, {"method", "recovery"}}},
        {"2fa enableSMSMethod with set-up token",
         on(&API::twoFactorAPIManager, TwoFactorEndpoint::enableSMSMethod("setup-1", "+4912345")),
         "POST",
         "/prod-api/v1/users/current/2fa/sms/verification",
         {},
         {{"X-2Fa-Setup-Token", "setup-1"}},
         {},
         std::nullopt,
         {{"phone_no", "+4912345"}}},
        {"2fa enableSMSMethod without set-up token",
         on(&API::twoFactorAPIManager, TwoFactorEndpoint::enableSMSMethod(std::nullopt, "+4912345")),
         "POST",
         "/prod-api/v1/users/current/2fa/sms/verification",
         {},
         {},
         {"X-2Fa-Setup-Token"},
         std::nullopt,
         {{"phone_no", "+4912345"}}},
        {"2fa activationKey",
         on(&API::twoFactorAPIManager, TwoFactorEndpoint::activationKey("setup-1", "totp")),
         "GET",
         "/prod-api/v1/users/current/2fa/totp/token",
         {},
         {{"X-2Fa-Setup-Token", "setup-1"}},
         {},
         std::nullopt,
         {}},
        {"2fa activate totp",
         on(&API::twoFactorAPIManager, TwoFactorEndpoint::activate("setup-1", "totp", "KEY", "654321")),
         "POST",
         "/prod-api/v1/users/current/2fa/totp",
         {},
         {{"X-2Fa-Setup-Token", "setup-1"}},
         {},
         std::nullopt,
         {{"code", "654321"}, {"token", "KEY"}}},
        {"2fa activate sms",
         on(&API::twoFactorAPIManager, TwoFactorEndpoint::activate(std::nullopt, "sms", std::nullopt, "1")),
         "POST",
         "/prod-api/v1/users/current/2fa/sms",
         {},
         {},
         {"X-2Fa-Setup-Token"},
         std::nullopt,
         {{"code", "1"}}},
        {"2fa remove",
         on(&API::twoFactorAPIManager, TwoFactorEndpoint::remove("sms")),
         "DELETE",
         "/prod-api/v1/users/current/2fa/sms",
         {},
         {},
         {},
         std::nullopt,
         {}},
        {"2fa userMethods",
         on(&API::twoFactorAPIManager, TwoFactorEndpoint::userMethods()),
         "GET",
         "/prod-api/v1/users/current/2fa/configuration",
         {},
         {},
         {},
         std::nullopt,
         {}},
    };
    // The match must cover the whole header. Only the system name and its version may vary, and
    // the version needs all three numbers: "macOS 14.5.0" passes, "macOS 14.5" does not.
    const std::regex appUserAgent(
        R"(TalvionOrbis/2\.3\.4 \(com\.talvion\.macos\.orbis; build: 567; \w+ \d+\.\d+\.\d+\))");

    // An ASSERT that fails in this loop leaves the whole test, so the rows after it do not run; a
    // failed EXPECT lets the loop go on.
    for (const auto& c : cases) {
        // The assertions are the same lines for each row, so only this trace tells which row
        // failed.
        SCOPED_TRACE(c.name);
        // The count of one request further down relies on the previous row's requests being gone.
        backend.reset();
        // The method is part of the key: loginConfig and getTokens share
        // /prod-auth/v1/tokens/oauth and differ only in POST and GET.
        backend.setHandler(c.method, c.path, [](const RecordedRequest&) { return Answer::json("{}"); });
        auto promise = c.perform(*api);
        ASSERT_TRUE(settle(promise));
        ASSERT_TRUE(promise.isFulfilled())
            << (promise.errorIfRejected() ? promise.errorIfRejected()->what() : "");
        // A renewal, a retry or a stray second call would raise the count. Stopping here also
        // keeps front() off an empty list.
        ASSERT_EQ(backend.requests().size(), 1u);
        const RecordedRequest sent = backend.requests().front();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path, c.path);
        // With a body, nothing may travel in the URL as well; the password in the login row, for
        // instance, must not turn up in the query.
        if (c.jsonBody || !c.formBody.empty()) {
            EXPECT_EQ(sent.query, "");  // the recorded parameters also hold the form body
        } else {
            EXPECT_EQ(sent.queryParameters, c.query);
        }
        // The header comes back as an optional, so a missing header fails this comparison just as
        // a wrong value does.
        for (const auto& [name, value] : c.headers) EXPECT_EQ(sent.header(name), value) << name;
        for (const auto& name : c.absentHeaders) EXPECT_FALSE(sent.header(name)) << name;
        if (c.jsonBody) {
            // Parsing with exceptions switched off turns a malformed body into a failed comparison
            // instead of a throw. Types count too: platform_id must arrive as the number 100, not
            // as the text "100".
            EXPECT_EQ(Json::parse(sent.body, nullptr, false), *c.jsonBody);
        } else {
            // Form values are text, so the number 3 given to telemetra as "ev" is expected back as
            // "3".
            EXPECT_EQ(sent.formFields(), c.formBody);
        }
        // A missing User-Agent becomes empty text, which fails the match for ordinary rows and is
        // accepted for the analytics row.
        const std::string userAgent = sent.header("User-Agent").value_or("");
        if (c.analytics) {
            EXPECT_FALSE(sent.header("Authorization"));
            EXPECT_FALSE(std::regex_match(userAgent, appUserAgent)) << userAgent;
        } else {
            // The access token is the password of Basic credentials whose user name is the fixed
            // word "token". The login rows must carry it too, since the fixture already holds
            // tokens.
            EXPECT_EQ(sent.header("Authorization"),
                      "Basic " + QByteArray("token:access-1").toBase64().toStdString());
            EXPECT_TRUE(std::regex_match(userAgent, appUserAgent)) << userAgent;
        }
    }
}

// Values from answers (the two-factor token, the method) are one path segment each.
TEST_F(SessionTest, PathValuesArePercentEncoded) {
    // The slashes become %2F, so the value cannot add segments; dots need no escaping and stay. An
    // unescaped question mark or hash would start a query or a fragment and cut the path short.
    EXPECT_EQ(TwoFactorEndpoint::methods("a/../b c?x#y").path(), "/2fa/configuration/a%2F..%2Fb%20c%3Fx%23y");
    EXPECT_EQ(TwoFactorEndpoint::remove("../../settings").path(), "/users/current/2fa/..%2F..%2Fsettings");

    // This is where an unescaped value would end up:
    // /prod-auth/v1/2fa/configuration/../../settings collapses to /prod-auth/v1/settings.
    backend.setHandler("GET", "/prod-auth/v1/settings",
                       [](const RecordedRequest&) { return Answer::json("[]"); });
    auto promise =
        performWholeAnswer<Bytes>(*api->twoFactorAuthManager, TwoFactorEndpoint::methods("../../settings"));
    // Only completion is required, not success, because no answer was set up for the escaped path.
    ASSERT_TRUE(settle(promise));
    EXPECT_TRUE(backend.requests("GET", "/prod-auth/v1/settings").empty());
    ASSERT_EQ(backend.requests().size(), 1u);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(backend.requests().front().path.rfind("/prod-auth/v1/2fa/configuration/", 0), 0u)
        << backend.requests().front().path;
}

// An unauthorized answer renews once on the API host with the JSON renew token, then resends.
TEST_F(SessionTest, TokenRenewalGoesToTheAPIHostAsJSON) {
    // Answers queued for the same method and path are used in order: the first request gets the
    // 401, the resent one the list.
    backend.enqueue("GET", "/prod-api/v1/settings", Answer::error(401, 1025, "expired"));
    backend.enqueue("GET", "/prod-api/v1/settings", Answer::json("[]"));
    backend.enqueue("POST", "/prod-api/v1/tokens/renew",
                    Answer::json(R"({"token":"access-2","renew_token":"renew-2"})"));
    auto promise = performWholeAnswer<Bytes>(*api->b2bManager, B2BEndpoint::organizationSettings());
    ASSERT_TRUE(settle(promise));
    EXPECT_TRUE(promise.isFulfilled());
    const auto renewals = backend.requests("POST", "/prod-api/v1/tokens/renew");
    ASSERT_EQ(renewals.size(), 1u);
    // The outer parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(Json::parse(renewals[0].body, nullptr, false), (Json{{"renew_token", "renew-1"}}));
    EXPECT_EQ(renewals[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(backend.requests("POST", "/prod-auth/v1/tokens/renew").empty());
    const auto resent = backend.requests("GET", "/prod-api/v1/settings");
    // The original request and one resend. The check must stop the test before resent[1] is read.
    ASSERT_EQ(resent.size(), 2u);
    EXPECT_EQ(resent[1].header("Authorization"),
              "Basic " + QByteArray("token:access-2").toBase64().toStdString());
    EXPECT_EQ(storage->tokens()->refreshToken, "renew-2");

    // With no renew token there is nothing to send, so the extension returns null both for a pair
    // that lacks one and for no tokens at all.
    B2BTokensRefreshExtension refresher(configuration);
    EXPECT_EQ(refresher.refreshTokens(Tokens(std::nullopt, "a", std::nullopt)), nullptr);
    EXPECT_EQ(refresher.refreshTokens(std::nullopt), nullptr);
}

TEST_F(SessionTest, RequiredBodyOperationsRejectAnswersWithoutOne) {
    backend.enqueue("GET", "/prod-auth/v1/authentication-methods",
                    Answer::json(R"([{"method":"okta"},{"method":"email_password"},{"method":"x"},{}])"));
    auto methods = api->fetchAuthMethods("acme");
    ASSERT_TRUE(settle(methods));
    // Four entries in, four out: "email_password" maps to account, while an unrecognised name and
    // an entry with no method both become unknown instead of being dropped or failing the list.
    EXPECT_EQ(methods.valueIfFulfilled(),
              (std::vector<AuthMethod>{AuthMethod::okta, AuthMethod::account, AuthMethod::unknown,
                                       AuthMethod::unknown}));

    // A single object is no list, and a list holding a number has no entry to decode. The status
    // is 200 each time, so the rejection must come from the body.
    for (const char* body : {"", R"({"method":"okta"})", "[1]"}) {
        SCOPED_TRACE(body);
        backend.enqueue("GET", "/prod-auth/v1/authentication-methods",
                        Answer::raw(body, 200, "application/json"));
        auto rejected = api->fetchAuthMethods("acme");
        ASSERT_TRUE(settle(rejected));
        // The cast gives null if the promise was not rejected or failed with another error type,
        // and the ASSERT then stops before kind() is called.
        auto error = std::dynamic_pointer_cast<const ResponseError>(rejected.errorIfRejected());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), ResponseError::Case::invalidResponseData);
    }
    // The whole-answer form hands an empty list on.
    backend.enqueue("GET", "/prod-api/v1/users/current/2fa/configuration", Answer::json("[]"));
    auto whole = api->fetchUserTwoFactorMethods();
    ASSERT_TRUE(settle(whole));
    ASSERT_TRUE(whole.isFulfilled());
    EXPECT_TRUE(whole.valueIfFulfilled().value()->data->empty());
}

}  // namespace
}  // namespace orbis::testing
