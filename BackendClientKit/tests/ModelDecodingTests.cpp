// Strict decoding and equality of the backend models.
#include <gtest/gtest.h>

#include "BackendClientKit/ApiDateFormatter.h"
#include "BackendClientKit/DecodingJson.h"
#include "BackendClientKit/IPInsight.h"
#include "BackendClientKit/ServerBundle.h"
#include "BackendClientKit/ServerProtocol.h"
#include "BackendClientKit/Tokens.h"
#include "BackendClientKit/UserService.h"
#include "BackendClientKit/UserServicesCredentials.h"

using namespace BackendClientKit;

namespace {

using Bundles = std::vector<std::shared_ptr<ServerBundle>>;

// Turns a decoding failure into an empty optional so that the table can compare plain booleans.
// Only DecodingError is caught, so malformed text must be reported as that type too; another
// exception would escape and fail the test.
std::optional<Bundles> decodeBundles(const std::string& body) {
    try {
        return decodeJson<Bundles>(body);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// One row of the table; "decodes" speaks of the whole list, not of a single element.
struct DecodeCase {
    const char* name;
    const char* body;  // a list answer of bundles
    bool decodes;
};

// Each row breaks or bends one rule. A single bad value rejects the complete answer, however deep
// it lies, while unknown keys and null fields pass. The number 9223372036854775808 is one above
// the int64 maximum, so it must fail and not wrap around to a negative id.
TEST(ServerBundleDecoding, StrictTypesTable) {
    const DecodeCase cases[] = {
        {"integral id", R"([{"id":12}])", true},
        {"id as string fails the whole list", R"([{"id":1},{"id":"12"}])", false},
        {"id 12.0 reads as 12", R"([{"id":12.0}])", true},
        {"id 12.5 fails", R"([{"id":12.5}])", false},
        {"id beyond int64 fails", R"([{"id":9223372036854775808}])", false},
        {"negative int64 minimum", R"([{"id":-9223372036854775808}])", true},
        {"id true fails", R"([{"id":true}])", false},
        {"null id is empty", R"([{"id":null}])", true},
        {"name as number fails", R"([{"name":5}])", false},
        {"null element inside ips fails", R"([{"technologies":[{"ips":[null]}]}])", false},
        {"non-object element inside technologies fails", R"([{"technologies":[1]}])", false},
        {"technologies as object fails", R"([{"technologies":{}}])", false},
        {"null element in the top list fails", R"([null])", false},
        {"location as array fails", R"([{"technologies":[{"ips":[{"location":[1,2]}]}]}])", false},
        {"latitude as string fails", R"([{"technologies":[{"ips":[{"location":{"latitude":"1"}}]}]}])",
         false},
        {"unknown keys are ignored", R"([{"id":1,"extra":{"deep":[1,2]},"bundles":[{"x":null}]}])", true},
        {"top level object is not a list", R"({"id":1})", false},
        {"not JSON", R"(<html>)", false},
        {"empty body", "", false},
        {"truncated JSON", R"([{"id":1},{"id")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only success or failure is compared here; the decoded values are checked in the next
        // test.
        EXPECT_EQ(decodeBundles(c.body).has_value(), c.decodes);
    }
}

// One answer covers a filled bundle, an empty list, a null list and an empty object, so the four
// can be compared with each other below.
TEST(ServerBundleDecoding, ValuesListsAndNesting) {
    auto bundles = decodeBundles(R"([
      {"id":12.0,"identifier":"private","name":"Private","type":"filtration",
       "technologies":[{"identifier":"openvpn_udp","hostname":"gw.example","ips":[
           {"id":7,"address":"10.0.0.1","version":4,"location":{"latitude":52.5}}]}],
       "bundles":[{"id":2,"bundles":[{"id":3,"bundles":[{"id":4,"name":"deep"}]}]}]},
      {"technologies":[]},
      {"technologies":null},
      {}
    ])");
    ASSERT_TRUE(bundles);
    ASSERT_EQ(bundles->size(), 4u);
    // The reference points into the decoded list, which stays alive to the end of the test.
    const auto& first = *(*bundles)[0];
    EXPECT_EQ(first.id, 12);
    EXPECT_EQ(first.type, "filtration");
    // The lists are optional and hold shared pointers, so each step first opens the list, then
    // picks an element, then follows its pointer.
    const auto& ip = *(*(*first.technologies)[0]->ips)[0];
    EXPECT_EQ(ip.address, "10.0.0.1");
    ASSERT_TRUE(ip.location);
    EXPECT_EQ(ip.location->latitude, 52.5);
    // The location has only a latitude; the absent longitude stays empty and does not become 0.
    EXPECT_FALSE(ip.location->longitude);
    const auto& child = *(*first.bundles)[0];
    EXPECT_EQ(child.id, 2);
    EXPECT_FALSE(child.name);
    EXPECT_FALSE(child.technologies);
    // The path goes from id 2 through 3 to 4, so nested bundles are decoded at each level and not
    // only at the first.
    EXPECT_EQ((*(*(*child.bundles)[0]->bundles)[0]).name, "deep");

    // An empty list and an absent (or null) list are different values.
    ASSERT_TRUE((*bundles)[1]->technologies);
    EXPECT_TRUE((*bundles)[1]->technologies->empty());
    EXPECT_FALSE((*bundles)[2]->technologies);
    EXPECT_FALSE(*(*bundles)[1] == *(*bundles)[2]);
    EXPECT_TRUE(*(*bundles)[2] == *(*bundles)[3]);
    // A null list, an absent key and a bundle built from an empty object all give equal values.
    EXPECT_TRUE(*(*bundles)[3] == ServerBundle(Json::object()));
}

// Bundles contain bundles, so decoding goes one level deeper for each nested list. The limit keeps
// an answer from deciding how deep that goes.
TEST(ServerBundleDecoding, RefusesNestingDeeperThan32Levels) {
    // Builds a chain of the given number of bundles, the innermost being "{}". A depth of 3 adds
    // two wrappers: {"bundles":[{"bundles":[{}]}]}.
    auto nested = [](int depth) {
        std::string body;
        for (int i = 0; i < depth - 1; ++i) body += R"({"bundles":[)";
        body += "{}";
        for (int i = 0; i < depth - 1; ++i) body += "]}";
        return body;
    };
    // The limit itself is still accepted and one level more is refused, which pins the boundary
    // from both sides.
    EXPECT_NO_THROW(ServerBundle(parseJson(nested(ServerBundle::kMaximumDepth))));
    EXPECT_THROW(ServerBundle(parseJson(nested(ServerBundle::kMaximumDepth + 1))), DecodingError);
    // Extreme nesting must end in the same exception and not exhaust the stack.
    EXPECT_THROW(ServerBundle(parseJson(nested(10000))), DecodingError);
}

TEST(ServerBundleEquality, OrderAndNestedValuesMatter) {
    // Each call creates a new object, so two bundles can only be equal if the comparison looks at
    // the technologies themselves and not at their pointers.
    auto tech = [](const char* id) { return std::make_shared<Technology>(id, std::nullopt, std::nullopt); };
    ServerBundle ab(1, "x", "X", "t", std::vector{tech("a"), tech("b")}, std::nullopt);
    ServerBundle ba(1, "x", "X", "t", std::vector{tech("b"), tech("a")}, std::nullopt);
    ServerBundle ab2(1, "x", "X", "t", std::vector{tech("a"), tech("b")}, std::nullopt);
    EXPECT_FALSE(ab == ba);
    EXPECT_TRUE(ab == ab2);

    TechnologyIp withLocation(1, "a", 4, std::make_shared<Location>(1.0, 2.0));
    TechnologyIp sameLocation(1, "a", 4, std::make_shared<Location>(1.0, 2.0));
    // A null location must compare as different without being dereferenced.
    TechnologyIp noLocation(1, "a", 4, nullptr);
    EXPECT_TRUE(withLocation == sameLocation);
    EXPECT_FALSE(withLocation == noLocation);
}

// The enumeration knows three texts and matches them exactly; another spelling or protocol gives
// an empty result and not a default.
TEST(ServerProtocolText, ExactCaseSensitiveRoundTrip) {
    EXPECT_EQ(serverProtocolFromRawValue("ikev2_ipsec"), ServerProtocol::ikev2);
    EXPECT_EQ(serverProtocolFromRawValue("openvpn_tcp"), ServerProtocol::tcp);
    EXPECT_EQ(serverProtocolFromRawValue("openvpn_udp"), ServerProtocol::udp);
    EXPECT_FALSE(serverProtocolFromRawValue("IKEV2_IPSEC"));
    EXPECT_FALSE(serverProtocolFromRawValue("wireguard"));
    EXPECT_EQ(rawValue(ServerProtocol::udp), "openvpn_udp");
    // A technology with another identifier still decodes and keeps its text.
    EXPECT_EQ(Technology(parseJson(R"({"identifier":"wireguard"})")).identifier, "wireguard");
}

// The renewal answer carries no user id, so absent fields must survive both directions.
TEST(TokensModel, DecodeAndEncodeOnlyPresentKeys) {
    Tokens renewed(parseJson(R"({"token":"a","renew_token":"r"})"));
    EXPECT_FALSE(renewed.userId);
    EXPECT_EQ(renewed.token, "a");
    EXPECT_EQ(renewed.refreshToken, "r");
    // The absent user id is left out of the output, not written as null. The texts are compared
    // literally, so the order of the keys counts as well.
    EXPECT_EQ(renewed.encode().dump(), R"({"token":"a","renew_token":"r"})");
    EXPECT_EQ(Tokens(5, "a", "r").encode().dump(), R"({"user_id":5,"token":"a","renew_token":"r"})");
    EXPECT_EQ(Tokens(std::nullopt, std::nullopt, std::nullopt).encode().dump(), "{}");
    // A number is not converted to text.
    EXPECT_THROW(Tokens(parseJson(R"({"token":1})")), DecodingError);
}

// The dates follow one fixed form, with a space in the middle and no zone, and booleans must be
// real JSON booleans. Missing and null dates are allowed, but a malformed one fails the list, even
// after a valid element.
TEST(UserServiceDecoding, DatesBooleansAndNestedService) {
    struct Case {
        const char* name;
        const char* body;
        bool decodes;
    };
    const Case cases[] = {
        {"missing date", R"([{"id":1}])", true},
        {"null date", R"([{"id":1,"expires_at":null}])", true},
        {"afternoon date (24-hour clock)", R"([{"expires_at":"2024-03-05 15:30:00"}])", true},
        {"date with zone suffix fails the list", R"([{"id":1},{"expires_at":"2024-03-05T15:30:00Z"}])",
         false},
        {"impossible day fails", R"([{"expires_at":"2024-02-30 10:00:00"}])", false},
        {"hour 24 fails", R"([{"expires_at":"2024-03-05 24:00:00"}])", false},
        {"date as number fails", R"([{"expires_at":1700000000}])", false},
        {"ignore_expires_at 1 fails", R"([{"ignore_expires_at":1}])", false},
        {"ignore_expires_at \"true\" fails", R"([{"ignore_expires_at":"true"}])", false},
        {"ignore_expires_at true", R"([{"ignore_expires_at":true}])", true},
        {"service as string fails", R"([{"service":"vpn"}])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true because the decoded value is not needed; only the exception changes it.
        bool decoded = true;
        try {
            decodeJson<std::vector<UserService>>(c.body);
        } catch (const DecodingError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes);
    }

    auto services = decodeJson<std::vector<UserService>>(
        R"([{"id":1,"expires_at":"2024-03-05 15:30:00","ignore_expires_at":true,
             "service":{"id":9,"parent_id":2,"name":"VPN","identifier":"vpn"}},
            {"id":1},{"id":1}])");
    // Compares with the formatter's own result, and the next line formats it back, so the hour 15
    // is shown to survive both ways.
    EXPECT_EQ(services[0].expiresAt, ApiDateFormatter::parse("2024-03-05 15:30:00"));
    EXPECT_EQ(ApiDateFormatter::format(*services[0].expiresAt), "2024-03-05 15:30:00");
    EXPECT_EQ(services[0].service->identifier, "vpn");
    EXPECT_EQ(services[0].service->parentId, 2);
    // Absent dates and services count as equal on both sides.
    EXPECT_TRUE(services[1] == services[2]);
    // The ids are the same, so the difference must come from the date, the flag or the nested
    // service.
    EXPECT_FALSE(services[0] == services[1]);
}

TEST(ApiDateFormat, TwentyFourHourClockInGmt) {
    using namespace std::chrono;
    // The 999 milliseconds show that fractions are cut off: rounding would give 15:30:01.
    Date afternoon = sys_days{year{2024} / 3 / 5} + hours{15} + minutes{30} + milliseconds{999};
    EXPECT_EQ(ApiDateFormatter::format(afternoon), "2024-03-05 15:30:00");
    Date midnight = sys_days{year{2024} / 3 / 5};
    // Midnight is written as hour 00, not as 12 or 24.
    EXPECT_EQ(ApiDateFormatter::format(midnight), "2024-03-05 00:00:00");
    EXPECT_EQ(ApiDateFormatter::parse("2024-03-05 12:00:00"), midnight + hours{12});
    // Text after the seconds is refused, not skipped.
    EXPECT_FALSE(ApiDateFormatter::parse("2024-03-05 12:00:00 PM"));
    // Each part needs its full number of digits, so the month "3" does not stand for "03".
    EXPECT_FALSE(ApiDateFormatter::parse("2024-3-05 12:00:00"));
}

// A Date counts nanoseconds in 64 bits: from 1677-09-21 00:12:43.145 to 2262-04-11 23:47:16.854.
// Dates of the format beyond either end read as that end, never as a wrapped-around date.
TEST(ApiDateFormat, DatesBeyondWhatADateHoldsReadAsItsEnds) {
    using namespace std::chrono;
    struct Case {
        const char* text;
        Date date;
    };
    // The upper end lies at second 16.854, so 23:47:17 is already beyond it and gives the maximum.
    // The lower end lies at second 43.145, so 00:12:43 comes before it and gives the minimum,
    // while 00:12:44 is held exactly.
    const std::vector<Case> cases{
        {"9999-12-31 23:59:59", Date::max()},
        {"2263-01-01 00:00:00", Date::max()},
        {"2262-04-11 23:47:17", Date::max()},
        {"2262-04-11 23:47:15", sys_days{year{2262} / 4 / 11} + hours{23} + minutes{47} + seconds{15}},
        {"1677-09-21 00:12:44", sys_days{year{1677} / 9 / 21} + minutes{12} + seconds{44}},
        {"1677-09-21 00:12:43", Date::min()},
        {"0000-01-01 00:00:00", Date::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = ApiDateFormatter::parse(c.text);
        // A date out of range still counts as parsed; an empty result is kept for text of the
        // wrong form.
        ASSERT_TRUE(date);
        EXPECT_EQ(*date, c.date);
    }
    // The fraction .854 is cut off. A date that was limited on reading therefore formats as this
    // text and not as the one it was read from.
    EXPECT_EQ(ApiDateFormatter::format(Date::max()), "2262-04-11 23:47:16");
}

// The comparison is tested field by field, so one that forgets a field fails in exactly that
// round.
TEST(AccountModels, InsightEqualityAndCredentialsShape) {
    IPInsight base("1.2.3.4", "Norway", "NO", "Oslo", "ISP", true, 10.7, 59.9);
    EXPECT_TRUE(base == IPInsight(base));
    // The eight rounds match the eight constructor arguments. A new field needs its own case and a
    // higher bound, or it would go untested.
    for (int field = 0; field < 8; ++field) {
        SCOPED_TRACE(field);
        // Each round starts from a new copy, so exactly one field differs from the base.
        IPInsight changed = base;
        switch (field) {
            case 0:
                changed.ip = "5.6.7.8";
                break;
            case 1:
                // An absent value must differ from a present one, not only one text from another.
                changed.country = std::nullopt;
                break;
            case 2:
                changed.countryCode = "SE";
                break;
            case 3:
                changed.city = "Bergen";
                break;
            case 4:
                changed.isp = "Other";
                break;
            case 5:
                changed.isProtected = false;
                break;
            case 6:
                // A difference of 0.05 degrees already counts; the comparison must not treat near
                // values as equal.
                changed.longitude = 10.75;
                break;
            case 7:
                changed.latitude = std::nullopt;
                break;
        }
        EXPECT_FALSE(base == changed);
    }
    // The key "protected" fills isProtected and "country_code" fills countryCode, while the
    // unknown key "unused" is ignored.
    IPInsight decoded(parseJson(
        R"({"ip":"1.2.3.4","country":"Norway","country_code":"NO","city":"Oslo","isp":"ISP",
            "protected":true,"longitude":10.7,"latitude":59.9,"unused":0})"));
    EXPECT_TRUE(decoded == base);
    // The credentials must be a single object; a list is refused even if its only element would
    // fit.
    EXPECT_THROW(UserServicesCredentials(parseJson(R"([{"id":1}])")), DecodingError);
    EXPECT_EQ(UserServicesCredentials(parseJson(R"({"id":1,"username":"u","password":"p"})")).password, "p");
}

}  // namespace
