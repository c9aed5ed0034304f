#pragma once

// The preferences screens' world: settings, a database and the desktop's folders in a throwaway
// home (from the gateway fixture), a connection helper whose status the test sets, the real
// auto-connect rules, and analytics sent to the loopback fake backend once the send delay passes
// on a manual clock.

#include <set>
#include <sstream>

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include "../autoconnect/AutoConnectTestSupport.h"
#include "../session/SessionFixture.h"
#include "../support/AppTestDoubles.h"
#include "Common/Views/AlertDialog.h"
#include "Core/NetworkStatus.h"
#include "Core/NotificationNames.h"
#include "DB/Storages/AutoConnectConfigStorage.h"
#include "DB/Storages/OrganizationSettingsRepository.h"
#include "DB/Storages/OrganizationSettingsStorage.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ServerPicker.h"
#include "testing/ManualScheduler.h"
#include "testing/TestSupport.h"
#include "wifi/SSIDProviderProtocol.h"

namespace orbis::testing {

// The Wi-Fi network the machine is on, as the test says.
struct SettableSSIDProvider final : platform::wifi::SSIDProviderProtocol {
    std::optional<std::string> ssid() const override { return current; }
    std::optional<std::string> current;
};

// One analytics event as the backend received it.
struct SentEvent {
    std::string category;
    std::string action;
    std::string label;
    auto operator<=>(const SentEvent&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const SentEvent& e) {
    return out << e.category << " / " << e.action << " / " << e.label;
}

// The backend gets concurrent sends in no fixed order.
using SentEvents = std::multiset<SentEvent>;

class PreferencesTest : public GatewaysFixture {
  protected:
    void SetUp() override {
        helper.current = VPNStatus::disconnected(std::nullopt, std::nullopt, std::nullopt);
        session.SetUp();
        session.backend.setHandler("POST", "/prod-analytics/v1/events",
                                   [](const RecordedRequest&) { return Answer::json("{}"); });
    }
    void TearDown() override {
        // Screens replaced during the test wait in deleteLater(); they unregister from `center`
        // when deleted, so they must go before the fixture does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        session.TearDown();
    }

    std::function<std::shared_ptr<TelemetraHelper>()> telemetraMaker() {
        return [this] {
            return std::make_shared<TelemetraHelper>(*session.api,
                                                     std::make_shared<FixedTelemetraDevice>("DE"), provider,
                                                     helper, settings, telemetraClock);
        };
    }

    // Every event that reached the backend once the send delay passed; `expected` is how many
    // there must be at least.
    SentEvents events(std::size_t expected) {
        telemetraClock.advance(Telemetra::kSendDelay);
        EXPECT_TRUE(platform::testing::waitUntil([&] {
            return session.backend.requests("POST", "/prod-analytics/v1/events").size() >= expected;
        }));
        platform::testing::drainMainQueue();
        SentEvents sent;
        for (const auto& r : session.backend.requests("POST", "/prod-analytics/v1/events")) {
            const auto fields = r.formFields();
            const auto field = [&](const char* name) {
                const auto it = fields.find(name);
                return it == fields.end() ? std::string("<absent>") : it->second;
            };
            sent.insert({field("ec"), field("ea"), field("el")});
        }
        return sent;
    }

    void setStatus(VPNStatus status) { helper.current = std::move(status); }
    static VPNStatus connected() {
        return VPNStatus::connected(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }

    void storeOrganizationSettings(std::optional<std::string> forceWardMode) {
        std::vector<OrganizationSetting> organization;
        if (forceWardMode)
            organization.push_back({"force_ward_mode", "boolean", "security", "Ward mode", *forceWardMode});
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) {
            OrganizationSettingsStorage::deleteAll(c);
            OrganizationSettingsStorage::save(organization, c);
        }));
    }

    // The alert a screen shows, once open; null when none is.
    static AlertDialog* openAlert(QWidget& screen) {
        for (auto* alert : screen.window()->findChildren<AlertDialog*>())
            if (alert->isVisible()) return alert;
        return nullptr;
    }
    // Presses the alert's button titled `title` and lets its deletion run.
    static void press(AlertDialog& alert, const QString& title) {
        for (auto* button : alert.buttons()) {
            if (button->text() == title) {
                button->click();
                QApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    // The lines of the log with `tag`, from the tag on.
    std::vector<std::string> linesWith(const std::string& tag) {
        std::vector<std::string> lines;
        std::istringstream in(log.text());
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(tag);
            if (at != std::string::npos) lines.push_back(line.substr(at));
        }
        return lines;
    }

    struct Session : SessionTest {
        void TestBody() override {}
        using SessionTest::api;
        using SessionTest::backend;
        using SessionTest::SetUp;
        using SessionTest::TearDown;
    } session;
    platform::testing::ManualScheduler telemetraClock;
    RecordingConnectionHelper helper;
    OrganizationSettingsStorage organizationStorage{*database};
    OrganizationSettingsRepository organizationSettings{organizationStorage};
};

}  // namespace orbis::testing
