// The single-instance claim on a private session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>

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

// What a start passes on is only "come forward": a call of Activate that carries arguments (a
// command line, a path, a number) is refused by the bus layer and never reaches the handler, and
// the claim keeps serving plain calls afterwards.
TEST(SingleInstanceClaim, AnActivateCallWithArgumentsIsIgnored) {
    testing::PrivateSessionBus bus;
    int activations = 0;
    SingleInstanceClaim claim(SingleInstanceClaim::kName, bus.address());
    claim.setActivationHandler([&] { ++activations; });
    ASSERT_EQ(claim.claim(), Outcome::claimed);

    QDBusConnection caller = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "claim-caller");
    ASSERT_TRUE(caller.isConnected());
    auto call = [&](const QList<QVariant>& arguments) {
        auto message = QDBusMessage::createMethodCall(SingleInstanceClaim::kName, SingleInstanceClaim::kObjectPath,
                                                      SingleInstanceClaim::kInterface, "Activate");
        message.setArguments(arguments);
        // Asynchronous: the claim answers from this thread's event loop, which waitUntil turns.
        QDBusPendingCall pending = caller.asyncCall(message);
        EXPECT_TRUE(platform::testing::waitUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    };
    const std::vector<QList<QVariant>> withArguments{
        {QStringList{"--some", "argument"}}, {QString("/tmp/file")}, {QVariant::fromValue(1)},
        {QString("show"), QString("now")}};
    for (const auto& arguments : withArguments) {
        const QDBusMessage reply = call(arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << reply.signature().toStdString();
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.UnknownMethod") << reply.errorName().toStdString();
    }
    platform::testing::drainMainQueue();
    EXPECT_EQ(activations, 0);
    EXPECT_EQ(call({}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(activations, 1);
    QDBusConnection::disconnectFromBus("claim-caller");
}

TEST(SingleInstanceClaim, WithoutABusNothingIsClaimedAndNothingAnswers) {
    platform::testing::TemporaryDirectory folder("claim");
    SingleInstanceClaim claim(SingleInstanceClaim::kName, "unix:path=" + (folder.path() / "no-bus").string());
    EXPECT_EQ(claim.claim(), Outcome::noBus);
    EXPECT_FALSE(claim.activateRunningCopy());
}

}  // namespace
}  // namespace platform::loginitem
