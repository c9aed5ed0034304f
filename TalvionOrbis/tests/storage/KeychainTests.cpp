#include <gtest/gtest.h>

#include "keychain/PersistentReference.h"
#include "keychain/SecretServiceKeychain.h"

// Runs against a private gnome-keyring-daemon (see tests/support/keyring/run_with_keyring.sh).
namespace orbis {
namespace {

using platform::keychain::SecretServiceKeychain;

TEST(SecretServiceKeychainTest, ItemsRoundTripPerServiceAndKey) {
    SecretServiceKeychain tokens("com.talvion.test.tokens");
    SecretServiceKeychain other("com.talvion.test.other");
    EXPECT_EQ(tokens.string("access-token"), std::nullopt);
    EXPECT_EQ(tokens.attributes("access-token"), std::nullopt);

    tokens.set("first", "access-token");
    tokens.set("second \xc3\xbc", "access-token");  // replaces, never duplicates
    other.set("elsewhere", "access-token");
    EXPECT_EQ(tokens.string("access-token"), "second \xc3\xbc");
    EXPECT_EQ(other.string("access-token"), "elsewhere");

    tokens.remove("access-token");
    tokens.remove("access-token");  // removing a missing item succeeds
    EXPECT_EQ(tokens.string("access-token"), std::nullopt);
    EXPECT_EQ(other.string("access-token"), "elsewhere");

    EXPECT_TRUE(tokens.assign("k", std::string("v")));
    EXPECT_EQ(tokens.string("k"), "v");
    EXPECT_TRUE(tokens.assign("k", std::nullopt));
    EXPECT_EQ(tokens.string("k"), std::nullopt);
}

TEST(SecretServiceKeychainTest, PersistentReferenceResolvesToThePassword) {
    SecretServiceKeychain credentials("com.talvion.test.credentials");
    credentials.set("s3cret", "vpn-user");
    auto attributes = credentials.attributes("vpn-user");
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ(attributes->label, "vpn-user (com.talvion.test.credentials)");
    EXPECT_EQ(SecretServiceKeychain::passwordForReference(attributes->persistentReference), "s3cret");

    credentials.remove("vpn-user");
    EXPECT_EQ(SecretServiceKeychain::passwordForReference(attributes->persistentReference), std::nullopt);
    auto truncated = attributes->persistentReference;
    truncated.pop_back();
    EXPECT_EQ(platform::keychain::decodeReference(truncated), std::nullopt);
    EXPECT_EQ(SecretServiceKeychain::passwordForReference({'x'}), std::nullopt);
}

}  // namespace
}  // namespace orbis
