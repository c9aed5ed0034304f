// The popover's main view in its states, compared with the committed references.

#include <gtest/gtest.h>

#include "MainViewTestSupport.h"
#include "TextFit.h"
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

namespace orbis::testing {
namespace {

// Every text of the popover's view fits in each of its states, at the normal font and (the
// mainview_large_font_tests run) at a system font one and a half times as large.
TEST_F(MainViewScreenshotTest, TextFitEveryStateShowsItsTextsWhole) {
    const auto check = [](MainViewController& view, const char* state) {
        SCOPED_TRACE(state);
        expectTextsFit(view, "popover", state);
    };
    refresher.inProgress = true;
    auto view = makeView();
    check(*view, "loading");
    refresher.inProgress = false;
    view->loadGateways();
    check(*view, "no-gateways");

    storeGateways();
    view->loadGateways();
    check(*view, "list");
    connection.current = VPNStatus::connecting("13", std::nullopt, std::nullopt);
    postState(AppState::connecting(stored(13), std::nullopt, std::nullopt));
    check(*view, "connecting");
    connection.current = VPNStatus::connected("21", std::nullopt, std::nullopt, std::nullopt);
    postState(AppState::connected(stored(21), std::nullopt, std::nullopt, std::nullopt));
    check(*view, "connected");
    connection.current = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
    postState(AppState::inactive());
    check(*view, "inactive");
}

}  // namespace
}  // namespace orbis::testing
