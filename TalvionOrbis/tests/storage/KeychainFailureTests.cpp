/*
 * Checks how the token and VPN credential storages behave when keychain operations fail.
 * FakeKeychain fails the operations named in its failing list and records calls and items, so a
 * test sets the failure, clears the calls, acts, and compares what was asked, kept and logged. The
 * last test wraps both sides: TransactionWatch raises a flag while a write block runs, and
 * WatchedKeychain counts the calls made under that flag. Together they show that passwords are
 * changed outside the transaction and in an order that leaves none without a row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "DB/Storages/TokensStorage.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/VPNCredentials.h"
#include "DB/UserRecords.h"
#include "StorageTestSupport.h"
#include "VPN/VPNWrapper.h"
#include "keychain/testing/FakeKeychain.h"

// What the keychain items do when the keychain itself fails (no Secret Service, a locked
// collection), over the recording double.
namespace orbis {
namespace {

using platform::keychain::testing::FakeKeychain;

TEST(KeychainFailureTest, TokenFailuresAreLoggedAndStopTheRemainingSteps) {
    testing::LogWatch log;
    auto keychain = std::make_shared<FakeKeychain>();
    TokensStorage storage(keychain);

    // The list holds operation names, not keys: "string" makes reads fail.
    keychain->failing = {"string"};
    EXPECT_EQ(storage.tokens(), nullptr);
    EXPECT_EQ(log.count("[TokenStorages] Retrieve tokens error: fake string failure"), 1u);

    keychain->failing = {"set"};
    keychain->calls.clear();
    storage.setTokens(std::make_shared<BackendClientKit::Tokens>(std::nullopt, "a", "r"));
    // The access token goes first, and its refusal ends the work: no call for the refresh token
    // follows.
    EXPECT_EQ(keychain->calls, std::vector<std::string>{"set:access-token"});
    EXPECT_EQ(log.count("[TokensStorage] Set new tokens error: fake set failure"), 1u);

    keychain->failing = {"remove"};
    keychain->calls.clear();
    storage.setTokens(nullptr);
    // Removal has the same order and also stops at the first refusal.
    EXPECT_EQ(keychain->calls, std::vector<std::string>{"remove:access-token"});
    EXPECT_EQ(log.count("[TokensStorage] Remove tokens error: fake remove failure"), 1u);
}

TEST(KeychainFailureTest, TheTokensAreReadOnceAndAgainOnlyAfterAFailure) {
    using State = TokensStorable::State;
    auto keychain = std::make_shared<FakeKeychain>();
    keychain->items = {{"access-token", "a"}, {"refresh-token", "r"}};
    TokensStorage storage(keychain);

    // A keychain that fails is not one without tokens, and it is asked again each time.
    keychain->failing = {"string"};
    EXPECT_EQ(storage.state(), State::unreadable);
    EXPECT_EQ(storage.tokens(), nullptr);
    // state() and tokens() each asked once, because a failed read is not remembered. The refresh
    // token is missing from the list since each attempt ended at the access token.
    EXPECT_EQ(keychain->calls, (std::vector<std::string>{"string:access-token", "string:access-token"}));

    keychain->failing.clear();
    keychain->calls.clear();
    for (int i = 0; i < 3; ++i) ASSERT_NE(storage.tokens(), nullptr);
    EXPECT_EQ(storage.state(), State::stored);
    EXPECT_EQ(storage.tokens()->token, "a");
    // Five reads of the tokens and their state cost two keychain calls, one per key; after a
    // success the answers come from memory.
    EXPECT_EQ(keychain->calls, (std::vector<std::string>{"string:access-token", "string:refresh-token"}));

    // Written through; a write the keychain refused still counts in memory.
    keychain->calls.clear();
    EXPECT_TRUE(storage.storeTokens(std::make_shared<BackendClientKit::Tokens>(std::nullopt, "a2", "r2")));
    EXPECT_EQ(storage.tokens()->token, "a2");
    EXPECT_TRUE(storage.storeTokens(nullptr));
    EXPECT_EQ(storage.state(), State::absent);
    // Just the writes and removals are listed. The tokens() and state() calls between them added
    // no reads, and even the absence of tokens is answered from memory.
    EXPECT_EQ(keychain->calls, (std::vector<std::string>{"set:access-token", "set:refresh-token",
                                                         "remove:access-token", "remove:refresh-token"}));
    keychain->failing = {"set"};
    EXPECT_FALSE(storage.storeTokens(std::make_shared<BackendClientKit::Tokens>(std::nullopt, "a3", "r3")));
    keychain->failing.clear();
    // The keychain works again at this point, so an empty call list proves that "a3" comes from
    // memory and was not read back.
    keychain->calls.clear();
    EXPECT_EQ(storage.tokens()->token, "a3");
    EXPECT_TRUE(keychain->calls.empty());
}

TEST(KeychainFailureTest, VpnCredentialFailuresGiveNoneWithTheirLines) {
    auto vpnLog = std::make_shared<testing::RecordingVPNLogger>();
    VPNWrapper::setLogger(vpnLog);
    auto keychain = std::make_shared<FakeKeychain>();
    keychain->items["dave"] = "pw";
    auto credentials = VPNCredentials::make(keychain, "dave");
    ASSERT_NE(credentials, nullptr);

    // The password is read with "string" and its reference is found through "attributes", so
    // failing both closes both ways to the credentials.
    keychain->failing = {"string", "attributes"};
    EXPECT_EQ(credentials->password(), std::nullopt);
    EXPECT_EQ(credentials->passwordReference(), std::nullopt);
    EXPECT_EQ(VPNCredentials::make(keychain, "dave"), nullptr);
    // The first two lines come from the two direct calls. make() then tries both ways itself,
    // which repeats them, and adds a third line before it returns null.
    EXPECT_EQ(vpnLog->lines, (std::vector<std::string>{
                                 "[VPNCredentials] Couldn't retrieve password from the keychain.",
                                 "[VPNCredentials] Couldn't retrieve password ref from the keychain.",
                                 "[VPNCredentials] Couldn't retrieve password from the keychain.",
                                 "[VPNCredentials] Couldn't retrieve password ref from the keychain.",
                                 "[VPNCredentials] Couldn't retrieve neither password ref nor password itself from "
                                 "the keychain.",
                             }));
    // A missing item is no failure: no line.
    vpnLog->lines.clear();
    keychain->failing.clear();
    EXPECT_EQ(VPNCredentials::make(keychain, "erin"), nullptr);
    // The one line is make()'s closing message that it got neither; the two lines about failed
    // retrievals are absent.
    EXPECT_EQ(vpnLog->lines.size(), 1u);
    // The logger is a static setting, so it is taken back to keep later tests from writing to this
    // recorder.
    VPNWrapper::setLogger(nullptr);
}

// The database as the storage sees it, saying whether one of its write transactions is open and
// rolling every write back when told.
struct TransactionWatch final : Database {
    explicit TransactionWatch(Database& inner) : inner(inner) {}
    bool save(const WriteBlock& block) override {
        // The caller's block runs inside one of our own, so the inner database still decides on
        // commit, rollback and the returned value.
        return inner.save([&](DatabaseConnection* c) {
            open = true;
            // A destructor clears the flag, so it also drops when the block throws. Otherwise
            // later keychain calls would be counted as made inside a transaction.
            struct Closed {
                std::atomic<bool>& open;
                ~Closed() { open = false; }
            } closed{open};
            block(c);
            // Thrown after the block's changes are made, so there is something to undo; the inner
            // save then rolls back and returns false.
            if (rollBack) throw std::runtime_error("rolled back");
        });
    }
    bool read(const ReadBlock& block) const override { return inner.read(block); }
    Database& inner;
    // Atomic because a write block may run on the database's queue while keychain calls are made
    // from another thread.
    std::atomic<bool> open{false};
    bool rollBack = false;
};

// The double's items, noting every call made while a write transaction is open.
struct WatchedKeychain final : platform::keychain::Keychain {
    WatchedKeychain(std::shared_ptr<FakeKeychain> inner, const TransactionWatch& watch) : inner(std::move(inner)), watch(watch) {}
    const std::string& service() const override { return inner->service(); }
    std::optional<std::string> string(const std::string& key) override {
        // Noted before the call is passed on, so that a call which then throws is counted too.
        note();
        return inner->string(key);
    }
    void set(const std::string& value, const std::string& key) override {
        note();
        inner->set(value, key);
    }
    void remove(const std::string& key) override {
        note();
        inner->remove(key);
    }
    std::optional<platform::keychain::ItemAttributes> attributes(const std::string& key) override {
        note();
        return inner->attributes(key);
    }
    void note() {
        if (watch.open) ++callsInTransaction;
    }
    std::shared_ptr<FakeKeychain> inner;
    // A reference, so the watch has to outlive this object; the test declares the watch first.
    const TransactionWatch& watch;
    int callsInTransaction = 0;
};

class VpnLoginStorageTest : public testing::DatabaseTest {};

TEST_F(VpnLoginStorageTest, TheKeychainIsWrittenOutsideTheTransactionAndNoPasswordOutlivesItsRow) {
    using Login = BackendClientKit::UserServicesCredentials;
    using Items = std::map<std::string, std::string>;
    // A case starts with alice's row and password "pw-a". login, failing and rollBack describe the
    // second replace(); replaced is the result it should return, and rows and items are what
    // should remain afterwards.
    struct Case {
        const char* name;
        std::shared_ptr<Login> login;
        std::vector<std::string> failing;
        bool rollBack;
        bool replaced;
        std::vector<std::string> rows;
        Items items;
    };
    // The results follow the order of steps: remove the old password, change the row, write the
    // new password. A refused removal stops everything, leaving alice with "pw-a". A refused write
    // comes after bob's row is committed, leaving the row without a password.
    const Case cases[] = {
        {"another login", std::make_shared<Login>(8, "bob", "pw-b"), {}, false, true, {"bob"}, {{"bob", "pw-b"}}},
        {"the same login anew", std::make_shared<Login>(8, "alice", "pw-2"), {}, false, true, {"alice"}, {{"alice", "pw-2"}}},
        {"none", nullptr, {}, false, true, {}, {}},
        // The old password goes first, so a write that rolls back leaves a row without one.
        {"a write rolled back", std::make_shared<Login>(8, "bob", "pw-b"), {}, true, false, {"alice"}, {}},
        {"a password that cannot be removed", nullptr, {"remove"}, false, false, {"alice"}, {{"alice", "pw-a"}}},
        {"a password that cannot be written", std::make_shared<Login>(8, "bob", "pw-b"), {"set"}, false, false, {"bob"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransactionWatch watch(*database);
        auto fake = std::make_shared<FakeKeychain>();
        auto keychain = std::make_shared<WatchedKeychain>(fake, watch);
        UserServicesCredentialsStorage storage(watch, keychain);
        ASSERT_TRUE(storage.replace(std::make_shared<Login>(7, "alice", "pw-a")));
        ASSERT_EQ(fake->items, (Items{{"alice", "pw-a"}}));

        // Set after the first replace(), which has to succeed to give the starting state.
        fake->failing = c.failing;
        watch.rollBack = c.rollBack;
        EXPECT_EQ(storage.replace(c.login), c.replaced);
        std::vector<std::string> rows;
        for (const auto& record : database->objects<RLMUserServicesCredentials>()) rows.push_back(record.username.value_or(""));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(fake->items, c.items);
        // The rule runs one way: a row may lack its password, but a password must have its row.
        for (const auto& [name, password] : fake->items)
            EXPECT_NE(std::find(rows.begin(), rows.end(), name), rows.end()) << "a password without its row: " << name;
        EXPECT_EQ(keychain->callsInTransaction, 0);

        fake->failing.clear();
        watch.rollBack = false;
        // The cases share one database, so the row is cleared for the next; failures are switched
        // off first so that this can succeed.
        ASSERT_TRUE(storage.replace(nullptr));
    }
}

}  // namespace
}  // namespace orbis
