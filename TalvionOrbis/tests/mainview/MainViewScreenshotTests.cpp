// The popover's main view in its states, compared with the committed references.

#include <gtest/gtest.h>

#include <QApplication>

#include "Common/Views/FontFace.h"
#include "Common/Views/TextScaleFollower.h"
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
    // The action bar's hairlines run along the whole top of the bar, however wide the font made it.
    EXPECT_EQ(view->actionBarView()->separatorLinesWidth(), view->width());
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

// A system font made larger while the popover shows its list, connected: the view takes the size and the
// fonts of a view made at that size, its rows grow, and no text is cut; made normal again, it is as
// it was.
TEST_F(MainViewScreenshotTest, AFontChangedWhileShownResizesTheTextsAndTheView) {
    followApplicationFont();
    storeGateways();
    auto view = makeView();
    ASSERT_TRUE(catalogueShown(*view));
    const auto connect = [this] {
        connection.current = VPNStatus::connected("21", std::nullopt, std::nullopt, std::nullopt);
        postState(AppState::connected(stored(21), std::nullopt, std::nullopt, std::nullopt));
    };
    connect();
    const std::vector<std::string> before = shownFonts(*view);
    const QSize normalSize = view->size();
    const QFont normal = QApplication::font();
    const std::shared_ptr<void> restore(nullptr, [normal](void*) { QApplication::setFont(normal); });

    QFont larger = normal;
    larger.setPointSizeF(std::max(normal.pointSizeF(), kNormalTextPointSize) * 1.5);
    QApplication::setFont(larger);
    EXPECT_TRUE(platform::testing::waitUntil([&] { return view->width() > normalSize.width(); }));
    {
        auto fresh = makeView();
        ASSERT_TRUE(catalogueShown(*fresh));
        connect();
        EXPECT_EQ(view->size(), fresh->size());
        EXPECT_EQ(shownFonts(*view), shownFonts(*fresh));
    }
    expectTextsFit(*view, "font-change", "popover-larger");

    QApplication::setFont(normal);
    EXPECT_TRUE(platform::testing::waitUntil([&] { return view->size() == normalSize; }));
    EXPECT_EQ(shownFonts(*view), before);
    expectTextsFit(*view, "font-change", "popover-normal");
}

}  // namespace
}  // namespace orbis::testing
