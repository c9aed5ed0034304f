// The DNS tool's arguments and openvpn's environment, as a table: what reaches the store, the exit
// status, and the log line.
#include <gtest/gtest.h>

#include "OvpnDnsKit/OpenVPNHelperDNSManager.h"
#include "systemconfiguration/testing/InMemoryDynamicStore.h"

using namespace OvpnDnsKit;
using platform::systemconfiguration::testing::InMemoryDynamicStore;
using Json = nlohmann::json;

namespace {

const std::string I = "com.talvion.macos.orbis.ovpnDnsManager";
const std::string kGlobal = "State:/Network/Global/DNS";
// The global DNS before each run. The restore row expects it unchanged, as there is no set to
// undo.
const Json G0 = {{"ServerAddresses", {"192.0.2.53"}}};
// Shaped like the arguments openvpn adds after the tool's own. None contains "dns=", so
// dnsFromArguments has to pass over them.
const std::vector<std::string> kOpenvpnArgs = {"tun0", "1500", "0", "10.8.0.2", "255.255.255.0", "init"};
// Not an IP address, so it cannot be confused with a real expected list.
const std::vector<std::string> kUntouched = {"<untouched>"};

// One row of the table: the input to start and what must come of it. logFragment has to occur
// somewhere in the logged lines; it need not be a whole line.
struct Case {
    const char* name;
    std::vector<std::string> args;  // after the program path
    Environment environment;
    int exitCode;
    std::vector<std::string> servers;  // the global DNS afterwards, or kUntouched (nothing written)
    const char* logFragment;
};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const Environment kPushed = {{"foreign_option_1", "dhcp-option DNS 10.8.0.1"},
                             {"foreign_option_2", "dhcp-option DOMAIN corp.example"},
                             {"dev", "tun0"}};

// Each name becomes part of a gtest name, so it must be unique and consist of letters, digits or
// underscores. To add a row that must not write, use kUntouched; giving the starting server
// instead would still let a write go unnoticed.
const Case kCases[] = {
    {"ServersFromTheArgumentInOrder",
     with({"set", "dns=10.8.0.2,10.8.0.1"}, kOpenvpnArgs),
     kPushed,
     0,
     {"10.8.0.2", "10.8.0.1"},
     "10.8.0.2, 10.8.0.1 from the dns= argument"},
    {"PushedServersWithoutArgument", with({"set"}, kOpenvpnArgs), kPushed, 0, {"10.8.0.1"}, "pushed"},
    {"EmptyArgumentFallsBackToPushed",
     with({"set", "dns="}, kOpenvpnArgs),
     kPushed,
     0,
     {"10.8.0.1"},
     "pushed"},
    {"PushedInTheOrderOfN",
     {"set"},
     {{"foreign_option_10", "dhcp-option DNS 10.0.0.10"},
      {"foreign_option_2", "dhcp-option DNS 10.0.0.2"},
      {"foreign_option_1", "dhcp-option DNS 10.0.0.1"}},
     0,
     {"10.0.0.1", "10.0.0.2", "10.0.0.10"},
     "10.0.0.1, 10.0.0.2, 10.0.0.10"},
    {"PushedIPv6Server",
     {"set"},
     {{"foreign_option_1", "dhcp-option DNS fd00:8::1"}},
     0,
     {"fd00:8::1"},
     "fd00:8::1"},
    {"Dns6IsNotTaken",
     {"set"},
     {{"foreign_option_1", "dhcp-option DNS6 fd00::1"}},
     0,
     kUntouched,
     "no DNS servers"},
    {"OtherNamesAreNotOptions",
     {"set"},
     {{"foreign_option_", "dhcp-option DNS 10.0.0.1"},
      {"foreign_option_x", "dhcp-option DNS 10.0.0.2"},
      {"Xforeign_option_1", "dhcp-option DNS 10.0.0.3"},
      {"foreign_option_1x", "dhcp-option DNS 10.0.0.4"}},
     0,
     kUntouched,
     "no DNS servers"},
    {"NoServersAnywhere", with({"set"}, kOpenvpnArgs), {{"dev", "tun0"}}, 0, kUntouched, "no DNS servers"},
    {"IPv6InTheArgument", {"set", "dns=10.0.0.1,fd00::2"}, {}, 0, {"10.0.0.1", "fd00::2"}, "fd00::2"},
    {"EmptyPiecesAreDropped",
     {"set", "dns=10.0.0.1,,10.0.0.2,"},
     {},
     0,
     {"10.0.0.1", "10.0.0.2"},
     "10.0.0.2"},
    {"LaterArgumentWins", {"set", "dns=10.0.0.1", "dns=10.0.0.2"}, {}, 0, {"10.0.0.2"}, "10.0.0.2"},
    {"LaterEmptyArgumentWins", {"set", "dns=10.0.0.1", "dns="}, kPushed, 0, {"10.8.0.1"}, "pushed"},
    {"UnanchoredArgument", {"set", "xdns=10.0.0.1"}, {}, 0, {"10.0.0.1"}, "10.0.0.1"},
    {"RestoreIgnoresFurtherArguments", with({"restore"}, kOpenvpnArgs), {}, 0, {"192.0.2.53"}, "restore"},
    // Bad input: a log line, exit status 2 and no write at all.
    {"OutOfRangeAddress",
     {"set", "dns=1234.1.1.1"},
     kPushed,
     2,
     kUntouched,
     "\"1234.1.1.1\" in the dns= argument"},
    {"HostnameInArgument", {"set", "dns=10.0.0.1,evil.example"}, {}, 2, kUntouched, "evil.example"},
    {"NewlineInArgument",
     {"set", "dns=10.0.0.1\nnameserver 6.6.6.6"},
     {},
     2,
     kUntouched,
     "not an IP address"},
    {"NewlineInPushedValue",
     {"set"},
     {{"foreign_option_1", "dhcp-option DNS 10.8.0.1\nnameserver 6.6.6.6"}},
     2,
     kUntouched,
     "foreign_option_1 is not"},
    {"NameserverLineInPushedValue",
     {"set"},
     {{"foreign_option_1", "dhcp-option DNS 10.8.0.1"},
      {"foreign_option_2", "nameserver 6.6.6.6 dhcp-option DNS 1.1.1.1"}},
     2,
     kUntouched,
     "foreign_option_2 is not"},
    {"PathInPushedValue",
     {"set"},
     {{"foreign_option_1", "dhcp-option DNS ../../etc/passwd"}},
     2,
     kUntouched,
     "foreign_option_1 is not"},
    {"TrailingWordsInPushedValue",
     {"set"},
     {{"foreign_option_1", "dhcp-option DNS 10.8.0.1 10.8.0.2"}},
     2,
     kUntouched,
     "foreign_option_1 is not"},
    {"VeryLongPushedValue",
     {"set"},
     {{"foreign_option_1", "dhcp-option DNS " + std::string(100000, '1')}},
     2,
     kUntouched,
     "foreign_option_1 is not"},
    {"VeryLongArgument", {"set", "dns=" + std::string(100000, '1')}, {}, 2, kUntouched, "too long"},
    {"HostileOtherOptionIsIgnoredWithAWarning",
     {"set"},
     {{"foreign_option_1", "dhcp-option DOMAIN corp\nnameserver 6.6.6.6"}},
     0,
     kUntouched,
     "ignored foreign_option_1"},
    {"UnknownVerb", {"frobnicate"}, kPushed, 2, kUntouched, "unknown command \"frobnicate\""},
    {"VerbsAreCaseSensitive", {"SET", "dns=10.0.0.1"}, {}, 2, kUntouched, "unknown command \"SET\""},
    {"RestoreInOtherCase", {"Restore"}, {}, 2, kUntouched, "unknown command"},
    {"HostileVerbIsLoggedOnOneLine", {"set\nrestore"}, {}, 2, kUntouched, "unknown command \"set?restore\""},
    {"NoVerb", {}, kPushed, 2, kUntouched, "no command given"},
};

class CommandHandling : public ::testing::TestWithParam<Case> {};

}  // namespace

// Runs one row against its own store, so rows do not affect each other and may run in any order.
TEST_P(CommandHandling, ServersExitStatusAndLog) {
    const Case& c = GetParam();
    InMemoryDynamicStore store;
    // There is no global IPv4 entry here, so primaryIpv4InterfaceId gives none and a set leaves
    // service keys out. The failure test below covers a primary service.
    store.values = {{kGlobal, G0}};
    std::vector<std::string> lines;
    OpenVPNHelperDNSManager manager(
        I, store, [&](OpenVPNHelperDNSManager::LogLevel, const std::string& line) { lines.push_back(line); });
    // start expects the program path in args[0]. The row without a command therefore passes one
    // entry, which start refuses as fewer than two.
    std::vector<std::string> args = with({"/opt/Bin/" + I}, c.args);
    EXPECT_EQ(manager.start(args, c.environment), c.exitCode);
    // The same servers afterwards would not prove that nothing was written, so these rows look at
    // the keys the store was asked to set or remove.
    if (c.servers == kUntouched) {
        EXPECT_TRUE(store.keysOf("set").empty());
        EXPECT_TRUE(store.keysOf("remove").empty());
    } else {
        // Stops the test when the key is gone, because operator[] below would insert an empty
        // entry for it.
        ASSERT_TRUE(store.values.count(kGlobal));
        EXPECT_EQ(store.values[kGlobal]["ServerAddresses"], Json(c.servers));
    }
    ASSERT_FALSE(lines.empty());
    // A run can log several lines. The hostile DOMAIN row logs its warning first and then the
    // summary that no servers were given, and its fragment is in the warning.
    std::string all;
    for (const auto& l : lines) {
        EXPECT_EQ(l.find('\n'), std::string::npos) << "a log line must stay one line";
        // Holds for the rows with 100000 digits too: the long argument is refused without being
        // quoted, and the pushed value is cut by loggable to its 16-character prefix, 48 digits
        // and dots.
        EXPECT_LE(l.size(), 400u);
        all += l + "|";
    }
    EXPECT_NE(all.find(c.logFragment), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandHandling, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lets the store refuse chosen keys, first in the set alone, then in the set and its undo, then in
// a restore, and expects the original contents at the end.
TEST(CommandHandlingFailures, AFailedSetExitsNonZeroAndPutsBackWhatItChanged) {
    InMemoryDynamicStore store;
    // With eth0 as primary service a set also writes the State and Setup DNS keys of that service.
    // Neither exists at first, so undoing a set means removing them.
    const std::map<std::string, Json> original = {
        {kGlobal, G0}, {"State:/Network/Global/IPv4", {{"PrimaryService", "eth0"}}}};
    store.values = original;
    std::vector<std::string> lines;
    OpenVPNHelperDNSManager manager(I, store, [&](auto, const std::string& line) { lines.push_back(line); });

    // The setup key fails with the rest of the set: nothing of it stays.
    store.failingSets = {"Setup:/Network/Service/eth0/DNS"};
    EXPECT_EQ(manager.start({"tool", "set", "dns=10.8.0.1"}, {}), 1);
    // Comparing the whole map also catches a marker or backup key left behind.
    EXPECT_EQ(store.values, original);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("set failed"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("previous DNS put back"), std::string::npos) << lines.back();

    // When even the undo fails, the backups stay and a later restore finishes the job.
    store.failingSets = {kGlobal};
    // The undo writes the global DNS back from its backup, so the one refused key makes both the
    // set and its undo fail.
    EXPECT_EQ(manager.start({"tool", "set", "dns=10.8.0.1"}, {}), 1);
    EXPECT_NE(lines.back().find("failed too"), std::string::npos) << lines.back();
    store.failingSets.clear();
    // restoreDns removes the marker in the same change that puts the values back. Refusing that
    // removal must fail the restore and keep the marker and backups, or the next attempt would
    // have nothing to work from.
    store.failingRemoves = {"State:/Network/" + I};
    EXPECT_EQ(manager.start({"tool", "restore"}, {}), 1);
    EXPECT_NE(lines.back().find("restore failed"), std::string::npos);
    store.failingRemoves.clear();
    EXPECT_EQ(manager.start({"tool", "restore"}, {}), 0);
    // Holds only if the backups still had the DNS from before the first failed set, and if the
    // marker, the backups and both service keys are gone.
    EXPECT_EQ(store.values, original);
}

TEST(CommandHandlingFailures, EnvironmentIsReadFromTheProcessForm) {
    std::string a = "foreign_option_1=dhcp-option DNS 10.8.0.1";
    std::string b = "EMPTY=";
    std::string c = "no-equals-sign";
    std::string d = "X=a=b";
    // environmentFrom takes char**, so the texts are named strings whose data() is writable and
    // stays valid during the call. The null pointer ends the list, as in a process environment.
    char* envp[] = {a.data(), b.data(), c.data(), d.data(), nullptr};
    Environment env = OpenVPNHelperDNSManager::environmentFrom(envp);
    // An empty value is kept, while the entry without '=' is dropped.
    EXPECT_EQ(env,
              (Environment{{"foreign_option_1", "dhcp-option DNS 10.8.0.1"}, {"EMPTY", ""}, {"X", "a=b"}}));
}
