// The library's token store: protected item, binary property list, and the move of plain-text
// tokens left in user defaults by earlier versions.
#include <random>

#include <gtest/gtest.h>

#include "../src/BinaryPropertyList.h"
#include "BackendClientKit/UserDefaultsTokensStorageExtension.h"
#include "BackendClientKitTesting/InMemorySecureTokenStore.h"
#include "testing/TestSupport.h"

using namespace BackendClientKit;
using Storage = UserDefaultsTokensStorageExtension;

namespace {

// Members are initialized in the order of their declaration: the defaults file needs the folder of
// home, and the storage needs both stores. Tests keep hold of the two stores to look behind the
// storage or to plant data in them.
class TokenStorageTest : public ::testing::Test {
  protected:
    platform::testing::TemporaryHome home;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(home.path() / "suite.json");
    std::shared_ptr<BackendClientKit::testing::InMemorySecureTokenStore> secure =
        std::make_shared<BackendClientKit::testing::InMemorySecureTokenStore>();
    Storage storage{defaults, secure};
};

TEST_F(TokenStorageTest, WriteReadDelete) {
    EXPECT_FALSE(storage.tokens());
    const Tokens tokens(42, "access", "renew");
    storage.setTokens(tokens);
    EXPECT_EQ(storage.tokens(), tokens);
    EXPECT_EQ(storage.token(), "access");
    EXPECT_TRUE(storage.hasTokens());
    // The tokens must be in the protected item and nowhere else, so the absence of a plain copy in
    // the defaults is checked as well.
    EXPECT_TRUE(secure->contains(Storage::kSuiteName, Storage::kTokensKey));
    EXPECT_FALSE(defaults->contains(Storage::kTokensKey));
    // Nothing cached: another store on the same item sees the change.
    Storage other(defaults, secure);
    // The change is made in place, which relies on tokens being stored already, since the lambda
    // dereferences the optional without a check.
    other.modifyTokens([](std::optional<Tokens>& t) { t->token = "access-2"; });
    EXPECT_EQ(storage.token(), "access-2");
    storage.deleteTokens();
    EXPECT_FALSE(storage.tokens());
    EXPECT_FALSE(storage.token());
    EXPECT_FALSE(secure->contains(Storage::kSuiteName, Storage::kTokensKey));
}

TEST_F(TokenStorageTest, EncodedFormHasOnlyPresentKeys) {
    // Decoding to the raw dictionary shows what is really written: an absent user id leaves out
    // its key and is not stored as a zero or an empty value.
    auto dictionary = plist::decode(Storage::encode(Tokens(std::nullopt, "t", "r")));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(*dictionary,
              (plist::Dictionary{{"renew_token", std::string("r")}, {"token", std::string("t")}}));
    // Unicode texts and large and negative integers survive.
    for (const Tokens& t :
         {Tokens(-5, "ünïcødé ✓", ""), Tokens(9223372036854775807LL, std::string(300, 'x'), "r"),
          Tokens(70000, std::nullopt, std::nullopt)}) {
        // The values sit at the edges of the encoding: the largest signed 64-bit integer, a text
        // of 300 characters, whose length exceeds one byte, and 70000, which exceeds two. An empty
        // renew token has to come back as empty, not as absent.
        EXPECT_EQ(Storage::decode(Storage::encode(t)), t);
    }
}

TEST_F(TokenStorageTest, PlainTextTokensAreMovedIntoTheProtectedItem) {
    const Tokens legacy(1, "old-access", "old-renew");
    // The legacy tokens are written past the storage, straight into the defaults and in the same
    // encoding, so the first read finds them only there.
    defaults->setData(Storage::kTokensKey, Storage::encode(legacy));

    // The protected store refuses: the tokens are read but the plain copy stays (nothing is lost).
    secure->failWrites = true;
    EXPECT_EQ(storage.tokens(), legacy);
    EXPECT_TRUE(defaults->contains(Storage::kTokensKey));

    secure->failWrites = false;
    // The move is part of reading: this call, the first since writes work again, copies the tokens
    // to the protected item and removes the plain copy.
    EXPECT_EQ(storage.tokens(), legacy);
    EXPECT_FALSE(defaults->contains(Storage::kTokensKey));
    EXPECT_TRUE(secure->contains(Storage::kSuiteName, Storage::kTokensKey));
    // The defaults file itself no longer holds the token.
    ASSERT_TRUE(defaults->flush());
    // A second object opened on the same path reads what was flushed to disk, not the memory of
    // the first one.
    const auto file = platform::UserDefaults(defaults->path());
    EXPECT_FALSE(file.contains(Storage::kTokensKey));
    EXPECT_EQ(storage.tokens(), legacy);

    storage.deleteTokens();
    EXPECT_FALSE(storage.tokens());
}

TEST_F(TokenStorageTest, UnreadableDataReadsAsNone) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    const std::string text = "just some plain text";
    // The token in this list is fine, but a user id of the wrong type makes the whole list count
    // as unreadable. No partial tokens are returned.
    auto withUserIdText = plist::encode({{"user_id", std::string("7")}, {"token", std::string("t")}});
    auto arrayTop = Storage::encode(Tokens(1, "t", "r"));
    // Offset 8 is the first byte after the eight-byte header of a binary property list. This
    // relies on the encoder writing the top dictionary as the first object.
    arrayTop[8] = 0xA0;  // the top object becomes an (empty) array
    const Case cases[] = {
        {"plain text", std::vector<std::uint8_t>(text.begin(), text.end())},
        {"empty", {}},
        {"user_id as text", withUserIdText},
        {"array at the top", arrayTop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing to the item directly bypasses the encoding in setTokens(), which could not
        // produce such data.
        secure->write(Storage::kSuiteName, Storage::kTokensKey, c.data);
        EXPECT_FALSE(storage.tokens());
        EXPECT_FALSE(storage.token());
    }
    // Keys it does not know are ignored.
    secure->write(Storage::kSuiteName, Storage::kTokensKey,
                  plist::encode({{"token", std::string("t")}, {"other", std::int64_t{1}}}));
    EXPECT_EQ(storage.tokens(), Tokens(std::nullopt, "t", std::nullopt));
}

TEST_F(TokenStorageTest, DamagedPropertyListsNeverCrash) {
    const auto valid = Storage::encode(Tokens(123456, "access-token-value", "renew-token-value"));
    // Every proper prefix is tried, from zero bytes to one byte short of the full length, and each
    // must be refused.
    for (std::size_t length = 0; length < valid.size(); ++length) {
        std::vector<std::uint8_t> truncated(valid.begin(),
                                            valid.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(Storage::decode(truncated)) << length;
    }
    // The fixed seed gives the same sequence on every run, so a crash can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
        // Each round starts from the intact bytes, so damage does not add up. At most three bytes
        // differ, fewer when a position is drawn twice or the old value is drawn again.
        auto damaged = valid;
        for (int flips = 0; flips < 3; ++flips)
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        (void)Storage::decode(damaged);  // any result, but no crash and no read out of bounds
    }
}

TEST(TokenStorageSuite, DefaultSuiteFileLivesInTheConfigurationFolder) {
    // The temporary home comes first so that it is in place when the storage, given no defaults,
    // sets up its own file.
    platform::testing::TemporaryHome home;
    auto secure = std::make_shared<BackendClientKit::testing::InMemorySecureTokenStore>();
    Storage storage(nullptr, secure);
    EXPECT_EQ(storage.defaults->path().filename(), "com.quenmark-networks.ClientAPI.tokensStorage.json");
    EXPECT_EQ(storage.defaults->path().parent_path(), platform::UserDefaults::standardPath().parent_path());
    // Missing defaults are replaced by the standard suite, but there is no such fallback for the
    // protected store, so its absence is an error at construction.
    EXPECT_THROW(Storage(nullptr, nullptr), std::invalid_argument);
}

}  // namespace
