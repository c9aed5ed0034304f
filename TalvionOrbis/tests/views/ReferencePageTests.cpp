// The reference page against its committed screenshot, and the screenshot check's own failures: a
// substituted font, and a mismatch that leaves its images behind.
#include <filesystem>

#include <QLabel>

#include <gtest/gtest.h>

#include "ReferencePage.h"
#include "screenshots/Screenshots.h"
#include "testing/TestSupport.h"

namespace orbis {
namespace {

// Each entry pairs a font family with the package that a failure message names; both Inter
// families come from the same package.
const std::vector<screenshots::RequiredFont> kFonts{
    {"Inter", "fonts-inter"},
    {"Inter Display", "fonts-inter"},
    {"JetBrains Mono", "fonts-jetbrains-mono"},
};

// ORBIS_VIEWS_REFERENCES has to be defined by the build as the folder of the reference images.
std::filesystem::path reference(const char* name) {
    return std::filesystem::path(ORBIS_VIEWS_REFERENCES) / name;
}

TEST(ReferencePage, MatchesItsScreenshot) {
    auto page = testing::makeReferencePage();
    // The page is never shown and fixes only its width, so its height must be settled from the
    // layout before the grab.
    page->adjustSize();
    EXPECT_TRUE(screenshots::widgetMatchesReference(*page, reference("ReferencePage.png"), kFonts));
}

TEST(ScreenshotCheck, FailsNamingThePackageOfASubstitutedFont) {
    const std::vector<screenshots::RequiredFont> absent{{"Orbis Absent Face", "fonts-orbis-absent"}};
    const auto installed = screenshots::fontsInstalled(absent);
    EXPECT_FALSE(installed);
    EXPECT_NE(std::string(installed.message()).find("fonts-orbis-absent"), std::string::npos)
        << installed.message();

    // A widget that asks for a family the picture needs but gets a look-alike fails the grab too.
    QLabel label("Ag");
    label.setFont(QFont("Orbis Absent Face", 13));
    std::vector<screenshots::RequiredFont> fonts = kFonts;
    QImage image;
    // The label already asks for the absent family here, yet the grab passes, because only
    // families on the list are checked. Adding that family to the list makes the same grab fail.
    EXPECT_TRUE(screenshots::grab(label, fonts, image));
    fonts.push_back({"Orbis Absent Face", "fonts-orbis-absent"});
    const auto grabbed = screenshots::grab(label, fonts, image);
    EXPECT_FALSE(grabbed);
    EXPECT_NE(std::string(grabbed.message()).find("fonts-orbis-absent"), std::string::npos);
}

TEST(ScreenshotCheck, AMismatchLeavesTheGrabAndADiffInTheBuildFolder) {
    // The variable is taken out so the comparisons below behave the same however the run was
    // started. A null value means it was not set, as opposed to set but empty, and only a set one
    // is put back at the end.
    const QByteArray update = qgetenv("ORBIS_UPDATE_REFERENCE_IMAGES");
    qunsetenv("ORBIS_UPDATE_REFERENCE_IMAGES");
    platform::testing::TemporaryDirectory folder("shots");
    const auto path = folder.path() / "views-selfcheck.png";
    QImage expected(40, 30, QImage::Format_ARGB32);
    expected.fill(Qt::black);
    ASSERT_TRUE(expected.save(QString::fromStdString(path.string())));

    const auto actualPath = screenshots::artefactFolder() / "views-selfcheck-actual.png";
    const auto diffPath = screenshots::artefactFolder() / "views-selfcheck-diff.png";
    // Images left by an earlier run would make the existence checks below meaningless. Removing a
    // file that is not there is no error.
    std::filesystem::remove(actualPath);
    std::filesystem::remove(diffPath);

    QImage near = expected;
    near.setPixelColor(3, 3, QColor(10, 10, 10));  // within the channel tolerance
    EXPECT_TRUE(screenshots::matchesReference(near, path));
    EXPECT_FALSE(std::filesystem::exists(actualPath));

    QImage off = expected;
    // Ten white pixels out of 40 x 30 = 1200 are already enough for a mismatch.
    for (int x = 0; x < 10; ++x) off.setPixelColor(x, 5, Qt::white);
    const auto result = screenshots::matchesReference(off, path);
    EXPECT_FALSE(result);
    EXPECT_TRUE(std::filesystem::exists(actualPath)) << result.message();
    ASSERT_TRUE(std::filesystem::exists(diffPath));
    const QImage diff(QString::fromStdString(diffPath.string()));
    // The diff keeps the picture's coordinates: (4, 5) lies in the white strip, x 0 to 9 on row 5,
    // and is marked red, while (20, 20) is unchanged and is not.
    EXPECT_EQ(diff.pixelColor(4, 5), QColor(255, 0, 0));
    EXPECT_NE(diff.pixelColor(20, 20), QColor(255, 0, 0));

    EXPECT_FALSE(screenshots::matchesReference(off.copy(0, 0, 20, 20), path));  // another size
    // A reference that does not exist counts as a failure, not as a pass.
    EXPECT_FALSE(screenshots::matchesReference(off, folder.path() / "missing.png"));
    if (!update.isNull()) qputenv("ORBIS_UPDATE_REFERENCE_IMAGES", update);
}

}  // namespace
}  // namespace orbis
