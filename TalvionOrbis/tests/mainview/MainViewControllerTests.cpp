// The popover's main view: which of its three list states shows, the rows it lists, the status
// panel per application state, what a click on a row does, and the action bar's bindings.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QMenu>

#include "Common/Views/AlertDialog.h"
#include "Components/ConnectionStatus/ConnectionStatusInnerView.h"
#include "Core/ApplicationMain.h"
#include "Main/AboutPanel.h"
#include "Main/GatewayCellView.h"
#include "Main/GatewayHeaderCellView.h"
#include "Main/GatewayItem.h"
#include "MainViewTestSupport.h"
#include "Shared/API/AuthMethod.h"

namespace orbis::testing {
namespace {

std::vector<std::string> rowNames(const MainViewController& view) {
    std::vector<std::string> names;
    for (const auto& item : view.items()) {
        const bool header = dynamic_cast<const GatewayItem*>(item.get()) == nullptr;
        names.push_back((header ? "# " : "") + item->name());
    }
    return names;
}

GatewayCellView* cell(MainViewController& view, int row) {
    return dynamic_cast<GatewayCellView*>(view.gatewaysView()->tableView()->rowView(row));
}

bool showsLoading(MainViewController& view) {
    return view.gatewaysView()->loadingGatewaysView()->isVisible() &&
           !view.gatewaysView()->noGatewaysView()->isVisible() &&
           !view.gatewaysView()->tableView()->isVisible();
}
bool showsNoGateways(MainViewController& view) {
    return view.gatewaysView()->noGatewaysView()->isVisible() &&
           !view.gatewaysView()->loadingGatewaysView()->isVisible() &&
           !view.gatewaysView()->tableView()->isVisible();
}
bool showsTable(MainViewController& view) {
    return view.gatewaysView()->tableView()->isVisible() &&
           !view.gatewaysView()->noGatewaysView()->isVisible() &&
           !view.gatewaysView()->loadingGatewaysView()->isVisible();
}

TEST_F(MainViewTest, NoRowsShowLoadingWhileARefreshRunsElseNoGatewaysAtEveryCall) {
    LogWatch log;
    refresher.inProgress = true;
    auto view = makeView();
    EXPECT_EQ(log.count("[Main] Loaded main app controller"), 1u);
    EXPECT_TRUE(showsLoading(*view));
    EXPECT_FALSE(view->connectionStatusView()->isVisible());
    EXPECT_EQ(analytics.events, std::vector<std::string>{"Main/Show loading screen"});

    refresher.inProgress = false;
    center.post(NotificationName::serverBundlesDidChangeNotification);
    center.post(NotificationName::gatewaysMustChange);
    EXPECT_TRUE(showsNoGateways(*view));
    EXPECT_FALSE(view->connectionStatusView()->isVisible());
    EXPECT_EQ(view->gatewaysView()->noGatewaysView()->title()->text(), "No gateways available");
    EXPECT_EQ(view->gatewaysView()->noGatewaysView()->checkGatewaysButton()->title(), "Check again");
    EXPECT_EQ(analytics.events,
              (std::vector<std::string>{"Main/Show loading screen", "Main/Show no gateways screen",
                                        "Main/Show no gateways screen"}));

    // Check again: loading at once, one refresh per press.
    QTest::mouseClick(view->gatewaysView()->noGatewaysView()->checkGatewaysButton(), Qt::LeftButton);
    EXPECT_EQ(refresher.refreshes, 1);
    EXPECT_TRUE(showsLoading(*view));
    EXPECT_EQ(analytics.events.back(), "Main/Show loading screen");

    view->viewDidAppear();
    EXPECT_EQ(analytics.events.back(), "Main/Show main screen");
}

TEST_F(MainViewTest, RowsListTheOrganizationSectionThenTheSharedOneUnlessAnUpdateIsAwaited) {
    storeGateways();
    refresher.waiting = true;
    auto view = makeView();
    EXPECT_TRUE(showsLoading(*view));
    EXPECT_FALSE(view->connectionStatusView()->isVisible());
    EXPECT_EQ(view->gatewaysView()->tableView()->rowCount(), 0);  // the old list is not shown

    refresher.waiting = false;
    center.post(NotificationName::userLocationDidChange);
    EXPECT_TRUE(showsTable(*view));
    EXPECT_TRUE(view->connectionStatusView()->isVisible());
    EXPECT_EQ(rowNames(*view), (std::vector<std::string>{"# Organization gateways", "Office", "Lab",
                                                         "# Shared gateways", "France", "Germany"}));
    ASSERT_EQ(view->gatewaysView()->tableView()->rowCount(), 6);
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(view->gatewaysView()->tableView()->rowView(row)->height(), 27) << row;
    }
    auto* header = dynamic_cast<GatewayHeaderCellView*>(view->gatewaysView()->tableView()->rowView(3));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->title(), "Shared gateways");
    EXPECT_EQ(cell(*view, 1)->title(), "Office");
    EXPECT_EQ(cell(*view, 4)->statusImageName(), "");

    // Log-out empties the table at once; the next sign-in fills it again.
    center.post(NotificationName::didLogoutNotification);
    EXPECT_TRUE(view->items().empty());
    EXPECT_EQ(view->gatewaysView()->tableView()->rowCount(), 0);
    center.post(NotificationName::didLoginNotification);
    EXPECT_EQ(view->gatewaysView()->tableView()->rowCount(), 6);
}

// The shared flags come from the build's flag images; an identifier without one shows the globe.
TEST_F(MainViewTest, SharedRowsShowTheCountrysFlagElseTheGlobe) {
    store(catalogue({}, {gatewayBundle(21, "de", "Germany", {{udp("198.51.100.21")}}),
                         gatewayBundle(23, "xx", "Nowhere", {{udp("198.51.100.23")}})}));
    auto view = makeView();
    ASSERT_EQ(view->items().size(), 3u);
    const auto germany = view->items()[1]->image();
    ASSERT_TRUE(germany);
    EXPECT_EQ(germany->size(), QSize(20, 15));
    EXPECT_EQ(*germany, *imageNamed("de_flag"));
    EXPECT_EQ(*view->items()[2]->image(), *imageNamed("ServerWithoutFlagImage"));
    // Every two-letter country the package has is there, scaled.
    for (const char* code : {"us", "fr", "jp", "br", "za"}) {
        auto flag = imageNamed(std::string(code) + "_flag");
        ASSERT_TRUE(flag) << code;
        EXPECT_EQ(flag->size(), QSize(20, 15)) << code;
    }
}

struct PanelCase {
    const char* name;
    AppState state;
    const char* title;
    QColor color;
    const char* image;
    const char* description;
    bool button;
};

class PanelTest : public MainViewTest, public ::testing::WithParamInterface<PanelCase> {};

// Whether some pixel of the grabbed title is the colour (anti-aliased edges aside).
bool drawnIn(QWidget& label, const QColor& color) {
    const QImage image = label.grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) <= 2 && std::abs(c.green() - color.green()) <= 2 &&
                std::abs(c.blue() - color.blue()) <= 2)
                return true;
        }
    }
    return false;
}

TEST_P(PanelTest, TheStateDecidesTitleColourImageDescriptionAndButton) {
    const auto& c = GetParam();
    storeGateways();
    auto view = makeView();
    postState(c.state);
    auto* panel = view->connectionStatusView()->connectionStatusInnerView();
    EXPECT_EQ(panel->connectionStatusTitle()->text(), c.title);
    EXPECT_EQ(panel->titleColor(), c.color);
    EXPECT_TRUE(drawnIn(*panel->connectionStatusTitle(), c.color));
    EXPECT_EQ(panel->statusImageName(), c.image);
    EXPECT_TRUE(imageNamed(c.image)) << c.image;
    EXPECT_EQ(panel->descriptionText(), c.description);
    EXPECT_EQ(panel->disconnectButton()->isVisible(), c.button);
    if (c.button) {
        QTest::mouseClick(panel->disconnectButton(), Qt::LeftButton);
        EXPECT_EQ(connection.calls, std::vector<std::string>{"disconnect"});
        EXPECT_EQ(ignoreNetworkChanges, std::vector<bool>{false});
        EXPECT_TRUE(view->userInitiatedDisconnect());
    }
}

std::shared_ptr<ServerBundle> named(const char* name) {
    return gatewayBundle(12, "office", name ? std::optional<std::string>(name) : std::nullopt, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    States, PanelTest,
    ::testing::Values(
        PanelCase{"disconnected", AppState::disconnected(named("Office"), std::nullopt, std::nullopt),
                  "UNPROTECTED", QColor(255, 83, 83), "UnprotectedImage", "Choose a gateway to connect",
                  false},
        PanelCase{"disconnecting", AppState::disconnecting(named("Office"), std::nullopt, std::nullopt),
                  "UNPROTECTED", QColor(255, 83, 83), "UnprotectedImage", "Choose a gateway to connect",
                  false},
        PanelCase{"connecting", AppState::connecting(named("Office"), std::nullopt, std::nullopt),
                  "CONNECTING", QColor(69, 134, 255), "ConnectingImage", "Office", true},
        PanelCase{"connected", AppState::connected(named("Office"), std::nullopt, std::nullopt, std::nullopt),
                  "PROTECTED", QColor(3, 191, 85), "ProtectedImage", "Office", true},
        PanelCase{"connectedUnnamed",
                  AppState::connected(named(nullptr), std::nullopt, std::nullopt, std::nullopt), "PROTECTED",
                  QColor(3, 191, 85), "ProtectedImage", "", true},
        PanelCase{"inactive", AppState::inactive(), "ACCOUNT INACTIVE", QColor(245, 195, 35), "ErrorImage",
                  "Get in touch with your administrator", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainViewTest, ALanguageChangeRedrawsThePanelAndTheHeaders) {
    storeGateways();
    auto view = makeView();
    auto* panel = view->connectionStatusView()->connectionStatusInnerView();
    panel->connectionStatusTitle()->setText("stale");
    auto* header = dynamic_cast<GatewayHeaderCellView*>(view->gatewaysView()->tableView()->rowView(0));
    header->setTitle("stale");
    center.post(NotificationName::languageDidChange);
    EXPECT_EQ(panel->connectionStatusTitle()->text(), "UNPROTECTED");
    header = dynamic_cast<GatewayHeaderCellView*>(view->gatewaysView()->tableView()->rowView(0));
    EXPECT_EQ(header->title(), "Organization gateways");
}

TEST_F(MainViewTest, AClickConnectsToAnotherRowAndDisconnectsFromTheStatussRow) {
    storeGateways();
    auto view = makeView();
    auto* table = view->gatewaysView()->tableView();

    // Nothing connected: a click on "Lab" (row 2) connects at once.
    QTest::mouseClick(table->rowView(2), Qt::LeftButton);
    EXPECT_EQ(connection.calls, std::vector<std::string>{"connect 13 at once"});
    EXPECT_EQ(ignoreNetworkChanges, std::vector<bool>{true});
    EXPECT_EQ(analytics.events.back(), "Connect to Gateway 13");

    // Connecting to 13: its row is marked; a click on another row still connects there.
    connection.current = VPNStatus::connecting("13", std::nullopt, std::nullopt);
    postState(AppState::connecting(stored(13), std::nullopt, std::nullopt));
    EXPECT_EQ(analytics.events.back(), "Connecting to Gateway 13");
    EXPECT_EQ(cell(*view, 2)->statusImageName(), "ConnectingStatusImage");
    EXPECT_EQ(cell(*view, 1)->statusImageName(), "");
    QTest::mouseClick(table->rowView(4), Qt::LeftButton);
    EXPECT_EQ(connection.calls.back(), "connect 22 at once");

    for (auto status : {VPNStatus::connected("13", std::nullopt, std::nullopt, std::nullopt),
                        VPNStatus::connecting("13", std::nullopt, std::nullopt),
                        VPNStatus::disconnecting("13", std::nullopt, std::nullopt)}) {
        connection.current = status;
        connection.calls.clear();
        ignoreNetworkChanges.clear();
        table->clickRow(2);
        EXPECT_EQ(connection.calls, std::vector<std::string>{"disconnect"}) << caseName(status.kind());
        EXPECT_EQ(ignoreNetworkChanges, std::vector<bool>{false});
    }
    connection.current = VPNStatus::connected("13", std::nullopt, std::nullopt, std::nullopt);
    postState(AppState::connected(stored(13), std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(cell(*view, 2)->statusImageName(), "ConnectedStatusImage");

    // The disconnect the member asked for, then one that came on its own.
    connection.current = VPNStatus::disconnected("13", std::nullopt, std::nullopt);
    postState(AppState::disconnected(stored(13), std::nullopt, std::nullopt));
    EXPECT_EQ(analytics.events.back(), "Disconnect from Gateway");
    EXPECT_FALSE(view->userInitiatedDisconnect());
    EXPECT_EQ(cell(*view, 2)->statusImageName(), "");
    postState(AppState::connected(stored(13), std::nullopt, std::nullopt, std::nullopt));
    postState(AppState::disconnected(stored(13), std::nullopt, std::nullopt));
    EXPECT_EQ(analytics.events.back(), "Unknown disconnect from Gateway");
}

TEST_F(MainViewTest, HeadersRowsOutOfRangeAndAnInactiveAccountIgnoreClicks) {
    storeGateways();
    auto view = makeView();
    auto* table = view->gatewaysView()->tableView();
    for (int row : {-1, 0, 3, 6, 40}) table->clickRow(row);
    QTest::mouseClick(table->rowView(0), Qt::LeftButton);
    EXPECT_TRUE(connection.calls.empty());

    postState(AppState::inactive());
    table->clickRow(1);
    QTest::mouseClick(table->rowView(5), Qt::LeftButton);
    EXPECT_TRUE(connection.calls.empty());
    EXPECT_TRUE(ignoreNetworkChanges.empty());
    auto* row = cell(*view, 1);
    EXPECT_DOUBLE_EQ(row->imageOpacity(), 0.21);
    EXPECT_DOUBLE_EQ(row->titleOpacity(), 0.3);
    // The hover highlight still shows on a disabled row.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->onHover);
    EXPECT_EQ(row->hoverView()->contents(), *imageNamed("GatewayOnHoverImage"));
    EXPECT_EQ(row->hoverView()->geometry(), QRect(0, 0, 232, 27));

    postState(AppState::disconnected(nullptr, std::nullopt, std::nullopt));
    EXPECT_DOUBLE_EQ(cell(*view, 1)->imageOpacity(), 0.7);
    EXPECT_DOUBLE_EQ(cell(*view, 1)->titleOpacity(), 1.0);
}

TEST_F(MainViewTest, AStateNotificationWithoutAReadableStateChangesNothing) {
    storeGateways();
    auto view = makeView();
    auto* panel = view->connectionStatusView()->connectionStatusInnerView();
    const auto before = analytics.events;
    center.post(NotificationName::appStateDidChange);
    center.post(NotificationName::appStateDidChange, nullptr,
                {{NotificationUserInfoKey::currentAppState, std::string("connected")}});
    center.post(NotificationName::appStateDidChange, nullptr,
                {{NotificationUserInfoKey::previousAppState, AppState::inactive()}});
    EXPECT_EQ(analytics.events, before);
    EXPECT_EQ(panel->connectionStatusTitle()->text(), "UNPROTECTED");
}

TEST_F(MainViewTest, GatewayNamesShowAsPlainTextOnOneRow) {
    const std::string longName(500, 'w');
    store(catalogue({gatewayBundle(12, "office", "<b>x</b>", {{udp("198.51.100.12")}}),
                     gatewayBundle(13, "lab", longName, {{udp("198.51.100.13")}})},
                    {}));
    auto view = makeView();
    ASSERT_EQ(view->gatewaysView()->tableView()->rowCount(), 3);
    EXPECT_EQ(cell(*view, 1)->title(), "<b>x</b>");
    EXPECT_EQ(cell(*view, 2)->title(), QString::fromStdString(longName));
    for (int row : {1, 2}) EXPECT_EQ(cell(*view, row)->height(), 27);
    // The panel shows a long name elided on its one line, markup as typed.
    postState(AppState::connected(stored(13), std::nullopt, std::nullopt, std::nullopt));
    auto* description = view->connectionStatusView()->connectionStatusInnerView()->statusDescription();
    EXPECT_LT(description->text().size(), 100);
    EXPECT_EQ(description->textFormat(), Qt::PlainText);
    postState(AppState::connected(stored(12), std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(description->text(), "<b>x</b>");
}

TEST_F(MainViewTest, TheActionBarsItemsReachTheirBindings) {
    auto view = makeView();
    auto* bar = view->actionBarView();
    bar->helpMenu()->addAction("stray");
    center.post(NotificationName::languageDidChange);
    const auto items = bar->helpMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "Get help");
    EXPECT_EQ(items[1]->text(), "Activity log");

    items[0]->trigger();
    ASSERT_EQ(workspace.opened.size(), 1u);
    EXPECT_EQ(workspace.opened.front(), QUrl("https://help.example.test/desk/hc/en-us/requests/new"));
    items[1]->trigger();
    ASSERT_EQ(workspace.shownItems.size(), 1u);
    EXPECT_EQ(workspace.shownItems.front(), QUrl("file:///var/tmp/orbis-logs/TalvionOrbis.log"));

    EXPECT_EQ(bar->aboutMenuItem()->text(), "About");
    EXPECT_EQ(bar->quitMenuItem()->text(), "Quit");
    bar->aboutMenuItem()->trigger();
    bar->preferencesMenuItem()->trigger();
    bar->quitMenuItem()->trigger();
    EXPECT_EQ(abouts, 1);
    EXPECT_EQ(delegate.opened, 1);
    EXPECT_EQ(quits, 1);

    // The hairlines keep the width they were drawn for.
    const int width = bar->separatorLinesWidth();
    EXPECT_EQ(width, MainViewController::kWidth);
    bar->resize(width + 50, bar->height());
    EXPECT_EQ(bar->separatorLinesWidth(), width);
}

// Where the desktop can show neither the log file nor its folder, the member is told where the
// folder is; where either works, nothing else appears.
TEST_F(MainViewTest, TheActivityLogTellsWhereTheLogFolderIsWhenNothingCanShowIt) {
    const struct {
        const char* name;
        bool fileManager;
        bool opensFolders;
        bool told;
    } cases[] = {{"file manager", true, true, false},
                 {"folder handler only", false, true, false},
                 {"neither", false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workspace.showsItems = c.fileManager;
        workspace.opens = c.opensFolders;
        auto view = makeView();
        view->actionBarView()->helpMenu()->actions()[1]->trigger();
        QApplication::processEvents();
        AlertDialog* told = nullptr;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* alert = dynamic_cast<AlertDialog*>(widget); alert && alert->isVisible()) told = alert;
        EXPECT_EQ(told != nullptr, c.told);
        if (!told) continue;
        EXPECT_EQ(told->messageText(), "The activity log could not be shown");
        EXPECT_EQ(told->informativeText(), "Its files are in the folder /var/tmp/orbis-logs");
        told->buttons().front()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(AboutPanelTest, ShowsTheBundlesNameVersionAndBuild) {
    const platform::Bundle full({{platform::Bundle::kNameKey, "Talvion Orbis"},
                                 {platform::Bundle::kShortVersionKey, "1.4.0"},
                                 {platform::Bundle::kBuildKey, "812"}});
    EXPECT_EQ(AboutPanel::title(full), "Talvion Orbis");
    EXPECT_EQ(AboutPanel::text(full), "Version 1.4.0 (812)");
    const platform::Bundle noBuild(
        {{platform::Bundle::kNameKey, "Talvion Orbis"}, {platform::Bundle::kShortVersionKey, "1.4.0"}});
    EXPECT_EQ(AboutPanel::text(noBuild), "Version 1.4.0");
    // The application's own bundle: the product's name, though its files keep the one-word name.
    EXPECT_EQ(AboutPanel::title(applicationBundle()), "Talvion Orbis");
    EXPECT_EQ(applicationBundle().name(), "TalvionOrbis");
}

TEST(ActionBarViewTest, ItemsWithoutCallbacksDoNothing) {
    platform::NotificationCenter center;
    ActionBarView bar(center);
    for (QAction* item : bar.helpMenu()->actions()) item->trigger();
    for (QAction* item : bar.actionMenu()->actions()) item->trigger();
    SUCCEED();
}

}  // namespace
}  // namespace orbis::testing
