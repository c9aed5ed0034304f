// LogindPowerEventSource against a stand-in for logind on a private dbus-daemon.
#include <gtest/gtest.h>

#include <QVariant>

#include <string>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "power/LogindPowerEventSource.h"
#include "power/testing/FakeLogind.h"
#include "testing/TestSupport.h"

namespace platform::power {
namespace {

using testing::FakeLogind;

// Collects the diagnostics lines reported during its lifetime. The sink holds `this`, so the
// destructor takes it out before `lines` goes away.
class DiagnosticsLines {
public:
    DiagnosticsLines() {
        diagnostics::setSink([this](diagnostics::Severity, const std::string& text) { lines.push_back(text); });
    }
    ~DiagnosticsLines() { diagnostics::setSink({}); }
    std::vector<std::string> lines;
};

// Mixes valid, malformed and foreign signals, then compares the exact notices and diagnostics
// lines.
TEST(LogindPowerEventSource, TurnsLogindSignalsIntoNoticesAndDropsEverythingElse) {
    FakeLogind logind;
    // Declared before the source, so it is destroyed after it and the sink still has its target
    // while the source shuts down.
    DiagnosticsLines diagnostics;
    LogindPowerEventSource source(logind.address());
    // This question makes the subscription, before the first signal is sent; the bus would not
    // repeat an earlier one.
    ASSERT_TRUE(source.isWatching());
    std::vector<PowerEvent> seen, seenBySecond;
    source.addHandler([&](PowerEvent e) { seen.push_back(e); });
    const auto second = source.addHandler([&](PowerEvent e) { seenBySecond.push_back(e); });

    logind.prepareForSleep(true);
    logind.sendSignal("PrepareForSleep", {});                           // no argument
    logind.sendSignal("PrepareForSleep", {QVariant(QStringLiteral("yes"))});
    logind.sendSignal("PrepareForShutdown", {QVariant(1)});
    logind.sendSignal("PrepareForSleep", {QVariant(false), QVariant(true)});
    // Well-formed, but from a connection that does not own logind's name. If it got through,
    // `seen` would hold a second willSleep.
    logind.sendSignal("PrepareForSleep", {QVariant(true)}, /*asImpostor=*/true);
    logind.sendSignal("PrepareForShutdown", {QVariant(true)}, /*asImpostor=*/true);
    logind.prepareForShutdown(false);  // a cancelled shutdown is no notice
    // Signals arrive in the order sent, so once this didWake is seen, all those before it have
    // been handled and the counts below are final.
    logind.prepareForSleep(false);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return seen.size() >= 2; }));
    // Removed between the second and third notice, so the second handler ends with two notices and
    // the first with three.
    source.removeHandler(second);
    logind.prepareForShutdown(true);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return seen.size() >= 3; }));

    EXPECT_EQ(seen, (std::vector<PowerEvent>{PowerEvent::willSleep, PowerEvent::didWake, PowerEvent::willPowerOff}));
    EXPECT_EQ(seenBySecond, (std::vector<PowerEvent>{PowerEvent::willSleep, PowerEvent::didWake}));
    // The four malformed signals from logind are reported; the impostor's never arrive.
    ASSERT_EQ(diagnostics.lines.size(), 4u);
    EXPECT_EQ(diagnostics.lines[0], "[Power] Ignoring PrepareForSleep with arguments of type \"\"");
    EXPECT_EQ(diagnostics.lines[1], "[Power] Ignoring PrepareForSleep with arguments of type \"s\"");
    EXPECT_EQ(diagnostics.lines[2], "[Power] Ignoring PrepareForShutdown with arguments of type \"i\"");
    EXPECT_EQ(diagnostics.lines[3], "[Power] Ignoring PrepareForSleep with arguments of type \"bb\"");
}

// Runs the same steps against two failures: an address where nothing listens, and a live bus on
// which nobody owns logind's name.
TEST(LogindPowerEventSource, WithoutABusOrWithoutLogindSaysSoOnceAndDeliversNothing) {
    struct Case {
        const char* name;
        bool busExists;
        const char* line;
    };
    for (const Case c : {Case{"no bus", false, "[Power] No system bus, so no sleep, wake or power-off notices: "},
                         Case{"no logind", true, "[Power] logind is not on the system bus, so no sleep, wake or power-off notices"}}) {
        SCOPED_TRACE(c.name);
        // The daemon is started in both cases, but the "no bus" case ignores its address and uses
        // a socket path in a fresh folder.
        FakeLogind bus(/*ownName=*/false);
        platform::testing::TemporaryDirectory folder("power");
        const std::string address =
            c.busExists ? bus.address() : "unix:path=" + (folder.path() / "no-bus").string();
        DiagnosticsLines diagnostics;
        LogindPowerEventSource source(address);
        // Made, it has not reached for the bus: the first handler does.
        EXPECT_TRUE(diagnostics.lines.empty());
        source.addHandler([](PowerEvent) {});
        ASSERT_EQ(diagnostics.lines.size(), 1u);
        // Asks a second time. The line count must stay at one, which shows that the failed
        // connection is remembered and not tried again.
        EXPECT_FALSE(source.isWatching());
        ASSERT_EQ(diagnostics.lines.size(), 1u);
        // rfind from position 0 tests for a prefix: the "no bus" line ends with the bus library's
        // own error text, which is not compared.
        EXPECT_EQ(diagnostics.lines[0].rfind(c.line, 0), 0u) << diagnostics.lines[0];
    }
}

}  // namespace
}  // namespace platform::power
