/*
 * Exercises the settings that the library keeps in static state: queue, dispatch group, logger and
 * server validator. The first test walks through the set() overloads in turn and checks after each
 * that the parts not passed in stay as they were. The second shows that one validator is handed
 * out until another is set. That state lasts for the whole process, so the first test has to see
 * it before anything else has called set().
 */
#include <gtest/gtest.h>

#include <vector>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"

namespace IkeTunnelKit {
namespace {

// Records without a lock, which suits this file because every logging call is made directly from
// the test's own thread.
class RecordingLogger final : public IkeTunnelKitLogger {
public:
    void info(const std::string& text) override { lines.push_back("info " + text); }
    void debug(const std::string& text) override { lines.push_back("debug " + text); }
    void error(const std::string& text) override { lines.push_back("error " + text); }
    std::vector<std::string> lines;
};

TEST(IkeTunnelKitConfiguration, SetReplacesQueueGroupAndLogger) {
    // Before any set: the library's own serial queue, and no logger (lines are dropped).
    auto own = IkeTunnelKitConfiguration::serialQueue();
    // Held in a local so that the later comparison can prove the same queue object survives a
    // set() of the logger alone.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->label(), "IkeTunnelKit.VPNOperationQueue");
    IkeTunnelKitConfiguration::info("dropped");

    // Setting only the logger keeps the library's own queue and group.
    auto early = std::make_shared<RecordingLogger>();
    IkeTunnelKitConfiguration::set(early);
    EXPECT_EQ(IkeTunnelKitConfiguration::serialQueue(), own);
    IkeTunnelKitConfiguration::info("seen");
    EXPECT_EQ(early->lines, std::vector<std::string>{"info seen"});
    // The typed empty pointer selects the logger overload. set() also takes a validator on its
    // own, so a bare nullptr would not say which of the two is meant.
    IkeTunnelKitConfiguration::set(std::shared_ptr<IkeTunnelKitLogger>());
    IkeTunnelKitConfiguration::error("dropped");
    EXPECT_EQ(early->lines.size(), 1u);

    // Setting queue and group keeps the logger; later work starts on the new queue.
    IkeTunnelKitConfiguration::set(early);
    auto replaced = std::make_shared<platform::SerialQueue>("replaced");
    IkeTunnelKitConfiguration::set(replaced, platform::DispatchGroup());
    EXPECT_EQ(IkeTunnelKitConfiguration::logger(), early);
    std::string ranOn;
    // sync() returns only after the block has run, so capturing the local by reference and reading
    // it on the next line is sound.
    IkeTunnelKitConfiguration::serialQueue()->sync([&] { ranOn = platform::DispatchQueue::currentLabel(); });
    EXPECT_EQ(ranOn, "replaced");

    auto queue = std::make_shared<platform::SerialQueue>("com.talvion.macos.orbis.ikev2");
    platform::DispatchGroup group;
    auto logger = std::make_shared<RecordingLogger>();
    IkeTunnelKitConfiguration::set(queue, group, logger);
    EXPECT_EQ(IkeTunnelKitConfiguration::serialQueue(), queue);
    EXPECT_EQ(IkeTunnelKitConfiguration::logger(), logger);

    // The group handed in is the one library work enters.
    IkeTunnelKitConfiguration::dispatchGroup().enter();
    // A zero wait is a poll: with one enter() outstanding it reports false at once, and after the
    // matching leave() it reports true. The local group and the configured one must therefore
    // share their count.
    EXPECT_FALSE(group.wait(std::chrono::milliseconds(0)));
    IkeTunnelKitConfiguration::dispatchGroup().leave();
    EXPECT_TRUE(group.wait(std::chrono::milliseconds(0)));

    IkeTunnelKitConfiguration::info(std::string(kLogPrefix) + "Connecting");
    IkeTunnelKitConfiguration::debug(std::string(kLogPrefix) + "Certificate checked");
    IkeTunnelKitConfiguration::error(std::string(kLogPrefix) + "Connect failed");
    // The recorder puts the level in front, so this list proves both the order and that each call
    // reached the logger method of its own level, with the text unchanged.
    EXPECT_EQ(logger->lines, (std::vector<std::string>{"info [VPN][IkeTunnelKit] Connecting",
                                                       "debug [VPN][IkeTunnelKit] Certificate checked",
                                                       "error [VPN][IkeTunnelKit] Connect failed"}));

    // An empty logger silences the library again.
    IkeTunnelKitConfiguration::set(queue, group, nullptr);
    IkeTunnelKitConfiguration::error("dropped");
    // The recorder still holds the three lines from above; a fourth would mean the replaced logger
    // was still being called.
    EXPECT_EQ(logger->lines.size(), 3u);
}

TEST(IkeTunnelKitConfiguration, OneServerValidatorUntilReplaced) {
    auto first = IkeTunnelKitConfiguration::serverValidator();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(IkeTunnelKitConfiguration::serverValidator(), first);
    // Nothing is validated here, only pointers are compared, so the root bytes need not form a
    // certificate.
    auto own = ServerValidator::make({std::vector<std::uint8_t>{1, 2, 3}, nullptr});
    IkeTunnelKitConfiguration::set(own);
    // This validator stays installed when the test ends, so a later test in the same process would
    // get it instead of the first one.
    EXPECT_EQ(IkeTunnelKitConfiguration::serverValidator(), own);
}

}  // namespace
}  // namespace IkeTunnelKit
