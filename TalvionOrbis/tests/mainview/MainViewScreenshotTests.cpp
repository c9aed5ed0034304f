// The popover's main view in its states, compared with the committed references.

#include <gtest/gtest.h>

#include "MainViewTestSupport.h"
#include "screenshots/Screenshots.h"

namespace orbis::testing {
namespace {

const std::vector<screenshots::RequiredFont> kFonts{{"Inter", "fonts-inter"}};

class MainViewScreenshotTest : public MainViewTest {
  protected:
    ::testing::AssertionResult matches(MainViewController& view, const char* file) {
        // The spinner is caught at rest, on its first spoke.
        view.gatewaysView()->loadingGatewaysView()->loadingSpinner()->stopAnimation();
        return screenshots::widgetMatchesReference(
            view, std::filesystem::path(ORBIS_MAINVIEW_REFERENCES) / file, kFonts);
    }
};

TEST_F(MainViewScreenshotTest, LoadingAndNoGateways) {
    refresher.inProgress = true;
    auto view = makeView();
    EXPECT_TRUE(matches(*view, "Loading.png"));
    refresher.inProgress = false;
    view->loadGateways();
    EXPECT_TRUE(matches(*view, "NoGateways.png"));
}

TEST_F(MainViewScreenshotTest, ListConnectedAndInactive) {
    storeGateways();
    auto view = makeView();
    EXPECT_TRUE(matches(*view, "List.png"));

    connection.current = VPNStatus::connected("21", std::nullopt, std::nullopt, std::nullopt);
    postState(AppState::connected(stored(21), std::nullopt, std::nullopt, std::nullopt));
    EXPECT_TRUE(matches(*view, "Connected.png"));

    connection.current = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
    postState(AppState::inactive());
    EXPECT_TRUE(matches(*view, "Inactive.png"));
}

}  // namespace
}  // namespace orbis::testing
