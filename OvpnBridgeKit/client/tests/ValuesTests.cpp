#include <gtest/gtest.h>

#include "OvpnBridgeKit/Constants.h"
#include "OvpnBridgeKit/OpenVPNConnectionConfig.h"
#include "OvpnBridgeKit/OpenVPNManagerStatus.h"

using namespace OvpnBridgeKit;

TEST(Values, ProtocolAndStateConversionsAcceptOnlyTheirTables) {
    EXPECT_EQ(protocolFromString("tcp"), OpenVPNConnectionProtocol::tcp);
    EXPECT_EQ(protocolFromString("udp"), OpenVPNConnectionProtocol::udp);
    EXPECT_EQ(protocolFromString("UDP"), std::nullopt);
    EXPECT_EQ(protocolFromInt(0), OpenVPNConnectionProtocol::tcp);
    EXPECT_EQ(protocolFromInt(1), OpenVPNConnectionProtocol::udp);
    EXPECT_EQ(protocolFromInt(2), std::nullopt);
    EXPECT_EQ(defaultPort(OpenVPNConnectionProtocol::tcp), 8443);
    EXPECT_EQ(defaultPort(OpenVPNConnectionProtocol::udp), 1194);
    for (std::int64_t v = 0; v <= 5; ++v) EXPECT_EQ(stateValue(*stateFromValue(v)), v);
    EXPECT_EQ(stateFromValue(6), std::nullopt);
    EXPECT_EQ(stateFromValue(-1), std::nullopt);
    EXPECT_EQ(driverStateFromValue(4), DriverState::disconnecting);
    EXPECT_EQ(driverStateFromValue(5), std::nullopt);
}

TEST(Values, StatusEqualityComparesCaseAndPayload) {
    using S = OpenVPNManagerStatus;
    ErrorObject e{"d", 1, "x"};
    EXPECT_EQ(S::connected("1.1.1.1", "t"), S::connected("1.1.1.1", "t"));
    EXPECT_NE(S::connected("1.1.1.1", "t"), S::connected("1.1.1.1", "u"));
    EXPECT_NE(S::connected("1.1.1.1", "t"), S::disconnected("1.1.1.1", "t"));
    EXPECT_EQ(S::failed("a", "t", e), S::failed("a", "t", e));
    EXPECT_NE(S::failed("a", "t", e), S::failed("a", "t", std::nullopt));
    EXPECT_EQ(S::invalid(), S::invalid());

    ObjcOpenVPNManagerStatus inv(S::invalid());
    EXPECT_EQ(inv.state(), 0);
    EXPECT_EQ(inv.serverIp(), std::nullopt);
    ObjcOpenVPNManagerStatus err(S::failed("a", "t", std::nullopt));
    EXPECT_EQ(err.state(), 5);
    EXPECT_EQ(err.error(), std::nullopt);
}

namespace {
struct Recorder : OpenVPNManagerStatusObserver {
    std::vector<OpenVPNManagerStatus> seen;
    std::vector<std::string>* order = nullptr;
    void openVPNManagerStatusDidChange(const OpenVPNManagerStatus& s) override {
        seen.push_back(s);
        if (order) order->push_back("plain");
    }
};
struct ObjcRecorder : ObjCOpenVPNManagerStatusObserver {
    std::vector<std::shared_ptr<const ObjcOpenVPNManagerStatus>> seen;
    std::vector<std::string>* order = nullptr;
    void openVPNManagerStatusDidChangeWithStatus(const std::shared_ptr<const ObjcOpenVPNManagerStatus>& s) override {
        seen.push_back(s);
        if (order) order->push_back("objc");
    }
};
}  // namespace

TEST(Values, StatusManagerCallsLiveObserversOncePerChangeInOrder) {
    OpenVPNStatusManager m;
    std::vector<std::string> order;
    auto objc1 = std::make_shared<ObjcRecorder>();
    auto objc2 = std::make_shared<ObjcRecorder>();
    objc1->order = objc2->order = &order;
    m.addObjc(objc1);  // registered first, still called after every plain observer
    auto a = std::make_shared<Recorder>();
    auto twice = std::make_shared<Recorder>();
    a->order = &order;
    m.add(a);
    m.add(twice);
    m.add(twice);
    m.addObjc(objc2);
    {
        auto released = std::make_shared<Recorder>();
        m.add(released);
    }
    m.setStatus(OpenVPNManagerStatus::connected("10.0.0.1", "tag"));
    m.setStatus(OpenVPNManagerStatus::connected("10.0.0.1", "tag"));  // same: nothing
    EXPECT_EQ(a->seen.size(), 1u);
    EXPECT_EQ(twice->seen.size(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"plain", "objc", "objc"}));
    ASSERT_EQ(objc1->seen.size(), 1u);
    EXPECT_EQ(objc1->seen[0].get(), objc2->seen[0].get());  // one wrapper per update
    EXPECT_EQ(objc1->seen[0]->state(), 1);

    Recorder stranger;
    m.remove(&stranger);  // not registered: nothing changes
    m.remove(twice.get());
    m.setStatus(OpenVPNManagerStatus::disconnected("10.0.0.1", "tag"));
    EXPECT_EQ(twice->seen.size(), 3u);
}

TEST(Values, NoWrapperWithoutMessageBasedObservers) {
    OpenVPNStatusManager m;
    m.setStatus(OpenVPNManagerStatus::connected("a", std::nullopt));
    EXPECT_FALSE(m.hasObjcObservers());
}
