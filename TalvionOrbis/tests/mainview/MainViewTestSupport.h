/*
 * Tests derive from or use the MainViewTest fixture: storeGateways fills the database, makeView
 * builds and shows a view wired to the fixture's doubles. From there a test drives the view by
 * setting the refresher's flags or by calling postState, and reads back what the view did from
 * recorded events and counters. The doubles are members of the fixture and shared by every view a
 * test makes, so their records add up across views. Gateways stored after a view was made show up
 * once that view loads them, and catalogueShown waits for a load that runs in the background.
 */
#pragma once

// The main view over a real database in a throwaway home (the gateways data provider with the
// application's own images), a scripted application state and refresh, a recording connection
// helper, recording analytics and a recording desktop workspace.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include "../autoconnect/AutoConnectTestSupport.h"
#include "../support/AppTestDoubles.h"
#include "Core/NotificationNames.h"
#include "Main/MainViewController.h"
#include "testing/TestSupport.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace orbis::testing {

struct ScriptedRefresher final : GatewaysRefresher {
    bool updateInProgress() const override { return inProgress; }
    bool isWaitingForUpdate() const override { return waiting; }
    // Only counts the request: inProgress and waiting stay as the test set them, so a test that
    // wants a running refresh has to raise the flag itself.
    void refreshNow() override { ++refreshes; }
    bool inProgress = false;
    bool waiting = false;
    int refreshes = 0;
};

// Every event as one line: "Main/Show main screen", "Connect to Gateway 12",
// "state disconnected user", "state disconnected unknown".
struct RecordingAnalytics final : MainScreenAnalytics {
    void sendScreenEvent(const std::string& action) override { events.push_back("Main/" + action); }
    void sendGatewayEvent(TelemetraAction action, const std::shared_ptr<ServerBundle>& gateway) override {
        // The id follows the action after one space, as in "Connect to Gateway 12"; a null gateway
        // or one without an id ends in "none" instead of being dereferenced.
        events.push_back(std::string(actionName(action)) + " " +
                         (gateway && gateway->id ? std::to_string(*gateway->id) : std::string("none")));
    }
    void sendConnectionStateEvent(const GatewayConnectionState& state, bool userInitiated) override {
        if (state.kind == GatewayConnectionState::Kind::disconnected) {
            events.push_back(userInitiated ? "Disconnect from Gateway" : "Unknown disconnect from Gateway");
        } else {
            events.push_back("state other");
        }
    }
    static const char* actionName(TelemetraAction action) {
        switch (action) {
            case TelemetraAction::connectToGateway:
                return "Connect to Gateway";
            case TelemetraAction::connectingToGateway:
                return "Connecting to Gateway";
            case TelemetraAction::connectedToGateway:
                return "Connected to Gateway";
            // Actions without a line of their own still leave an event, so an unexpected one shows
            // up when the lists are compared.
            default:
                return "other";
        }
    }
    std::vector<std::string> events;
};

struct RecordingDelegate final : MainViewControllerDelegate {
    void openPreferences() override { ++opened; }
    int opened = 0;
};

inline std::shared_ptr<Technology> udp(const std::string& ip) {
    return technology("openvpn_udp", {ip});
}

class MainViewTest : public GatewaysFixture {
  protected:
    // Organization gateways 12 "Office" and 13 "Lab"; shared 21 "Germany" (de) and 22 "France" (fr).
    void storeGateways() {
        store(catalogue({gatewayBundle(12, "office", "Office", {{udp("198.51.100.12")}}),
                         gatewayBundle(13, "lab", "Lab", {{udp("198.51.100.13")}})},
                        {gatewayBundle(21, "de", "Germany", {{udp("198.51.100.21")}}),
                         gatewayBundle(22, "fr", "France", {{udp("198.51.100.22")}})}));
    }

    // A changed catalogue is read on the view's own queue: waits until its rows are shown.
    static bool catalogueShown(const MainViewController& view) {
        return platform::testing::waitUntil([&] { return !view.isLoadingGatewaysInBackground(); });
    }

    std::unique_ptr<MainViewController> makeView() {
        // The lambdas capture the fixture and the delegate is a plain pointer to one of its
        // members, so the view must not outlive the fixture. A view held in a local of the test
        // body is gone in time.
        auto view = std::make_unique<MainViewController>(
            gateways, refresher, appState, connection,
            [this](bool value) { ignoreNetworkChanges.push_back(value); }, analytics,
            MainViewController::Actions{
                workspace, "https://help.example.test/desk",
                [] { return std::filesystem::path("/var/tmp/orbis-logs/TalvionOrbis.log"); },
                [this] { ++abouts; }, [this] { ++quits; }},
            center);
        // Set before the view is shown, so the delegate is already there for whatever showing sets
        // off.
        view->delegate = &delegate;
        view->show();
        return view;
    }

    void postState(const AppState& state) {
        // The state is stored before it is posted, so an observer that asks appState while
        // handling the notification gets the same state as the one in the user info.
        appState.state = state;
        center.post(NotificationName::appStateDidChange, nullptr,
                    {{NotificationUserInfoKey::currentAppState, state}});
    }

    std::shared_ptr<ServerBundle> stored(std::int64_t id) { return storage.bundle(id); }

    GatewaysDataProvider gateways{storage, users, settings};
    ScriptedRefresher refresher;
    SettableAppState appState;
    RecordingConnectionHelper connection;
    RecordingAnalytics analytics;
    platform::workspace::testing::RecordingWorkspace workspace;
    RecordingDelegate delegate;
    // One entry per call, in order, so a test can check both the values and how often the view
    // asked.
    std::vector<bool> ignoreNetworkChanges;
    int abouts = 0;
    int quits = 0;
};

}  // namespace orbis::testing
