#include <gtest/gtest.h>

#include "OvpnBridgeKit/ConnectionOwnership.h"
#include "OvpnBridgeKit/MachineTunnel.h"

using OvpnBridgeKit::ConnectionOwnership;

TEST(ConnectionOwnership, OwnerAndRootSeeAndControlOthersOnlyAnEndedTunnel) {
    struct Case {
        const char* name;
        uid_t owner;
        bool holdsTunnel;
        uid_t caller;
        bool sees;
        bool mayControl;
    };
    const Case cases[] = {
        {"owner, running", 1000, true, 1000, true, true},
        {"root, running", 1000, true, 0, true, true},
        {"other user, running", 1000, true, 1001, false, false},
        {"other user, ended", 1000, false, 1001, false, true},
        {"root's tunnel, other user", 0, true, 1000, false, false},
        {"root's tunnel, root", 0, true, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectionOwnership::sees(c.owner, c.caller), c.sees);
        EXPECT_EQ(ConnectionOwnership::mayControl(c.owner, c.holdsTunnel, c.caller), c.mayControl);
    }
}

// The machine's one tunnel across both kinds: a claim holds the machine from the moment it is
// granted (before the duty's own state shows the start), then for as long as the duty says its
// tunnel exists.
TEST(MachineTunnel, AClaimHoldsTheMachineUntilItsTunnelEnds) {
    using OvpnBridgeKit::MachineTunnel;
    using Kind = MachineTunnel::Kind;
    MachineTunnel tunnel;
    bool ikeUp = false, openvpnUp = false;
    tunnel.setLiveness(Kind::ikev2, [&] { return ikeUp; });
    tunnel.setLiveness(Kind::openvpn, [&] { return openvpnUp; });

    ASSERT_TRUE(tunnel.claim(Kind::ikev2, 1000));
    // Not settled yet, and the relay shows nothing: the claim alone keeps others out.
    EXPECT_FALSE(tunnel.claim(Kind::openvpn, 2000));
    EXPECT_FALSE(tunnel.mayStart(2000));
    EXPECT_TRUE(tunnel.mayStart(1000));
    EXPECT_TRUE(tunnel.mayStart(0));
    ikeUp = true;
    tunnel.settle(Kind::ikev2, 1000);
    EXPECT_EQ(tunnel.holder(Kind::ikev2), 1000u);
    EXPECT_FALSE(tunnel.claim(Kind::openvpn, 2000));
    EXPECT_FALSE(tunnel.claim(Kind::ikev2, 2000));
    // The tunnel ends by itself (the gateway ended it): the machine is free without a call.
    ikeUp = false;
    EXPECT_EQ(tunnel.holder(Kind::ikev2), std::nullopt);
    ASSERT_TRUE(tunnel.claim(Kind::openvpn, 2000));
    // A start that failed at once: settled while the duty shows no tunnel, it holds nothing.
    tunnel.settle(Kind::openvpn, 2000);
    EXPECT_TRUE(tunnel.mayStart(1000));
    ASSERT_TRUE(tunnel.claim(Kind::openvpn, 2000));
    openvpnUp = true;
    tunnel.settle(Kind::openvpn, 2000);
    EXPECT_FALSE(tunnel.claim(Kind::ikev2, 1000));
    EXPECT_TRUE(tunnel.claim(Kind::ikev2, 0));  // root may
}
