/*
 * Runs the keychain and the storages above it against a live Secret Service. The first tests cover
 * items, persistent references and locking with SecretServiceKeychain alone; the KeychainItemsTest
 * ones add the token storage, the VPN credentials storage and the database. Items live in the
 * keyring daemon and not in the C++ objects, so tests use service names of their own or remove
 * what they stored.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "DB/Storages/KeychainError.h"
#include "DB/Storages/TokensStorage.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/UserRecords.h"
#include "StorageTestSupport.h"
#include "VPN/VPNWrapper.h"
#include "keychain/PersistentReference.h"
#include "keychain/SecretServiceKeychain.h"

// Runs against a private gnome-keyring-daemon (see tests/support/keyring/run_with_keyring.sh).
namespace orbis {
namespace {

using platform::keychain::SecretServiceKeychain;

TEST(SecretServiceKeychainTest, ItemsRoundTripPerServiceAndKey) {
    // Two services use the same key, so a lookup that ignored the service would return the other's
    // value.
    SecretServiceKeychain tokens("com.talvion.test.tokens");
    SecretServiceKeychain other("com.talvion.test.other");
    EXPECT_EQ(tokens.string("access-token"), std::nullopt);
    EXPECT_EQ(tokens.attributes("access-token"), std::nullopt);

    tokens.set("first", "access-token");
    // The last two bytes are one UTF-8 character, which shows that text beyond ASCII comes back
    // unchanged.
    tokens.set("second \xc3\xbc", "access-token");  // replaces, never duplicates
    other.set("elsewhere", "access-token");
    EXPECT_EQ(tokens.string("access-token"), "second \xc3\xbc");
    EXPECT_EQ(other.string("access-token"), "elsewhere");

    tokens.remove("access-token");
    tokens.remove("access-token");  // removing a missing item succeeds
    EXPECT_EQ(tokens.string("access-token"), std::nullopt);
    EXPECT_EQ(other.string("access-token"), "elsewhere");

    // assign() joins both operations: a value is stored, nullopt removes the item, and true
    // reports success either way.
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
    // The label is built from the key and the service: "vpn-user" and the service name in
    // brackets.
    EXPECT_EQ(attributes->label, "vpn-user (com.talvion.test.credentials)");
    EXPECT_EQ(SecretServiceKeychain::passwordForReference(attributes->persistentReference), "s3cret");

    credentials.remove("vpn-user");
    // The reference points to the item and does not contain the password, so it stops resolving
    // once the item is gone.
    EXPECT_EQ(SecretServiceKeychain::passwordForReference(attributes->persistentReference), std::nullopt);
    // A reference cut short by one byte must be rejected with nullopt, not decoded to something
    // else.
    auto truncated = attributes->persistentReference;
    truncated.pop_back();
    EXPECT_EQ(platform::keychain::decodeReference(truncated), std::nullopt);
    EXPECT_EQ(SecretServiceKeychain::passwordForReference({'x'}), std::nullopt);
}

// Locks the default collection through the Secret Service, as a screen lock or the keyring's own
// timeout does.
void lockDefaultCollection() {
    // The ASSERT macros return from this function alone, so after a failure here the calling test
    // is marked failed but continues with its next line.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    // A null collection without an error means that no collection has the default alias, hence the
    // separate text.
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    // Returns how many objects were locked; one was passed, so 1 is expected below.
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    // Frees the list's nodes but not the collection in it, which is released separately in the
    // next step.
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(locked, 1);
}

// The keychain notice is shown only when its prompt follows: the open keyring asks nothing, the
// locked one asks for its password.
TEST(SecretServiceLocking, OnlyALockedDefaultCollectionPrompts) {
    SecretServiceKeychain items("com.talvion.test.locking");
    // Storing an item first makes sure that the following false describes an open collection and
    // not an absent one.
    items.set("v", "k");
    EXPECT_FALSE(SecretServiceKeychain::defaultCollectionWillPrompt());
    lockDefaultCollection();
    EXPECT_TRUE(SecretServiceKeychain::defaultCollectionWillPrompt());
}

}  // namespace
}  // namespace orbis


namespace orbis {
namespace {

namespace bck = BackendClientKit;

class KeychainItemsTest : public testing::DatabaseTest {
protected:
    // vpnLog is initialised where it is declared, before this body runs, so it is ready to be
    // handed over.
    KeychainItemsTest() { VPNWrapper::setLogger(vpnLog); }
    ~KeychainItemsTest() override {
        VPNWrapper::setLogger(nullptr);
        // Tokens would otherwise stay in the keyring for the next test. Removing a missing item
        // succeeds, so this needs no check.
        tokensKeychain->remove(TokensStorage::kAccessTokenKey);
        tokensKeychain->remove(TokensStorage::kRefreshTokenKey);
    }

    std::shared_ptr<platform::keychain::SecretServiceKeychain> tokensKeychain =
        std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::tokens);
    std::shared_ptr<platform::keychain::SecretServiceKeychain> credentialsKeychain =
        std::make_shared<platform::keychain::SecretServiceKeychain>(KeychainService::credentials);
    std::shared_ptr<testing::RecordingVPNLogger> vpnLog = std::make_shared<testing::RecordingVPNLogger>();
};

TEST_F(KeychainItemsTest, TokenPairRoundTripsAndHalfPairsAreNeverKept) {
    TokensStorage storage(tokensKeychain);
    storage.setTokens(nullptr);  // nothing stored: removing succeeds
    EXPECT_EQ(storage.tokens(), nullptr);

    storage.setTokens(std::make_shared<bck::Tokens>(42, "access-1", "renew-1"));
    auto read = storage.tokens();
    ASSERT_NE(read, nullptr);
    // The 42 given on saving comes back as nullopt: just the two token strings are kept in the
    // keychain.
    EXPECT_EQ(*read, bck::Tokens(std::nullopt, "access-1", "renew-1"));
    EXPECT_EQ(log.count("access-1"), 0u);  // secrets never reach the log

    // A pair without its second token clears both items. Writing the half alone would have left
    // "access-2" beside the old "renew-1".
    storage.setTokens(std::make_shared<bck::Tokens>(std::nullopt, "access-2", std::nullopt));
    EXPECT_EQ(tokensKeychain->string(TokensStorage::kAccessTokenKey), std::nullopt);
    EXPECT_EQ(tokensKeychain->string(TokensStorage::kRefreshTokenKey), std::nullopt);
}

TEST_F(KeychainItemsTest, OnlyTheAccessTokenReadsAsNoTokens) {
    // Written past the storage, which does not itself keep half a pair.
    tokensKeychain->set("orphan", TokensStorage::kAccessTokenKey);
    EXPECT_EQ(TokensStorage(tokensKeychain).tokens(), nullptr);
    EXPECT_EQ(log.count("[TokenStorages] Retrieve tokens error: tokensDoesNotExist"), 1u);
}

TEST_F(KeychainItemsTest, OneVpnPasswordPerLoginAndNeverInTheDatabase) {
    UserServicesCredentialsStorage storage(*database, credentialsKeychain);
    // The ASSERT inside returns from the lambda alone; the test goes on after a failed save.
    auto saveLogin = [&](std::shared_ptr<bck::UserServicesCredentials> login) {
        ASSERT_TRUE(storage.replace(login));
    };
    EXPECT_EQ(storage.credentials(), nullptr);

    saveLogin(std::make_shared<bck::UserServicesCredentials>(7, "alice", "pw-a"));
    saveLogin(std::make_shared<bck::UserServicesCredentials>(std::nullopt, "bob", "pw-b"));
    // Saving bob removed the password of alice, the login he replaced.
    EXPECT_EQ(credentialsKeychain->string("alice"), std::nullopt);
    auto records = database->objects<RLMUserServicesCredentials>();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].username, "bob");
    // A login without an id is stored with -1.
    EXPECT_EQ(records[0].id, -1);
    // The password field of the row stays empty, since the password belongs in the keychain.
    EXPECT_EQ(records[0].password, std::nullopt);

    auto credentials = storage.credentials();
    ASSERT_NE(credentials, nullptr);
    EXPECT_EQ(credentials->username(), "bob");
    EXPECT_EQ(credentials->password(), "pw-b");
    auto reference = credentials->passwordReference();
    ASSERT_TRUE(reference.has_value());
    // The reference leads to the same password without the user name being given.
    EXPECT_EQ(platform::keychain::SecretServiceKeychain::passwordForReference(*reference), "pw-b");

    // The same user name again, now without a password: the old "pw-b" must go and not be taken
    // over by the new login.
    saveLogin(std::make_shared<bck::UserServicesCredentials>(8, "bob", std::nullopt));
    EXPECT_EQ(credentialsKeychain->string("bob"), std::nullopt);
    EXPECT_EQ(storage.credentials(), nullptr);
    // One line for the whole test: the earlier credentials() call, made when no login was stored,
    // logged nothing.
    EXPECT_EQ(vpnLog->lines, std::vector<std::string>{
                                 "[VPNCredentials] Couldn't retrieve neither password ref nor password itself from the "
                                 "keychain."});

    saveLogin(std::make_shared<bck::UserServicesCredentials>(9, "carol", "pw-c"));
    // A null login means none: both the row and the password of carol are removed.
    saveLogin(nullptr);
    EXPECT_EQ(credentialsKeychain->string("carol"), std::nullopt);
    EXPECT_TRUE(database->objects<RLMUserServicesCredentials>().empty());
}

}  // namespace
}  // namespace orbis
