/*
 * Checks the status value type and the error mapping on their own, with no manager or scripted
 * profile layer. Both tests walk a table of cases, with a trace naming the failing row.
 */
#include <gtest/gtest.h>

#include "IkeTunnelKit/IKEv2VPNManagerStatus.h"

namespace IkeTunnelKit {
namespace {

using Status = IKEv2VPNManagerStatus;
using Err = IKEv2VPNManagerError;

// Two statuses are equal only if the case and each carried value match; an absent value differs
// from a present one but equals another absent one. The rows change one thing at a time, such as a
// date one second later.
TEST(IKEv2VPNManagerStatus, EqualityComparesTheCaseAndEveryValue) {
    const auto t0 = Status::Date(std::chrono::seconds(1700000000));
    struct Case {
        const char* name;
        Status a, b;
        bool equal;
    };
    const Case cases[] = {
        {"invalid", Status::invalid(), Status(), true},
        {"same connecting", Status::connecting("192.0.2.1", "12"), Status::connecting("192.0.2.1", "12"), true},
        {"other server", Status::connecting("192.0.2.1", "12"), Status::connecting("192.0.2.2", "12"), false},
        {"absent tag", Status::connecting("192.0.2.1", std::nullopt), Status::connecting("192.0.2.1", "12"), false},
        {"both absent", Status::disconnected(std::nullopt, std::nullopt), Status::disconnected(std::nullopt, std::nullopt), true},
        {"case differs", Status::connecting("a", "1"), Status::reasserting("a", "1"), false},
        {"date differs", Status::connected("a", "1", t0), Status::connected("a", "1", t0 + std::chrono::seconds(1)), false},
        {"date absent", Status::connected("a", "1", std::nullopt), Status::connected("a", "1", t0), false},
        {"error kind", Status::error("a", "1", Err::unknown), Status::error("a", "1", Err::readWriteFailed), false},
        {"disconnected vs invalid", Status::disconnected(std::nullopt, std::nullopt), Status::invalid(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared both ways round, so an equality that looks at one side's values only would be
        // caught.
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
    EXPECT_EQ(Status::error("a", "1", Err::connectionFailed).failure(), Err::connectionFailed);
    EXPECT_EQ(Status::disconnecting("a", "1").failure(), std::nullopt);
}

// Only the codes 1, 3 and 5 have a kind of their own; the gaps between them, values outside them
// and an absent code become unknown.
TEST(IKEv2VPNManagerError, KindFromTheVPNErrorCode) {
    const std::pair<std::optional<std::int64_t>, Err> cases[] = {
        {1, Err::invalidConfiguration}, {3, Err::connectionFailed}, {5, Err::readWriteFailed},
        {2, Err::unknown},  {4, Err::unknown},  {6, Err::unknown},  {0, Err::unknown},
        {-1, Err::unknown}, {std::nullopt, Err::unknown},
    };
    for (const auto& [value, kind] : cases) {
        // The absent code is traced as -100, which no row uses, so it cannot be mistaken for 0 or
        // -1.
        SCOPED_TRACE(value.value_or(-100));
        EXPECT_EQ(errorFromVPNErrorCode(value), kind);
    }
    // The kind's own code is numbered separately: VPN code 1 becomes invalidConfiguration, whose
    // code is 0.
    EXPECT_EQ(code(Err::invalidConfiguration), 0);
    EXPECT_EQ(code(Err::unknown), 3);
    EXPECT_STREQ(kIKEv2VPNManagerErrorDomain, "IkeTunnelKit.IKEv2VPNManagerError");
}

}  // namespace
}  // namespace IkeTunnelKit
