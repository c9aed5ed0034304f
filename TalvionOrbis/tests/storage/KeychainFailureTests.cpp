#include <gtest/gtest.h>

#include "DB/Storages/TokensStorage.h"
#include "DB/Storages/VPNCredentials.h"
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

    keychain->failing = {"string"};
    EXPECT_EQ(storage.tokens(), nullptr);
    EXPECT_EQ(log.count("[TokenStorages] Retrieve tokens error: fake string failure"), 1u);

    keychain->failing = {"set"};
    keychain->calls.clear();
    storage.setTokens(std::make_shared<BackendClientKit::Tokens>(std::nullopt, "a", "r"));
    EXPECT_EQ(keychain->calls, std::vector<std::string>{"set:access-token"});
    EXPECT_EQ(log.count("[TokensStorage] Set new tokens error: fake set failure"), 1u);

    keychain->failing = {"remove"};
    keychain->calls.clear();
    storage.setTokens(nullptr);
    EXPECT_EQ(keychain->calls, std::vector<std::string>{"remove:access-token"});
    EXPECT_EQ(log.count("[TokensStorage] Remove tokens error: fake remove failure"), 1u);
}

TEST(KeychainFailureTest, VpnCredentialFailuresGiveNoneWithTheirLines) {
    auto vpnLog = std::make_shared<testing::RecordingVPNLogger>();
    VPNWrapper::setLogger(vpnLog);
    auto keychain = std::make_shared<FakeKeychain>();
    keychain->items["dave"] = "pw";
    auto credentials = VPNCredentials::make(keychain, "dave");
    ASSERT_NE(credentials, nullptr);

    keychain->failing = {"string", "attributes"};
    EXPECT_EQ(credentials->password(), std::nullopt);
    EXPECT_EQ(credentials->passwordReference(), std::nullopt);
    EXPECT_EQ(VPNCredentials::make(keychain, "dave"), nullptr);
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
    EXPECT_EQ(vpnLog->lines.size(), 1u);
    VPNWrapper::setLogger(nullptr);
}

}  // namespace
}  // namespace orbis
