#include <gtest/gtest.h>

#include "OvpnBridgeKit/ConnectionOwnership.h"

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
