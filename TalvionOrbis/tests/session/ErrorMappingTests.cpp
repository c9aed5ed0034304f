// The backend's error codes: the error each becomes, its text from "API_<code>", and the log line.
#include "SessionFixture.h"
#include "Shared/API/B2BEndpoint.h"
#include "Shared/API/B2BException.h"

namespace orbis::testing {
namespace {

using BackendClientKit::Bytes;
using BackendClientKit::ClientAPIException;
using K = ClientAPIException::Case;
using B = B2BException::Case;

// For an error of a known type exactly one member is set: b2b for a B2BException, client for a
// ClientAPIException. Both stay empty when the mapper returns neither type, and since no table row
// looks like that, the comparison then fails.
struct Expected {
    std::optional<B> b2b;
    std::optional<K> client;
};

// A missing table or key gives a marker such as "<missing API_1001>" instead of throwing, so a
// failed comparison names the key that has no text.
std::string englishText(const std::string& key) {
    const auto& table = Localization::shared().englishStrings();
    return table && table->count(key) ? table->at(key) : std::string("<missing " + key + ">");
}

// Sends a body with a top-level code through a fresh mapper and reports which exception type and
// case came out. The status is 400 for every code, so differences between results can come only
// from the code in the body.
Expected mapped(std::int64_t code) {
    ExceptionMapper mapper;
    const std::string body =
        R"({"code":)" + std::to_string(code) + R"(,"message":"the backend's own words"})";
    auto error = mapper.mapException(nullptr, Bytes::fromStdString(body), 400, nullptr);
    if (auto b = std::dynamic_pointer_cast<const B2BException>(error)) {
        EXPECT_EQ(b->code(), code);
        // The displayed text has to be the exception's own message, and an absent message has to
        // display as an empty string.
        EXPECT_EQ(displayMessage(error), b->message().value_or(""));
        return {b->kind(), std::nullopt};
    }
    auto c = std::dynamic_pointer_cast<const ClientAPIException>(error);
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line returns before the null pointer is read.
    EXPECT_NE(c, nullptr);
    if (!c) return {};
    EXPECT_EQ(c->code(), code);
    return {std::nullopt, c->kind()};
}

TEST(ErrorMappingTest, EveryCodeMapsToItsCaseWithTheTextOfItsExactKey) {
    // Lists only the codes with a case of their own; 1024, 1030 to 1039, 1041, 301008 to 301011
    // and 301013 to 301021 are left out on purpose of the lookup below and expect the internal
    // error. Several codes may share a case: 1007, 301012 and 301023 all become
    // invalidMultiFactorCode. An empty pair of braces stands for the member that must not be set.
    const std::map<std::int64_t, Expected> table = {
        {1000, {{}, K::mandatoryParameterMissingException}},
        {301000, {{}, K::mandatoryParameterMissingException}},
        {1025, {{}, K::unauthorizedException}},
        {301001, {{}, K::unauthorizedException}},
        {1005, {{}, K::invalidRenewTokenException}},
        {1017, {{}, K::invalidRenewTokenException}},
        {1002, {B::invalidCredentials, {}}},
        {1029, {B::invalidCredentials, {}}},
        {1003, {B::authTypeNotExist, {}}},
        {1004, {B::invalidGoogleToken, {}}},
        {1006, {B::tokenNotFound, {}}},
        {1007, {B::invalidMultiFactorCode, {}}},
        {301012, {B::invalidMultiFactorCode, {}}},
        {301023, {B::invalidMultiFactorCode, {}}},
        {1008, {B::invalidMultiFactorToken, {}}},
        {301022, {B::invalidMultiFactorToken, {}}},
        {1001, {B::organizationNotFound, {}}},
        {301002, {B::organizationNotFound, {}}},
        {1018, {B::memberNotFound, {}}},
        {301003, {B::memberNotFound, {}}},
        {301004, {B::serverBundleNotFound, {}}},
        {301005, {B::locationCouldNotBeDetermined, {}}},
        {301006, {B::unableToGetRecommendations, {}}},
        {301007, {B::invalidIpAddress, {}}},
        {1009, {B::requestValidationFailed, {}}},
        {1010, {B::authMethodDisabled, {}}},
        {1011, {B::invalidAzureADToken, {}}},
        {1012, {B::noAvailableAuthSettings, {}}},
        {1013, {B::invalidOktaAuthToken, {}}},
        {1014, {B::invalidOktaScopes, {}}},
        {1015, {B::unableToVerifyEmailFromAccessToken, {}}},
        {1016, {B::missingMFACode, {}}},
        {1019, {B::unableToLogInInactiveMembers, {}}},
        {1020, {B::memberIsSuspended, {}}},
        {1021, {B::authInfoNotFound, {}}},
        {1022, {B::platformNotFound, {}}},
        {1023, {B::mandatoryAuthSettingNotAvailable, {}}},
        {1026, {B::platformNotConfigured, {}}},
        {1027, {B::authProviderClassNotFound, {}}},
        {1028, {B::emptyResponse, {}}},
        {1040, {B::twoFactorAuthRequired, {}}},
        {1042, {B::twoFactorSetupRequired, {}}},
    };
    auto internal = [](std::int64_t) { return Expected{std::nullopt, K::internalException}; };
    // Gathers 74 codes: 43 from the first range, 24 from the second and seven outside both. Of
    // those seven, 999, 1043, 300999 and 301024 sit directly beside the range ends, so a bound
    // that is off by one shows up.
    std::vector<std::int64_t> all;
    for (std::int64_t c = 1000; c <= 1042; ++c) all.push_back(c);
    for (std::int64_t c = 301000; c <= 301023; ++c) all.push_back(c);
    for (std::int64_t c : {0LL, 999LL, 1043LL, 10010LL, 300999LL, 301024LL, 4242LL}) all.push_back(c);

    for (std::int64_t code : all) {
        // Adds the code to each failure reported in this round, including those raised inside
        // mapped().
        SCOPED_TRACE(code);
        // The count comes first because at() throws for a code without a row.
        const Expected want = table.count(code) ? table.at(code) : internal(code);
        const Expected got = mapped(code);
        EXPECT_EQ(got.b2b, want.b2b);
        EXPECT_EQ(got.client, want.client);
        // The text of exactly "API_<code>", or the fallback; never the backend's message.
        const std::string key = "API_" + std::to_string(code);
        // The case and the text are looked up independently. Code 1024 has no row and so becomes
        // internalException, yet its text still comes from "API_1024" and not from the fallback.
        const auto& english = Localization::shared().englishStrings();
        const std::string expected =
            english->count(key) ? english->at(key) : englishText("API_UNKNOWN_ERROR");
        EXPECT_EQ(B2BError::messageForCode(code), expected);
    }
    // 1001 and 10010 share a prefix: each takes its own key or the fallback.
    EXPECT_EQ(B2BError::messageForCode(1001), englishText("API_1001"));
    EXPECT_EQ(B2BError::messageForCode(10010), englishText("API_UNKNOWN_ERROR"));
    // The reverse of the prefix check: 100 is itself the beginning of 1000 to 1009 and must not
    // pick up any of their texts.
    EXPECT_EQ(B2BError::messageForCode(100), englishText("API_UNKNOWN_ERROR"));
    // Every code the backend defines has its own English text.
    for (std::int64_t code : all) {
        // Skips the seven outside codes and checks the other 67. The first loop accepts the
        // fallback when a key is absent, so without this loop a deleted text would go unnoticed.
        if ((code >= 1000 && code <= 1042) || (code >= 301000 && code <= 301023)) {
            EXPECT_TRUE(Localization::shared().englishStrings()->count("API_" + std::to_string(code)))
                << code;
        }
    }
}

TEST_F(SessionTest, ErrorsOnTheWireCarryTheirTextAndOneLogLine) {
    // Created before the request, so that the lines logged while it runs are counted.
    LogWatch log;
    backend.enqueue("GET", "/prod-api/v1/settings", Answer::error(403, 1040, "backend words"));
    auto failed = performWholeAnswer<Bytes>(*api->b2bManager, B2BEndpoint::organizationSettings());
    // The error can be read only once the promise has settled, and going on without one would make
    // the checks below meaningless.
    ASSERT_TRUE(settle(failed));
    auto b2b = std::dynamic_pointer_cast<const B2BException>(failed.errorIfRejected());
    ASSERT_NE(b2b, nullptr);
    EXPECT_EQ(b2b->kind(), B::twoFactorAuthRequired);
    EXPECT_TRUE(isTwoFactorAuthRequired(failed.errorIfRejected()));
    EXPECT_EQ(b2b->code(), 1040);
    EXPECT_EQ(displayMessage(failed.errorIfRejected()), englishText("API_1040"));
    // Lets work still waiting on the main queue finish, so that a late extra line would be counted
    // as well.
    platform::testing::drainMainQueue();
    const std::string line = "[Exception] Error code: 1040 | Message: " + englishText("API_1040");
    // One line each time the client asks the mapper: when deciding on a retry, and for the failure.
    EXPECT_EQ(log.count(line), 2u) << log.text();
    // The backend's wording must not reach the log in any line, not just in the one counted above.
    EXPECT_EQ(log.text().find("backend words"), std::string::npos);

    // The top-level form of the body is read too.
    backend.enqueue("GET", "/prod-api/v1/settings", Answer::json(R"({"code":301005})", 404));
    // The status is now 404 and the code 301005, and the case still follows the code.
    auto located = performWholeAnswer<Bytes>(*api->b2bManager, B2BEndpoint::organizationSettings());
    ASSERT_TRUE(settle(located));
    auto located2 = std::dynamic_pointer_cast<const B2BException>(located.errorIfRejected());
    ASSERT_NE(located2, nullptr);
    EXPECT_EQ(located2->kind(), B::locationCouldNotBeDetermined);
}

TEST_F(SessionTest, ABodyThatIsNotOursGivesTheInternalErrorWithoutCodeAndNoLogLine) {
    // The last two bodies do contain 1040, once inside an array and once as a string. Reading
    // either as a code would give twoFactorAuthRequired instead of the internal error.
    const std::vector<Answer> answers = {
        Answer::raw("<html>Bad gateway</html>", 502, "text/html"),
        Answer::raw("", 500),
        Answer::json(R"({"errors":[{"code":1040}]})", 400),
        Answer::json(R"({"code":"1040"})", 400),
    };
    LogWatch log;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        backend.enqueue("POST", "/prod-api/v1/notifications/tokens", answers[i]);
        auto failed = performWholeAnswer<Bytes>(*api->b2bManager, B2BEndpoint::mqttOptIn("c"));
        ASSERT_TRUE(settle(failed));
        auto error = std::dynamic_pointer_cast<const ClientAPIException>(failed.errorIfRejected());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), K::internalException);
        // No code is different from code 0: a body with a numeric 0 keeps it, as the mapping test
        // above checks, while these bodies leave the value empty.
        EXPECT_FALSE(error->code());
        EXPECT_EQ(displayMessage(failed.errorIfRejected()), englishText("API_UNKNOWN_ERROR"));
    }
    platform::testing::drainMainQueue();
    // Counts over all four rounds, after the queue has been drained, so one line from any of them
    // fails the test.
    EXPECT_EQ(log.count("[Exception]"), 0u) << log.text();
}

TEST(ErrorMappingTest, DisplayMessagesAndTwoFactorTests) {
    // A B2BException without a message displays as an empty string, with no fallback text put in
    // its place.
    const ErrorPtr noMessage = std::make_shared<B2BException>(B::memberNotFound, 1018, std::nullopt);
    EXPECT_EQ(displayMessage(noMessage), "");
    const ErrorPtr client = std::make_shared<ClientAPIException>(K::internalException, 1, "client text");
    EXPECT_EQ(displayMessage(client), "client text");
    // An error from outside both families displays its what() text.
    const ErrorPtr other = std::make_shared<std::runtime_error>("plain");
    EXPECT_EQ(displayMessage(other), "plain");

    const ErrorPtr token = std::make_shared<B2BException>(B::invalidMultiFactorToken, 1008, "t");
    const ErrorPtr setup = std::make_shared<B2BException>(B::twoFactorSetupRequired, 1042, "s");
    const ErrorPtr decoding = std::make_shared<BackendClientKit::DecodingError>("x");
    // Carries 1008, the same code as the token error above, but under another exception type. The
    // tests for two-factor errors must go by type and case, so this one has to answer false.
    const ErrorPtr unauthorized = std::make_shared<ClientAPIException>(K::unauthorizedException, 1008);
    // The setup error belongs in this list because the loop asks only the other two questions; it
    // is matched by its own test below.
    for (const auto& e : {noMessage, client, other, decoding, unauthorized, setup}) {
        EXPECT_FALSE(isInvalidMultiFactorToken(e));
        EXPECT_FALSE(isTwoFactorAuthRequired(e));
    }
    EXPECT_TRUE(isInvalidMultiFactorToken(token));
    EXPECT_TRUE(isTwoFactorSetupRequired(setup));
    EXPECT_FALSE(isTwoFactorSetupRequired(token));
}

}  // namespace
}  // namespace orbis::testing
