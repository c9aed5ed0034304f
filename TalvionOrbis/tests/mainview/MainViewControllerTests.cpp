// The popover's main view: which of its three list states shows, the rows it lists, the status
// panel per application state, what a click on a row does, and the action bar's bindings.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QMenu>
#include <QPainter>

#include "AccessibleNames.h"
#include "Common/Views/AlertDialog.h"
#include "Common/Views/FocusRing.h"
#include "Components/ConnectionStatus/ConnectionStatusInnerView.h"
#include "Core/ApplicationMain.h"
#include "FocusOrder.h"
#include "Main/AboutPanel.h"
#include "Main/GatewayItem.h"
#include "Main/GatewayItemDelegate.h"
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

// What row `row` of the list shows: its title, status mark, whether it is a header or enabled.
QVariant shown(MainViewController& view, int row, int role) {
    return view.gatewaysView()->tableView()->listModel().index(row).data(role);
}
QString statusMark(MainViewController& view, int row) {
    return shown(view, row, GatewayListModel::statusImageNameRole).toString();
}

// A left click in the middle of a row, as the pointer gives it.
void clickOn(GatewayTableView& table, int row) {
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.rowRect(row).center());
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
    ASSERT_TRUE(catalogueShown(*view));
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
        EXPECT_EQ(view->gatewaysView()->tableView()->rowRect(row), QRect(0, 27 * row, 280, 27)) << row;
        EXPECT_EQ(shown(*view, row, GatewayListModel::headerRole).toBool(), row == 0 || row == 3) << row;
    }
    EXPECT_EQ(shown(*view, 3, Qt::DisplayRole).toString(), "Shared gateways");
    EXPECT_EQ(shown(*view, 1, Qt::DisplayRole).toString(), "Office");
    EXPECT_EQ(shown(*view, 1, Qt::AccessibleTextRole).toString(), "Office");
    EXPECT_EQ(statusMark(*view, 4), "");

    // Log-out empties the table at once; the next sign-in fills it again.
    center.post(NotificationName::didLogoutNotification);
    EXPECT_TRUE(view->items().empty());
    EXPECT_EQ(view->gatewaysView()->tableView()->rowCount(), 0);
    center.post(NotificationName::didLoginNotification);
    EXPECT_EQ(view->gatewaysView()->tableView()->rowCount(), 6);
}

// A changed catalogue is read off the main thread: until it is read the list stays as it was; of
// two changes in a row the second's rows show; a result that a later load or the view's end
// overtook is dropped.
TEST_F(MainViewTest, ACatalogueChangeIsReadInTheBackgroundAndTheLatestLoadWins) {
    storeGateways();
    auto view = makeView();
    const auto before = rowNames(*view);
    ASSERT_EQ(before.size(), 6u);

    store(catalogue({}, {gatewayBundle(31, "it", "Italy", {{udp("198.51.100.31")}})}));
    center.post(NotificationName::serverBundlesDidChangeNotification);
    EXPECT_TRUE(view->isLoadingGatewaysInBackground());
    EXPECT_EQ(rowNames(*view), before);  // nothing read on the main thread yet
    store(catalogue({gatewayBundle(41, "hq", "Head office", {{udp("198.51.100.41")}})},
                    {gatewayBundle(22, "fr", "France", {{udp("198.51.100.22")}})}));
    center.post(NotificationName::serverBundlesDidChangeNotification);
    ASSERT_TRUE(catalogueShown(*view));
    platform::testing::drainMainQueue();  // a dropped first result, if it came late, changes nothing
    EXPECT_EQ(rowNames(*view), (std::vector<std::string>{"# Organization gateways", "Head office",
                                                         "# Shared gateways", "France"}));
    EXPECT_TRUE(showsTable(*view));
    EXPECT_EQ(view->gatewaysView()->tableView()->rowCount(), 4);

    // A load shown at once overtakes a background one still under way.
    storeGateways();
    center.post(NotificationName::serverBundlesDidChangeNotification);
    store(catalogue({}, {}));
    center.post(NotificationName::gatewaysMustChange);
    EXPECT_FALSE(view->isLoadingGatewaysInBackground());
    platform::testing::drainMainQueue();
    EXPECT_TRUE(showsNoGateways(*view));

    // The view goes while its read is under way: the result finds nobody.
    storeGateways();
    center.post(NotificationName::serverBundlesDidChangeNotification);
    view.reset();
    platform::testing::drainMainQueue();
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
    view->gatewaysView()->tableView()->setRows({});
    center.post(NotificationName::languageDidChange);
    EXPECT_EQ(panel->connectionStatusTitle()->text(), "UNPROTECTED");
    EXPECT_EQ(shown(*view, 0, Qt::DisplayRole).toString(), "Organization gateways");
}

TEST_F(MainViewTest, AClickConnectsToAnotherRowAndDisconnectsFromTheStatussRow) {
    storeGateways();
    auto view = makeView();
    auto* table = view->gatewaysView()->tableView();

    // Nothing connected: a click on "Lab" (row 2) connects at once.
    clickOn(*table, 2);
    EXPECT_EQ(connection.calls, std::vector<std::string>{"connect 13 at once"});
    EXPECT_EQ(ignoreNetworkChanges, std::vector<bool>{true});
    EXPECT_EQ(analytics.events.back(), "Connect to Gateway 13");

    // Connecting to 13: its row is marked; a click on another row still connects there.
    connection.current = VPNStatus::connecting("13", std::nullopt, std::nullopt);
    postState(AppState::connecting(stored(13), std::nullopt, std::nullopt));
    EXPECT_EQ(analytics.events.back(), "Connecting to Gateway 13");
    EXPECT_EQ(statusMark(*view, 2), "ConnectingStatusImage");
    EXPECT_EQ(statusMark(*view, 1), "");
    clickOn(*table, 4);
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
    EXPECT_EQ(statusMark(*view, 2), "ConnectedStatusImage");
    EXPECT_EQ(shown(*view, 2, Qt::AccessibleDescriptionRole).toString(), "Protected");
    EXPECT_EQ(shown(*view, 1, Qt::AccessibleDescriptionRole).toString(), "");

    // The disconnect the member asked for, then one that came on its own.
    connection.current = VPNStatus::disconnected("13", std::nullopt, std::nullopt);
    postState(AppState::disconnected(stored(13), std::nullopt, std::nullopt));
    EXPECT_EQ(analytics.events.back(), "Disconnect from Gateway");
    EXPECT_FALSE(view->userInitiatedDisconnect());
    EXPECT_EQ(statusMark(*view, 2), "");
    postState(AppState::connected(stored(13), std::nullopt, std::nullopt, std::nullopt));
    postState(AppState::disconnected(stored(13), std::nullopt, std::nullopt));
    EXPECT_EQ(analytics.events.back(), "Unknown disconnect from Gateway");
}

// The list is where the keyboard starts: arrows, Home/End and typed letters move between gateways
// over the headers, Return, Enter and Space act as a click; the ring shows on the current row only once the
// keyboard is used.
TEST_F(MainViewTest, TheKeyboardPicksAndActivatesAGateway) {
    storeGateways();
    auto view = makeView();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->viewDidAppear();
    auto* table = view->gatewaysView()->tableView();
    ASSERT_TRUE(table->hasFocus());
    EXPECT_EQ(table->currentIndex().row(), 1);
    EXPECT_FALSE(table->showsFocus());

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int current;
        const char* call;  // "" for none
    };
    const std::vector<Step> steps{
        {Qt::Key_Down, {}, 2, ""},
        {Qt::Key_Down, {}, 4, ""},  // over the "Shared gateways" header
        {Qt::Key_Return, {}, 4, "connect 22 at once"},
        {Qt::Key_Up, {}, 2, ""},
        {Qt::Key_Space, {}, 2, "connect 13 at once"},
        {Qt::Key_End, {}, 5, ""},
        {Qt::Key_Down, {}, 5, ""},
        {Qt::Key_Enter, Qt::KeypadModifier, 5, "connect 21 at once"},
        {Qt::Key_Home, {}, 1, ""},
        {Qt::Key_Up, {}, 1, ""},  // the header above is never current
        {Qt::Key_Return, {}, 1, "connect 12 at once"},
        {Qt::Key_S, {}, 4, ""},  // "Shared gateways" is a header: on to France
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        connection.calls.clear();
        QTest::keyClick(table, step.key, step.modifiers);
        EXPECT_EQ(table->currentIndex().row(), step.current);
        EXPECT_EQ(connection.calls, std::string(step.call).empty() ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{step.call});
    }
    // A new state redraws the rows; the keyboard stays on its gateway.
    connection.current = VPNStatus::connecting("22", std::nullopt, std::nullopt);
    postState(AppState::connecting(stored(22), std::nullopt, std::nullopt));
    EXPECT_EQ(statusMark(*view, 4), "ConnectingStatusImage");
    EXPECT_EQ(table->currentIndex().row(), 4);
    EXPECT_TRUE(table->showsFocus());
    const QImage ringed = table->viewport()->grab().toImage();
    EXPECT_EQ(ringed.pixelColor(table->rowRect(4).left() + 140, table->rowRect(4).top() + 2),
              GatewayItemDelegate::focusColor());
    EXPECT_NE(ringed.pixelColor(table->rowRect(1).left() + 140, table->rowRect(1).top() + 2),
              GatewayItemDelegate::focusColor());
    clickOn(*table, 2);
    EXPECT_FALSE(table->showsFocus());

    // Tab goes on to the action bar's buttons, which show their ring.
    table->setFocus(Qt::OtherFocusReason);
    for (QToolButton* button : {view->actionBarView()->helpButton(), view->actionBarView()->actionButton()}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), button);
        auto* ring = button->findChild<FocusRing*>();
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(ring->isShown());
    }
    // Space opens the more menu; its arrows and Return open the preferences.
    QTest::keyClick(view->actionBarView()->actionButton(), Qt::Key_Space);
    QMenu* menu = view->actionBarView()->actionMenu();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}) QTest::keyClick(menu, key);
    EXPECT_EQ(delegate.opened, 1);
}

// As the view appears the keyboard is on one of its controls, and Tab goes round them in reading
// order without leaving the window: with gateways, while connected (the status panel's button
// joins in) and with none (only the empty list's button and the action bar).
TEST_F(MainViewTest, AControlHasTheFocusAndTabFollowsReadingOrderInEveryState) {
    enum class Shown { gateways, connected, none };
    for (Shown shown : {Shown::gateways, Shown::connected, Shown::none}) {
        SCOPED_TRACE(static_cast<int>(shown));
        if (shown == Shown::none)
            store(catalogue({}, {}));
        else
            storeGateways();
        connection.current = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
        appState.state = AppState::disconnected(nullptr, std::nullopt, std::nullopt);
        auto view = makeView();
        ASSERT_TRUE(catalogueShown(*view));
        if (shown == Shown::connected) {
            connection.current = VPNStatus::connected("13", std::nullopt, std::nullopt, std::nullopt);
            postState(AppState::connected(stored(13), std::nullopt, std::nullopt, std::nullopt));
        }
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        view->viewDidAppear();
        EXPECT_EQ(focusOrderFault(*view), "");
    }
}

// A screen reader names every control of the popover's view: the rows, the status panel's button,
// the action bar's icon buttons; and in the "no gateways" state its button.
TEST_F(MainViewTest, EveryControlHasAnAccessibleName) {
    storeGateways();
    auto view = makeView();
    connection.current = VPNStatus::connected("13", std::nullopt, std::nullopt, std::nullopt);
    postState(AppState::connected(stored(13), std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(view->connectionStatusView()->connectionStatusInnerView()->disconnectButton()->isVisible());
    EXPECT_EQ(controlsWithoutName(*view), std::vector<std::string>{});
    EXPECT_EQ(accessibleName(view->actionBarView()->helpButton()), "Help");
    EXPECT_EQ(
        accessibleName(view->connectionStatusView()->connectionStatusInnerView()->connectionStatusTitle()),
        "PROTECTED");

    store(catalogue({}, {}));
    center.post(NotificationName::serverBundlesDidChangeNotification);
    ASSERT_TRUE(catalogueShown(*view));
    ASSERT_TRUE(view->gatewaysView()->noGatewaysView()->isVisible());
    EXPECT_EQ(controlsWithoutName(*view), std::vector<std::string>{});
}

TEST_F(MainViewTest, HeadersRowsOutOfRangeAndAnInactiveAccountIgnoreClicks) {
    storeGateways();
    auto view = makeView();
    auto* table = view->gatewaysView()->tableView();
    for (int row : {-1, 0, 3, 6, 40}) table->clickRow(row);
    clickOn(*table, 0);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(20, 6 * 27 + 5));  // below the rows
    EXPECT_TRUE(connection.calls.empty());

    postState(AppState::inactive());
    table->clickRow(1);
    clickOn(*table, 5);
    EXPECT_TRUE(connection.calls.empty());
    EXPECT_TRUE(ignoreNetworkChanges.empty());
    EXPECT_FALSE(shown(*view, 1, GatewayListModel::enabledRole).toBool());
    // The hover highlight still shows on a disabled row, over its leading 232 points.
    const auto drawn = [&](QStyle::State state) {
        GatewayItemDelegate delegate;
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 280, 27);
        option.state = state;
        QImage image(280, 27, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        delegate.paint(&painter, option, table->listModel().index(1));
        return image;
    };
    const QImage hovered = drawn(QStyle::State_Enabled | QStyle::State_MouseOver);
    const QImage plain = drawn(QStyle::State_Enabled);
    EXPECT_NE(hovered.copy(0, 0, 232, 27), plain.copy(0, 0, 232, 27));
    EXPECT_EQ(hovered.copy(232, 0, 48, 27), plain.copy(232, 0, 48, 27));

    postState(AppState::disconnected(nullptr, std::nullopt, std::nullopt));
    EXPECT_TRUE(shown(*view, 1, GatewayListModel::enabledRole).toBool());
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
    EXPECT_EQ(shown(*view, 1, Qt::DisplayRole).toString(), "<b>x</b>");
    EXPECT_EQ(shown(*view, 2, Qt::DisplayRole).toString(), QString::fromStdString(longName));
    for (int row : {1, 2}) EXPECT_EQ(view->gatewaysView()->tableView()->rowRect(row).height(), 27);
    // The panel shows a long name elided on its one line, markup as typed.
    postState(AppState::connected(stored(13), std::nullopt, std::nullopt, std::nullopt));
    auto* description = view->connectionStatusView()->connectionStatusInnerView()->statusDescription();
    EXPECT_LT(description->text().size(), 100);
    EXPECT_EQ(accessibleName(description), QString::fromStdString(longName)) << "read whole";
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
