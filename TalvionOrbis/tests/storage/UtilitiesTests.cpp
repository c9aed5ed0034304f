/*
 * Tests small shared helpers without a database: JSON decoding, digests and random text, localized
 * strings, weakly held listeners and delayed work. The decoding tests go through the steps in
 * order, from parsing to checking the shape to the type's own decoder, and note which step's error
 * reaches the caller. Time comes from a manual scheduler, so the delays pass without waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "BackendClientKit/Location.h"
#include "Shared/Localization.h"
#include "Shared/MulticastDelegate.h"
#include "Shared/ObjectDecoder.h"
#include "Shared/ScheduledWork.h"
#include "Shared/StringUtilities.h"
#include "testing/ManualScheduler.h"

namespace orbis {
namespace {

using DecodeError = ObjectDecoder::DecodeError;

// A minimal decodable type with a strict decoder. The order of the checks matters: the key is read
// from a const object, which is allowed only once it is known to be there. The plain runtime_error
// is what ObjectDecoder turns into its own error.
struct Point {
    std::int64_t x = 0;
    static Point decode(const nlohmann::json& json) {
        if (!json.is_object() || !json.contains("x") || !json["x"].is_number_integer()) {
            throw std::runtime_error("key 'x' missing or not an integer");
        }
        return Point{json["x"].get<std::int64_t>()};
    }
};

// Returns the kind of DecodeError that the call throws. Other exceptions pass through and fail the
// test. When nothing is thrown the failure is recorded first, so the placeholder result cannot
// make a test that expects empty pass.
template <typename F>
DecodeError::Case caseOf(F&& f) {
    try {
        f();
    } catch (const DecodeError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no DecodeError thrown";
    return DecodeError::Case::empty;
}

TEST(ObjectDecoderTest, JsonObjectParsesFragmentsAndPassesParserErrorsThrough) {
    // A bare number is accepted at the parsing step; jsonData is the one that refuses it.
    EXPECT_EQ(ObjectDecoder::jsonObject(std::string("5")), nlohmann::json(5));
    try {
        ObjectDecoder::jsonObject(std::nullopt);
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.kind(), DecodeError::Case::empty);
        EXPECT_STREQ(e.what(), "Empty object");
    }
    EXPECT_THROW(ObjectDecoder::jsonObject(std::string("{nope")), nlohmann::json::parse_error);
}

TEST(ObjectDecoderTest, JsonDataAcceptsOnlyValidObjects) {
    EXPECT_EQ(ObjectDecoder::jsonData(nlohmann::json{{"a", 1}}), "{\n  \"a\": 1\n}");
    struct Case {
        const char* name;
        nlohmann::json value;
    };
    // The JSON library writes infinity and NaN as null without complaint, so they have to be found
    // before writing, at any depth.
    const Case invalid[] = {
        {"scalar", 5},
        {"text", "x"},
        {"infinite number", nlohmann::json::array({std::numeric_limits<double>::infinity()})},
        {"nested NaN", nlohmann::json{{"a", {{"b", std::nan("")}}}}},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.name);
        try {
            ObjectDecoder::jsonData(c.value);
            ADD_FAILURE();
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.kind(), DecodeError::Case::invalidJSON);
            EXPECT_STREQ(e.what(), "Invalid JSON format");
        }
    }
    EXPECT_EQ(caseOf([] { ObjectDecoder::jsonData(std::nullopt); }), DecodeError::Case::empty);
}

TEST(ObjectDecoderTest, DecodeObjectUsesTheTypesStrictDecoder) {
    EXPECT_EQ(ObjectDecoder::decodeObject<Point>(std::optional<std::string>("{\"x\": 3}")).x, 3);
    try {
        ObjectDecoder::decodeObject<Point>(std::optional<std::string>("{\"x\": \"3\"}"));
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.kind(), DecodeError::Case::cantDecode);
        // The text of the type's own exception is appended to the message, so the cause is not
        // lost.
        EXPECT_EQ(std::string(e.what()), "Can't decode string to object: key 'x' missing or not an integer");
    }
    // Errors of the steps before decoding pass through unchanged.
    EXPECT_EQ(caseOf([] { ObjectDecoder::decodeObject<Point>(std::optional<std::string>("5")); }),
              DecodeError::Case::invalidJSON);
    EXPECT_EQ(caseOf([] { ObjectDecoder::decodeObject<Point>(std::optional<std::string>()); }),
              DecodeError::Case::empty);
    // The backend's models decode strictly: a latitude given as text fails.
    auto location = ObjectDecoder::decodeObject<std::shared_ptr<BackendClientKit::Location>>(
        std::optional<std::string>("{\"latitude\": 1.5}"));
    EXPECT_EQ(location->latitude, 1.5);
    EXPECT_EQ(caseOf([] {
                  ObjectDecoder::decodeObject<std::vector<std::shared_ptr<BackendClientKit::Location>>>(
                      std::optional<std::string>("[{\"latitude\": \"north\"}]"));
              }),
              DecodeError::Case::cantDecode);
    EXPECT_EQ(DecodeError::cantConvertToData(nlohmann::json{1}).what(), std::string("Can't convert to data: [1]"));
}

TEST(DigestTest, HexAndHmacMatchPublishedValues) {
    // Two lowercase digits per byte: 0x00 must give "00", with its leading zero kept.
    EXPECT_EQ(hexEncodedString(std::vector<std::uint8_t>{0x00, 0xAB, 0x10}), "00ab10");
    EXPECT_EQ(hexEncodedString(std::vector<std::uint8_t>{}), "");
    struct Case {
        const char* name;
        std::string message, key, digest;
    };
    const Case cases[] = {
        {"empty inputs", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {"RFC 4231 case 2", "what do ya want for nothing?", "Jefe",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hmacSHA256(c.message, c.key), c.digest);
    }
    // Every UTF-8 byte of a non-ASCII key counts: a key cut inside "\u00fc" gives another digest.
    EXPECT_NE(hmacSHA256("message", "schl\xc3\xbcssel"), hmacSHA256("message", "schl\xc3ssel"));
}

TEST(RandomTextTest, DrawsFromTheAlphabet) {
    EXPECT_EQ(randomAlphanumericString(0), "");
    auto text = randomAlphanumericString(16);
    ASSERT_EQ(text.size(), 16u);
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    // Every character shows up in a long draw (the odds of missing one are about 62 * e^-161).
    auto many = randomAlphanumericString(10000);
    std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (char c : alphabet) EXPECT_NE(many.find(c), std::string::npos) << c;
}

TEST(LocalizationTest, EnglishWinsThenTheMembersLanguageThenTheKey) {
    // The locale is "de_DE", yet the lookup finds the text that exists in German alone, so the
    // region part does not prevent a match.
    Localization l10n(":/orbis-test-l10n", std::string("de_DE"));
    EXPECT_EQ(l10n.localized("greeting"), "Hello");
    EXPECT_EQ(l10n.localized("only_de"), "Nur Deutsch");
    EXPECT_EQ(l10n.localized("missing_everywhere"), "missing_everywhere");
    EXPECT_EQ(l10n.localizableStrings("xx"), std::nullopt);  // not text to text
    EXPECT_EQ(l10n.localizableStrings("fr"), std::nullopt);
}

TEST(LocalizationTest, TheShippedTableHoldsTheApplicationsKeys) {
    const auto& table = Localization::shared().englishStrings();
    ASSERT_TRUE(table.has_value());
    for (const char* key : {"API_UNKNOWN_ERROR", "API_1040", "API_301023", "vpn_is_active", "yes", "no",
                            "local_notification_show_title", "sign_in_with_okta"}) {
        // A missing key comes back as itself, so a result that differs from the key proves that
        // there is an entry.
        EXPECT_NE(localized(key), key) << key;
    }
}

struct Listener {
    int calls = 0;
};

TEST(MulticastDelegateTest, InvokeCallsLiveDelegatesOnceAndDropsGoneOnes) {
    MulticastDelegate<Listener> delegates;
    auto a = std::make_shared<Listener>();
    auto b = std::make_shared<Listener>();
    auto c = std::make_shared<Listener>();
    auto d = std::make_shared<Listener>();
    // The braces hold copies of the four pointers, which are gone once the loop ends. After that
    // the variables are the sole owners, so resetting b and d really destroys them.
    for (auto& l : {a, b, c, d}) delegates.add(l);
    b.reset();
    d.reset();
    std::vector<Listener*> order;
    delegates.invoke([&](Listener& l) {
        ++l.calls;
        order.push_back(&l);
    });
    EXPECT_EQ(order, (std::vector<Listener*>{a.get(), c.get()}));
    // Adding does not prune; invoke is what removes the two expired entries, and the live ones
    // keep their order.
    EXPECT_EQ(delegates.weakDelegates.size(), 2u);
    delegates.add(a);  // held twice, called twice
    delegates.invoke([](Listener& l) { ++l.calls; });
    // One call from the first round and two from the second, since a is now held twice; c gets one
    // in each round.
    EXPECT_EQ(a->calls, 3);
    EXPECT_EQ(c->calls, 2);
}

TEST(ScheduledWorkTest, RunsAtTheDateAndCanBeCancelled) {
    platform::testing::ManualScheduler scheduler;
    int runs = 0;
    auto& queue = platform::DispatchQueue::main();
    // Without a date nothing is scheduled and there is no handle to cancel.
    EXPECT_FALSE(asyncAfter(queue, std::nullopt, [&] { ++runs; }, scheduler).has_value());
    auto work = asyncAfter(queue, scheduler.now() + std::chrono::seconds(30), [&] { ++runs; }, scheduler);
    ASSERT_TRUE(work.has_value());
    // 29 seconds is just short of the date and one more reaches it exactly, so work is due at its
    // date and not after it.
    scheduler.advance(std::chrono::seconds(29));
    EXPECT_EQ(runs, 0);
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(runs, 1);

    auto past = asyncAfter(queue, scheduler.now() - std::chrono::hours(1), [&] { ++runs; }, scheduler);
    ASSERT_TRUE(past.has_value());
    // Advancing by zero runs work that is already due, such as work with a date in the past.
    scheduler.advance(std::chrono::seconds(0));
    EXPECT_EQ(runs, 2);
    auto cancelled = asyncAfter(queue, scheduler.now() + std::chrono::seconds(1), [&] { ++runs; }, scheduler);
    EXPECT_TRUE(cancelled->cancel());
    scheduler.advance(std::chrono::seconds(5));
    EXPECT_EQ(runs, 2);
    // cancel reports whether it stopped anything: true the first time, false once the work is
    // already cancelled.
    EXPECT_FALSE(cancelled->cancel());
}

}  // namespace
}  // namespace orbis
