/*
 * Exercises the store against a temporary root folder, with a recording configurator in place of a
 * real resolver. Each test opens one or more stores over the same folder; what a later store knows
 * of an earlier one can only come from the files, because every opening brings a new configurator
 * with an empty log and no overrides. The tests cover plain keys and their file, the primary
 * service read from the routing table, the global DNS with its owners, and the order of a change
 * of several keys.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

#include "paths/StandardPaths.h"
#include "systemconfiguration/SystemDynamicStore.h"
#include "systemconfiguration/testing/RecordingDnsConfigurator.h"
#include "testing/TestSupport.h"

using namespace platform::systemconfiguration;
namespace fs = std::filesystem;

namespace {

struct StoreRoot {
    platform::testing::TemporaryDirectory directory{"store"};
    fs::path path = directory.path();
    // Points into the configurator owned by the store opened last; it dangles once that store is
    // destroyed, and the next open() redirects it.
    platform::systemconfiguration::testing::RecordingDnsConfigurator* dns = nullptr;
    StoreRoot() { fs::create_directories(path / "proc/net"); }
    // A fresh store object over the same folders, as a new process of the DNS tool would make.
    std::unique_ptr<SystemDynamicStore> open() {
        auto configurator =
            std::make_unique<platform::systemconfiguration::testing::RecordingDnsConfigurator>();
        configurator->system = ResolverConfig{{"192.0.2.53"}, {"lan.example"}, std::nullopt};
        dns = configurator.get();
        return std::make_unique<SystemDynamicStore>(path / "store", FileSystemRoot(path),
                                                    std::move(configurator));
    }
};

const char* kRoutes =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth1\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";

}  // namespace

TEST(SystemDynamicStore, KeepsPlainKeysAcrossProcessesInAPrivateFolder) {
    StoreRoot root;
    // Climbs out of the folder if it is ever used as a file name.
    const std::string key = "State:/Network/com.example/../../etc/passwd";
    {
        auto store = root.open();
        EXPECT_FALSE(store->copyValue(key));
        EXPECT_TRUE(store->setValue(key, {{"a", 1}}));
        // A value has to be an object; the refused array leaves the stored one in place, as the
        // next store's read shows.
        EXPECT_FALSE(store->setValue(key, nlohmann::json::array()));
    }
    auto store = root.open();
    EXPECT_EQ(store->copyValue(key), (nlohmann::json{{"a", 1}}));
    EXPECT_TRUE(store->removeValue(key));
    // Removing a key that is already gone counts as success.
    EXPECT_TRUE(store->removeValue(key));
    EXPECT_FALSE(store->copyValue(key));
    // The key never became a path: the folder holds only the store's own files.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(root.path / "store")) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{".lock", "store.json"}));
    struct stat st {};
    ASSERT_EQ(::stat((root.path / "store").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: 0700 for the folder and 0600 for
    // the file, so only the owner has access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root.path / "store/store.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SystemDynamicStore, RefusesAFolderOthersCanReachAndSetsADamagedFileAside) {
    StoreRoot root;
    fs::create_directories(root.path / "store");
    ::chmod((root.path / "store").c_str(), 0755);
    auto store = root.open();
    EXPECT_FALSE(store->setValue("k", {{"a", 1}}));
    ::chmod((root.path / "store").c_str(), 0700);
    std::ofstream(root.path / "store/store.json") << "{not json";
    // Reading the damaged file gives no value and renames it, so the write that follows starts
    // from an empty store.
    EXPECT_FALSE(store->copyValue("k"));
    EXPECT_TRUE(fs::exists(root.path / "store/store.json.corrupt"));
    EXPECT_TRUE(store->setValue("k", {{"a", 1}}));
}

TEST(SystemDynamicStore, PrimaryServiceIsTheDefaultRouteWithTheLowestMetric) {
    StoreRoot root;
    auto store = root.open();
    EXPECT_FALSE(store->copyValue(kGlobalIPv4Key));  // no routing table
    std::ofstream(root.path / "proc/net/route") << kRoutes;
    EXPECT_EQ(
        store->copyValue(kGlobalIPv4Key),
        (nlohmann::json{{"PrimaryInterface", "eth0"}, {"PrimaryService", "eth0"}, {"Router", "10.0.0.1"}}));
    // This key is worked out from the routing table at reading time, so it can be neither set nor
    // removed.
    EXPECT_FALSE(store->setValue(kGlobalIPv4Key, {{"PrimaryService", "evil"}}));
    EXPECT_FALSE(store->removeValue(kGlobalIPv4Key));
}

TEST(SystemDynamicStore, GlobalDnsIsTheResolverWithOwnedOverrides) {
    StoreRoot root;
    // Carries no MetaData, hence no owner: writing it as the global DNS means withdrawing the
    // override. The value below names its owner in MetaData.
    const nlohmann::json original = {{"ServerAddresses", {"192.0.2.53"}}, {"SearchDomains", {"lan.example"}}};
    const nlohmann::json tunnel = {{"ServerAddresses", {"10.8.0.1", "10.8.0.2"}},
                                   {"MetaData", {{"com.example.tool", true}}}};
    {
        auto store = root.open();
        EXPECT_EQ(store->copyValue(kGlobalDnsKey), original);
        ASSERT_TRUE(store->setValue(kGlobalDnsKey, tunnel));
        EXPECT_EQ(root.dns->calls, (std::vector<std::string>{"apply com.example.tool"}));
        // The owner's mark is not part of what a reader gets back.
        EXPECT_EQ(store->copyValue(kGlobalDnsKey),
                  (nlohmann::json{{"ServerAddresses", {"10.8.0.1", "10.8.0.2"}}}));
    }
    {
        // Another process withdraws it: the owner was remembered in the store.
        auto store = root.open();
        ASSERT_TRUE(store->setValue(kGlobalDnsKey, original));
        EXPECT_EQ(root.dns->calls, (std::vector<std::string>{"clear com.example.tool"}));
        // The owner was dropped from the record by the withdrawal above, so this succeeds without
        // asking the configurator again.
        ASSERT_TRUE(store->removeValue(kGlobalDnsKey));  // nothing left to withdraw
        EXPECT_EQ(root.dns->calls.size(), 1u);
    }
    auto store = root.open();
    // A line break inside an address, a plain string where a list belongs, and a space inside a
    // search domain.
    const nlohmann::json bad[] = {
        {{"ServerAddresses", {"10.8.0.1\nnameserver 6.6.6.6"}}, {"MetaData", {{"com.example.tool", true}}}},
        {{"ServerAddresses", "10.8.0.1"}, {"MetaData", {{"com.example.tool", true}}}},
        {{"ServerAddresses", {"10.8.0.1"}},
         {"SearchDomains", {"a b"}},
         {"MetaData", {{"com.example.tool", true}}}},
    };
    for (const auto& value : bad) {
        SCOPED_TRACE(value.dump());
        EXPECT_FALSE(store->setValue(kGlobalDnsKey, value));
    }
    // The values are checked before the configurator is involved, so its log stays empty.
    EXPECT_TRUE(root.dns->calls.empty());

    // A failed withdrawal keeps the owner on record, so a later call can finish it.
    ASSERT_TRUE(store->setValue(kGlobalDnsKey, tunnel));
    root.dns->failClear = true;
    EXPECT_FALSE(store->removeValue(kGlobalDnsKey));
    root.dns->failClear = false;
    EXPECT_TRUE(store->removeValue(kGlobalDnsKey));
    EXPECT_EQ(root.dns->calls.back(), "clear com.example.tool");
}

TEST(SystemDynamicStore, AChangeOfSeveralKeysIsOneWriteAroundTheResolver) {
    StoreRoot root;
    const nlohmann::json tunnel = {{"ServerAddresses", {"10.8.0.1"}}, {"MetaData", {{"com.example.tool", true}}}};
    const nlohmann::json backup = {{"ServerAddresses", {"192.0.2.53"}}};
    // Reads the file itself rather than asking the store, to see what is on disk at that moment; a
    // missing file reads as an empty object.
    auto storeFile = [&] {
        return nlohmann::json::parse(platform::paths::readFile(root.path / "store/store.json").value_or("{}"));
    };
    auto store = root.open();
    // Gives the change below a present key to remove, next to one that never existed.
    ASSERT_TRUE(store->setValue("State:/Old", {{"a", 1}}));

    // An override goes last: when the resolver changes, the store already holds the backup, the
    // owner's record and the removals, written together.
    nlohmann::json seen;
    // The hook runs inside applyOverride() before the override is set, so this captures the file
    // just as the resolver is about to change.
    root.dns->onCall = [&] { seen = storeFile(); };
    ASSERT_TRUE(store->setMultiple({{"State:/Backup", backup}, {"State:/Marker", {{"m", 1}}}, {kGlobalDnsKey, tunnel}},
                                   {"State:/Old", "State:/Absent"}));
    EXPECT_EQ(root.dns->calls, (std::vector<std::string>{"apply com.example.tool"}));
    EXPECT_EQ(seen["values"], (nlohmann::json{{"State:/Backup", backup}, {"State:/Marker", {{"m", 1}}}}));
    EXPECT_EQ(seen["overrides"], (nlohmann::json{"com.example.tool"}));
    // The count is 1 because nothing was kept for this owner before. It is in the captured file,
    // so the state to keep was obtained and written ahead of the apply.
    const nlohmann::json kept = {{"owner", "com.example.tool"}, {"applies", 1}};
    EXPECT_EQ(seen["kept"], (nlohmann::json{{"com.example.tool", kept}}));

    // A withdrawal goes first: when it fails, nothing else of the change is written.
    root.dns->onCall = nullptr;
    root.dns->failClear = true;
    // The backup has no owner, which makes this a withdrawal. It fails first, so both keys named
    // for removal are still there afterwards.
    EXPECT_FALSE(store->setMultiple({{kGlobalDnsKey, backup}}, {"State:/Backup", "State:/Marker"}));
    EXPECT_EQ(store->copyValue("State:/Backup"), backup);
    EXPECT_EQ(store->copyValue("State:/Marker"), (nlohmann::json{{"m", 1}}));
    // The new configurator has its failure flag off and has never seen an override, so the kept
    // state it receives below must have been read from the file.
    store = root.open();
    ASSERT_TRUE(store->setMultiple({{kGlobalDnsKey, backup}}, {"State:/Backup", "State:/Marker"}));
    EXPECT_EQ(root.dns->calls.back(), "clear com.example.tool");
    EXPECT_EQ(root.dns->lastCleared, kept);  // handed back by another process's store
    EXPECT_EQ(storeFile()["values"], nlohmann::json::object());
    EXPECT_EQ(storeFile()["overrides"], nlohmann::json::array());
    EXPECT_EQ(storeFile()["kept"], nlohmann::json::object());

    // An override the resolver refuses leaves the rest written (it is what undoes the change),
    // and a change that touches the routing key writes nothing.
    root.dns->failApply = true;
    // The result is false although the backup was written: a failed change of several keys does
    // not mean that nothing changed.
    EXPECT_FALSE(store->setMultiple({{"State:/Backup", backup}, {kGlobalDnsKey, tunnel}}, {}));
    EXPECT_EQ(store->copyValue("State:/Backup"), backup);
    // One key that cannot be written fails the whole change, including the ordinary key beside it.
    EXPECT_FALSE(store->setMultiple({{"State:/Other", backup}}, {kGlobalIPv4Key}));
    EXPECT_FALSE(store->copyValue("State:/Other").has_value());
}

TEST(SystemDynamicStore, WithoutAConfiguratorGlobalDnsIsReadOnly) {
    StoreRoot root;
    fs::create_directories(root.path / "etc");
    std::ofstream(root.path / "etc/resolv.conf") << "nameserver 127.0.0.53\n";
    // With no configurator, the global DNS is read from etc/resolv.conf under the given root, and
    // setting it fails even with a valid value and an owner.
    SystemDynamicStore store(root.path / "store", FileSystemRoot(root.path), nullptr, "not supported here");
    EXPECT_EQ(store.copyValue(kGlobalDnsKey), (nlohmann::json{{"ServerAddresses", {"127.0.0.53"}}}));
    EXPECT_FALSE(
        store.setValue(kGlobalDnsKey, {{"ServerAddresses", {"10.8.0.1"}}, {"MetaData", {{"x", true}}}}));
}
