/*
 * Checks how a bundle's name is derived from its info entries and that setMain decides what main()
 * returns.
 */
#include <gtest/gtest.h>

#include "bundle/Bundle.h"

using platform::Bundle;

TEST(Bundle, NameFollowsBundleNameThenLastIdentifierComponent) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> info;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"bundle name wins", {{"CFBundleName", "Talvion Orbis"}, {"CFBundleIdentifier", "a.b.c"}}, "Talvion Orbis"},
        {"identifier's last part", {{"CFBundleIdentifier", "a.b.tool"}}, "tool"},
        {"trailing dots skipped", {{"CFBundleIdentifier", "a.b.tool.."}}, "tool"},
        {"only dots", {{"CFBundleIdentifier", "..."}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle b(c.info);
        EXPECT_EQ(b.name(), c.name);
    }
}

TEST(Bundle, MainIsTheInstalledBundle) {
    // Static because main() hands back this very object, as the address check below shows, and it
    // stays installed after the test body ends.
    static Bundle app({{"CFBundleName", "Talvion Orbis"}, {"CFBundleIdentifier", "com.talvion.macos.orbis"}});
    EXPECT_TRUE(Bundle::main().name().has_value());  // the executable's own before setMain
    Bundle::setMain(app);
    EXPECT_EQ(&Bundle::main(), &app);
}
