#include <gtest/gtest.h>

#include <vector>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"

namespace IkeTunnelKit {
namespace {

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
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->label(), "IkeTunnelKit");
    IkeTunnelKitConfiguration::info("dropped");

    auto queue = std::make_shared<platform::SerialQueue>("com.talvion.macos.orbis.ikev2");
    platform::DispatchGroup group;
    auto logger = std::make_shared<RecordingLogger>();
    IkeTunnelKitConfiguration::set(queue, group, logger);
    EXPECT_EQ(IkeTunnelKitConfiguration::serialQueue(), queue);
    EXPECT_EQ(IkeTunnelKitConfiguration::logger(), logger);

    // The group handed in is the one library work enters.
    IkeTunnelKitConfiguration::dispatchGroup().enter();
    EXPECT_FALSE(group.wait(std::chrono::milliseconds(0)));
    IkeTunnelKitConfiguration::dispatchGroup().leave();
    EXPECT_TRUE(group.wait(std::chrono::milliseconds(0)));

    IkeTunnelKitConfiguration::info(std::string(kLogPrefix) + "Connecting");
    IkeTunnelKitConfiguration::debug(std::string(kLogPrefix) + "Certificate checked");
    IkeTunnelKitConfiguration::error(std::string(kLogPrefix) + "Connect failed");
    EXPECT_EQ(logger->lines, (std::vector<std::string>{"info [VPN][IkeTunnelKit] Connecting",
                                                       "debug [VPN][IkeTunnelKit] Certificate checked",
                                                       "error [VPN][IkeTunnelKit] Connect failed"}));

    // An empty logger silences the library again.
    IkeTunnelKitConfiguration::set(queue, group, nullptr);
    IkeTunnelKitConfiguration::error("dropped");
    EXPECT_EQ(logger->lines.size(), 3u);
}

}  // namespace
}  // namespace IkeTunnelKit
