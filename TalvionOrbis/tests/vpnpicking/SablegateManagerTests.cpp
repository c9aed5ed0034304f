// Threat blocking at connect time, from the organization's setting, the member's switch and the
// stored DNS servers in a real database.
#include <gtest/gtest.h>

#include "../storage/StorageTestSupport.h"
#include "Core/AppSettings.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "DB/Storages/SablegateDNSServerStorage.h"
#include "VPN/SablegateManager.h"

namespace orbis {
namespace {

using Addresses = std::vector<std::string>;

// Members are built in declaration order, so each storage stands before the repository made from
// it and all of them before the manager. The database and the home folder come from the base class
// and exist before any of these.
class SablegateManagerTest : public testing::DatabaseTest {
protected:
    // Replaces what the previous case stored. The old settings go first because a case without a
    // force value adds no row, and a leftover "true" would then decide it. A failed assertion here
    // leaves only this helper, not the calling test.
    void store(std::optional<std::string> forceWardMode, const std::vector<SablegateDNSServer>& servers) {
        std::vector<OrganizationSetting> settings;
        if (forceWardMode) settings.push_back({"force_ward_mode", "boolean", "security", "Ward mode", *forceWardMode});
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) {
            OrganizationSettingsStorage::deleteAll(c);
            OrganizationSettingsStorage::save(settings, c);
            SablegateDNSServerStorage::save(servers, c);
        }));
    }

    platform::NotificationCenter center;
    platform::UserDefaults defaults{home.path() / "defaults.json"};
    AppSettings settings{defaults, center};
    OrganizationSettingsStorage organizationStorage{*database};
    OrganizationSettingsRepository organization{organizationStorage};
    SablegateDNSServerStorage dnsStorage{*database};
    SablegateDNSServersRepository dns{dnsStorage};
    SablegateManager manager{settings, organization, dns};
};

TEST_F(SablegateManagerTest, OnWhenForcedOrSwitchedOnWithTheStoredServersInOrder) {
    const std::vector<SablegateDNSServer> two{{"9.9.9.9"}, {"1.1.1.1"}};
    struct Case {
        const char* name;
        std::optional<std::string> forceWardMode;
        std::optional<bool> memberSwitch;
        std::vector<SablegateDNSServer> stored;
        SablegateConfig expected;
    };
    // "true" and "1" both force blocking, whatever the member chose; "false" or no row leaves it
    // to the switch. When off, the server list is absent even though two servers are stored; when
    // on with nothing stored, it is present but empty.
    const Case cases[] = {
        {"forced, switch off", "true", false, two, {true, Addresses{"9.9.9.9", "1.1.1.1"}}},
        {"forced, switch never set", "1", std::nullopt, two, {true, Addresses{"9.9.9.9", "1.1.1.1"}}},
        {"switched on, nothing stored yet", std::nullopt, true, {}, {true, Addresses{}}},
        {"not forced, switched on", "false", true, two, {true, Addresses{"9.9.9.9", "1.1.1.1"}}},
        {"both off", "false", false, two, {false, std::nullopt}},
        {"no setting, never switched", std::nullopt, std::nullopt, two, {false, std::nullopt}},
    };
    // One manager and one database serve all cases, so a value kept from an earlier case would
    // show up in a later one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.forceWardMode, c.stored);
        settings.setSablegateEnabled(c.memberSwitch);
        EXPECT_EQ(manager.config(), c.expected);
    }
    // Read afresh on every call.
    store("true", {{"8.8.8.8"}});
    // The switch is still unset from the last case, so the stored setting alone turns this on.
    EXPECT_EQ(manager.config(), (SablegateConfig{true, Addresses{"8.8.8.8"}}));
    EXPECT_EQ(manager.config().description(), "(enabled: true, dnsServers: [\"8.8.8.8\"])");
}

}  // namespace
}  // namespace orbis
