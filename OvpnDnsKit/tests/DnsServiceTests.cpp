// The set and restore sequences over an in-memory store: each case starts from a store, runs a
// sequence of operations and compares the whole store afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "OvpnDnsKit/DnsService.h"
#include "systemconfiguration/testing/InMemoryDynamicStore.h"

using namespace OvpnDnsKit;
using platform::systemconfiguration::testing::InMemoryDynamicStore;
using Json = nlohmann::json;
using Store = std::map<std::string, Json>;

namespace {

// Drives DnsService against an in-memory key-value store and judges it by the keys and values left
// behind. The table cases run through one parameterised test, which loads a starting map, applies
// the operations in order and compares maps. Separate tests then look at what a final map can't
// show: the number of writes, the order of the keys set, and the state after a refused key. The
// last test covers DnsSettings and signing on their own. The constants below are initialised in
// order of definition, so those that build on others, such as the tunnel values and the case
// table, must stay after them.
const std::string I = "com.talvion.macos.orbis.ovpnDnsManager";
const std::string kGlobal = "State:/Network/Global/DNS";
const std::string kIPv4 = "State:/Network/Global/IPv4";
// Doubles as the prefix of the three backup keys. Its presence is what makes a restore apply the
// backups: the stray-backup case has no marker and expects them to be dropped.
const std::string kMarker = "State:/Network/" + I;
const std::string kGlobalBackup = kMarker + "/GlobalDNSBackup";
const std::string kStateBackup = kMarker + "/InterfaceDNSBackup";
const std::string kManualBackup = kMarker + "/InterfaceManualDNSBackup";
std::string stateKey(const std::string& p) {
    return "State:/Network/Service/" + p + "/DNS";
}
std::string setupKey(const std::string& p) {
    return "Setup:/Network/Service/" + p + "/DNS";
}

const Json kRouteEth0 = {{"PrimaryService", "eth0"}, {"PrimaryInterface", "eth0"}};
const Json kRouteWlan0 = {{"PrimaryService", "wlan0"}};
const Json G0 = {{"ServerAddresses", {"192.0.2.53"}}, {"SearchDomains", {"lan.example"}}};
// The nested Vendor entry makes a lossy backup visible: copying back only servers and domains
// would fail the map comparison. The servers also differ from those in G0 and M0, so a backup put
// back under the wrong key shows up.
const Json S0 = {{"ServerAddresses", {"192.0.2.1"}}, {"DomainName", "lan.example"}, {"Vendor", {{"x", 1}}}};
// Carries another tool's MetaData but not ours. The expected value after a set is the plain tunnel
// value without "other.tool", so a set replaces this entry rather than merging into it, and only
// the backup can bring it back.
const Json M0 = {{"ServerAddresses", {"9.9.9.9"}}, {"MetaData", {{"other.tool", true}}}};
Json tunnel(std::vector<std::string> servers) {
    return {{"ServerAddresses", servers}, {"MetaData", {{I, true}}}};
}
const Json T = tunnel({"10.8.0.2", "10.8.0.1"});  // order as given, not sorted
Json marker(const std::string& p) {
    return {{"MetaData", {{"PrimaryServiceId", p}}}};
}
// What a set leaves when there is no primary service: the marker still exists, so a later restore
// can undo the global DNS, but it names no service.
const Json kMarkerWithoutService = {{"MetaData", Json::object()}};

enum class Op { set, set2, restore, routeToWlan0 };

struct Case {
    const char* name;
    Store before;
    std::vector<Op> ops;
    Store after;
};

// Builds a new DnsService for each operation, so a restore can rely only on what the earlier set
// left in the store, not on object state. The expectations are non-fatal: after a failed step the
// sequence goes on and the final comparison still runs.
void run(InMemoryDynamicStore& store, Op op) {
    DnsService service(I, DnsManager(SystemConfiguration(store)));
    std::string error;
    switch (op) {
        case Op::set:
            EXPECT_TRUE(service.setDns({"10.8.0.2", "10.8.0.1"}, error)) << error;
            break;
        case Op::set2:
            EXPECT_TRUE(service.setDns({"10.9.0.1"}, error)) << error;
            break;
        case Op::restore:
            EXPECT_TRUE(service.restoreDns(error)) << error;
            break;
        // Changes the map directly, as a route change from outside would, without going through
        // the service.
        case Op::routeToWlan0:
            store.values[kIPv4] = kRouteWlan0;
            break;
    }
}

// A key missing from the last map must be missing from the store, since an extra key breaks
// equality. A backup missing beside a marker means the original was absent: with no Setup key at
// the start, the set leaves no manual backup and the restore removes the key. In the stale-backup
// case M0 lies in the manual backup with no Setup key; unless the set discards it, the restore
// would write M0 as if the user had entered it.
const Case kCases[] = {
    {"SetWithPrimaryServiceWithoutSetupKey",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}},
     {Op::set},
     {{kIPv4, kRouteEth0},
      {kGlobal, T},
      {stateKey("eth0"), T},
      {setupKey("eth0"), T},
      {kMarker, marker("eth0")},
      {kGlobalBackup, G0},
      {kStateBackup, S0}}},
    {"RestoreRemovesTheSetupKeyThatWasAbsent",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}},
     {Op::set, Op::restore},
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}}},
    {"HandSetDnsComesBackWithTheStateDns",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}, {setupKey("eth0"), M0}},
     {Op::set, Op::restore},
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}, {setupKey("eth0"), M0}}},
    {"HandSetDnsWithoutStateDns",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {setupKey("eth0"), M0}},
     {Op::set, Op::restore},
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {setupKey("eth0"), M0}}},
    {"SetWithoutPrimaryServiceStillBacksUpTheGlobalDns",
     {{kGlobal, G0}},
     {Op::set},
     {{kGlobal, T}, {kMarker, kMarkerWithoutService}, {kGlobalBackup, G0}}},
    {"RestoreWithoutPrimaryService", {{kGlobal, G0}}, {Op::set, Op::restore}, {{kGlobal, G0}}},
    {"GlobalDnsThatWasAbsentIsRemovedAgain",
     {{kIPv4, kRouteEth0}},
     {Op::set, Op::restore},
     {{kIPv4, kRouteEth0}}},
    {"SecondSetKeepsTheFirstBackups",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}, {setupKey("eth0"), M0}},
     {Op::set, Op::set2},
     {{kIPv4, kRouteEth0},
      {kGlobal, tunnel({"10.9.0.1"})},
      {stateKey("eth0"), tunnel({"10.9.0.1"})},
      {setupKey("eth0"), tunnel({"10.9.0.1"})},
      {kMarker, marker("eth0")},
      {kGlobalBackup, G0},
      {kStateBackup, S0},
      {kManualBackup, M0}}},
    {"RestoreAfterTwoSetsBringsBackTheOriginal",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}, {setupKey("eth0"), M0}},
     {Op::set, Op::set2, Op::restore},
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}, {setupKey("eth0"), M0}}},
    {"RestoreTwiceChangesNothingMore",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}},
     {Op::set, Op::restore, Op::restore},
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}}},
    {"RestoreWithoutSetChangesNoDns",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}},
     {Op::restore},
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}}},
    {"StrayBackupsWithoutMarkerAreDroppedNotApplied",
     {{kGlobal, G0}, {kGlobalBackup, T}, {kStateBackup, S0}},
     {Op::restore},
     {{kGlobal, G0}}},
    {"RestoreUsesTheServiceOfTheSetAfterTheRouteMoved",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}},
     {Op::set, Op::routeToWlan0, Op::set2, Op::restore},
     {{kIPv4, kRouteWlan0}, {kGlobal, G0}, {stateKey("eth0"), S0}}},
    {"StaleBackupOfAnAbsentKeyIsNotKept",
     {{kIPv4, kRouteEth0}, {kGlobal, G0}, {kManualBackup, M0}},
     {Op::set, Op::restore},
     {{kIPv4, kRouteEth0}, {kGlobal, G0}}},
};

class DnsServiceSequences : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(DnsServiceSequences, LeaveTheStoreAsExpected) {
    const Case& c = GetParam();
    InMemoryDynamicStore store;
    store.values = c.before;
    for (Op op : c.ops) run(store, op);
    EXPECT_EQ(store.values, c.after);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, DnsServiceSequences, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DnsService, ASetOrARestoreIsOneWriteWithTheResolverChangedAfterTheBackups) {
    InMemoryDynamicStore store;
    // Includes M0 so that the global, State and Setup values are all present and three backups
    // have to be written.
    const Store original = {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}, {setupKey("eth0"), M0}};
    store.values = original;
    DnsService service(I, DnsManager(SystemConfiguration(store)));
    std::string error;
    ASSERT_TRUE(service.setDns({"10.8.0.1"}, error)) << error;
    EXPECT_EQ(store.writes, 1);
    // The tunnel's global DNS, which changes the resolver, comes after everything that undoes it.
    const std::vector<std::string> sets = store.keysOf("set");
    // Fatal on purpose: calling back() on an empty vector is undefined.
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back(), kGlobal);
    for (const auto& key : {kGlobalBackup, kStateBackup, kManualBackup, kMarker, stateKey("eth0"), setupKey("eth0")}) {
        EXPECT_NE(std::find(sets.begin(), sets.end(), key), sets.end()) << key;
    }

    // Limits the key list to the second set. The write counter is not reset, hence 2 here and 3
    // after the restore.
    store.calls.clear();
    ASSERT_TRUE(service.setDns({"10.9.0.1"}, error)) << error;  // the earlier backups stay
    EXPECT_EQ(store.writes, 2);
    // Neither the marker nor a backup key may appear: writing them again would save the first
    // tunnel's servers as the original.
    EXPECT_EQ(store.keysOf("set"), (std::vector<std::string>{setupKey("eth0"), stateKey("eth0"), kGlobal}));

    ASSERT_TRUE(service.restoreDns(error)) << error;
    EXPECT_EQ(store.writes, 3);
    EXPECT_EQ(store.values, original);
}

TEST(DnsService, FailedWritesAreReportedAndAFailedRestoreKeepsItsBackups) {
    InMemoryDynamicStore store;
    const Store original = {{kIPv4, kRouteEth0}, {kGlobal, G0}, {stateKey("eth0"), S0}};
    store.values = original;
    DnsService service(I, DnsManager(SystemConfiguration(store)));
    std::string error;

    // The global key is set last, so refusing it stops the set at its latest point, with the
    // marker and backups already stored.
    store.failingSets = {kGlobal};
    EXPECT_FALSE(service.setDns({"10.8.0.1"}, error));
    EXPECT_NE(error.find("global DNS"), std::string::npos);
    // What undoes the set was written before the resolver refused.
    EXPECT_TRUE(store.values.count(kMarker));
    EXPECT_EQ(store.values[kGlobalBackup], G0);

    // The restore that follows a failed set puts back what the set had changed; when that fails,
    // nothing of the restore is written.
    store.failingSets = {stateKey("eth0")};
    // Empties the text of the failed set, so the search below can only match what the restore
    // reports.
    error.clear();
    EXPECT_FALSE(service.restoreDns(error));
    EXPECT_NE(error.find(stateKey("eth0")), std::string::npos);
    // The marker and backups must outlive the failed restore, because the retry below needs them
    // to get back to the original map.
    EXPECT_TRUE(store.values.count(kMarker));
    EXPECT_TRUE(store.values.count(kStateBackup));
    EXPECT_TRUE(store.values.count(kGlobalBackup));

    store.failingSets.clear();
    EXPECT_TRUE(service.restoreDns(error));
    EXPECT_EQ(store.values, original);

    store.failingSets = {kGlobalBackup};
    EXPECT_FALSE(service.setDns({"10.8.0.1"}, error));
    EXPECT_EQ(store.values, original);  // nothing changed before the backups were safe
}

TEST(DnsSettings, CarriesUnknownKeysAndReadsWrongTypesAsNone) {
    // A string where a list belongs and a number where an object belongs: both read as none
    // instead of throwing.
    DnsSettings settings(Json{{"ServerAddresses", "10.0.0.1"}, {"MetaData", 3}, {"Other", true}});
    EXPECT_FALSE(settings.dns());
    EXPECT_FALSE(settings.meta());
    settings.setDns(std::vector<std::string>{"10.0.0.1"});
    settings.setSearchDomains(std::vector<std::string>{"a.example"});
    settings.setDomainName(std::string("a.example"));
    EXPECT_EQ(settings.dns(), (std::vector<std::string>{"10.0.0.1"}));
    EXPECT_EQ(settings.domainName(), "a.example");
    // Passing nullopt clears the value set above.
    settings.setSearchDomains(std::nullopt);
    EXPECT_FALSE(settings.searchDomains());
    // The unknown key survives the setters; a value that isn't an object, such as the array below,
    // becomes an empty object.
    EXPECT_EQ(settings.rawValue()["Other"], true);
    EXPECT_EQ(DnsSettings(Json::array()).rawValue(), Json::object());

    InMemoryDynamicStore store;
    DnsService service(I, DnsManager(SystemConfiguration(store)));
    DnsSettings existing(Json{{"MetaData", {{"other.tool", true}}}});
    // Signing adds our identifier beside the other tool's entry instead of replacing MetaData.
    EXPECT_EQ(service.sign(existing).meta(), (Json{{"other.tool", true}, {I, true}}));
}
