// The single-instance claim on a private session bus.
#include <gtest/gtest.h>

#include "loginitem/SingleInstanceClaim.h"
#include "loginitem/testing/PrivateSessionBus.h"
#include "testing/TestSupport.h"

namespace platform::loginitem {
namespace {

using Outcome = SingleInstanceClaim::Outcome;

TEST(SingleInstanceClaim, TheFirstCopyHoldsTheNameAndALaterOneGivesWayAndCallsItForward) {
    testing::PrivateSessionBus bus;
    int firstActivations = 0;
    auto first = std::make_unique<SingleInstanceClaim>(SingleInstanceClaim::kName, bus.address());
    first->setActivationHandler([&] { ++firstActivations; });
    ASSERT_EQ(first->claim(), Outcome::claimed);
    EXPECT_TRUE(bus.hasOwner("com.talvion.macos.orbis"));
    EXPECT_EQ(first->claim(), Outcome::claimed) << "claiming again changes nothing";

    SingleInstanceClaim second(SingleInstanceClaim::kName, bus.address());
    int secondActivations = 0;
    second.setActivationHandler([&] { ++secondActivations; });
    EXPECT_EQ(second.claim(), Outcome::heldByAnother);
    EXPECT_TRUE(second.activateRunningCopy());
    EXPECT_TRUE(second.activateRunningCopy());
    EXPECT_EQ(firstActivations, 2);
    EXPECT_EQ(secondActivations, 0);

    // The name goes with the first copy; then the next start is the running copy.
    first.reset();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !bus.hasOwner("com.talvion.macos.orbis"); }));
    EXPECT_FALSE(second.activateRunningCopy());
    EXPECT_EQ(second.claim(), Outcome::claimed);
}

TEST(SingleInstanceClaim, WithoutABusNothingIsClaimedAndNothingAnswers) {
    platform::testing::TemporaryDirectory folder("claim");
    SingleInstanceClaim claim(SingleInstanceClaim::kName, "unix:path=" + (folder.path() / "no-bus").string());
    EXPECT_EQ(claim.claim(), Outcome::noBus);
    EXPECT_FALSE(claim.activateRunningCopy());
}

}  // namespace
}  // namespace platform::loginitem
