/*
 * Lets tests run the connect logic above the tunnel drivers with real storage, settings and server
 * picking, while the drivers, clock, randomness, network name and reachability are under the
 * test's control. Calls made on the helper, manager or connector end in two scripted drivers that
 * write to one journal, so the order of calls across both can be checked. The drivers do nothing
 * by themselves: a test finds the last try in the journal, makes its driver report a status or a
 * failure, and moves the scheduler on when time should pass. Statuses posted as notifications are
 * collected along the way.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "../vpnpicking/ServerFixtures.h"
#include "Core/AppSettings.h"
#include "Core/NotificationNames.h"
#include "DB/Storages/UserServicesCredentialsStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "VPN/ConnectionHelper.h"
#include "VPN/ConnectionManager.h"
#include "VPN/VPN.h"
#include "VPN/VPNConnector.h"
#include "VPN/VPNWrapper.h"
#include "keychain/testing/FakeKeychain.h"
#include "testing/ManualScheduler.h"

namespace orbis::testing {

// A tunnel driver the test scripts: it records what it is asked into a shared journal, and the
// test makes it report statuses and failed tries the way a real driver does (status stored first).
class ScriptedDriver final : public VPNDriverProtocol {
public:
    // Keeps a reference to the journal, so the journal must outlive the driver; the fixture
    // declares it first for that reason.
    ScriptedDriver(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}

    VPNDriverDelegate* delegate() const override { return delegate_; }
    void setDelegate(VPNDriverDelegate* delegate) override { delegate_ = delegate; }
    std::shared_ptr<IPInsightsManagerProtocol> ipInsightsManager() const override { return ipInsights_; }
    void setIPInsightsManager(std::shared_ptr<IPInsightsManagerProtocol> manager) override { ipInsights_ = manager; }
    std::optional<std::string> profileName() const override { return profileName_; }
    void setProfileName(std::optional<std::string> name) override { profileName_ = std::move(name); }
    std::optional<IPInsightsTask>& currentIPInsightsTask() override { return task_; }
    VPNStatus status() const override { return status_; }
    void setStatus(const VPNStatus& status) override { status_ = status; }

    // Succeeds within the call and ignores the error handler, so whatever onSuccess does happens
    // before this returns. The entry is written first, so a connect started from onSuccess comes
    // after it in the journal.
    void createProfile(VPNConfig::Ref config, std::function<void()> onSuccess, ErrorHandler) override {
        configs.push_back(config);
        journal_.push_back(name_ + " createProfile");
        if (onSuccess) onSuccess();
    }
    // Only records the try; the status stays as it was until the test reports one. The helpers
    // that search the journal rely on the form "name connect address", so the two have to change
    // together.
    void connect(VPNConfig::Ref config) override {
        configs.push_back(config);
        journal_.push_back(name_ + " connect " + config->serverIp);
    }
    // Leaves the status alone too: a test that wants the tunnel down must report it.
    void disconnect(bool disableOnDemand) override {
        journal_.push_back(name_ + " disconnect" + (disableOnDemand ? " onDemandOff" : ""));
    }
    // Answers at once and always yes, so code that waits for this answer goes on within the same
    // call.
    void isVPNProfileSet(std::function<void(bool)> completion) override { completion(true); }
    void deleteProfile() override { journal_.push_back(name_ + " deleteProfile"); }
    std::string typeName() const override { return "orbis." + name_; }

    // As a real driver reports: the status is stored, then the delegate told.
    void report(const VPNStatus& status) {
        // A delegate that reads status() while being told must find the new value, so storing
        // comes first.
        status_ = status;
        if (delegate_ != nullptr) delegate_->vpnDriverStatusDidChange(*this, status);
    }
    // Tells of the failure without touching the status, so a test that wants the usual sequence
    // reports the disconnected status before calling this.
    void failTry() {
        if (delegate_ != nullptr) delegate_->vpnDriverDidFailToConnect(*this);
    }

    // Both createProfile and connect add to it, so it can hold more entries than there were tries.
    std::vector<VPNConfig::Ref> configs;

private:
    std::string name_;
    std::vector<std::string>& journal_;
    // A plain pointer that keeps nothing alive; the calls above test it because a driver may be
    // used before a delegate is set.
    VPNDriverDelegate* delegate_ = nullptr;
    std::shared_ptr<IPInsightsManagerProtocol> ipInsights_;
    std::optional<std::string> profileName_;
    std::optional<IPInsightsTask> task_;
    VPNStatus status_;
};

// Starts out reachable, so only tests about a missing network have to touch it.
struct SettableReachability final : NetworkReachability {
    bool reachable = true;
    bool isReachable() const override { return reachable; }
};

// Empty until a test sets it, which stands for no known network name.
struct SettableSsid final : platform::wifi::SSIDProviderProtocol {
    std::optional<std::string> current;
    std::optional<std::string> ssid() const override { return current; }
};

// Blocking is on by default with one server, so tests can look for that server in the configs the
// drivers receive.
struct FixedSablegate final : SablegateConfigProvider {
    SablegateConfig value{true, std::vector<std::string>{"192.0.2.53"}};
    SablegateConfig config() const override { return value; }
};

// Showing the notice only stores the callback, so nothing goes on until the test calls confirm
// itself. A second show replaces the stored callback. The keyring counts as locked by default, so
// a prompt is announced.
struct RecordingKeychainNotice final : KeychainNotice {
    bool promptWillFollow() const override { return keyringLocked; }
    void show(std::function<void()> onConfirm) override {
        ++shown;
        confirm = std::move(onConfirm);
    }
    void close() override { ++closed; }
    std::function<void()> confirm;
    bool keyringLocked = true;
    int shown = 0;
    int closed = 0;
};

// Writes to the journal it is given; with the fixture's own journal, popover calls and driver
// calls can be compared in order.
struct RecordingPopover final : PopoverDelegate {
    explicit RecordingPopover(std::vector<std::string>& journal) : journal(journal) {}
    void closePopover() override { journal.push_back("closePopover"); }
    void showPopover() override { journal.push_back("showPopover"); }
    std::vector<std::string>& journal;
};

// Non-owning shared handle on an object the fixture owns.
template <typename T>
std::shared_ptr<T> borrowed(T& object) {
    // Shares ownership with an empty pointer, so there is no count and nothing is deleted at the
    // end. The object must outlive every handle. A weak_ptr made from such a handle is expired at
    // once, so this doesn't suit code that keeps its collaborator weakly.
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

inline Technology technologyOf(const char* identifier, std::vector<Address> ips) {
    return technology(std::string(identifier), std::move(ips));
}

// The whole VPN layer above the drivers over a real database and defaults in a throwaway home: a
// member standing at 0°N 0°E with a live VPN service and credentials, gateway 12 "de-fra" whose
// IKEv2 servers A, B, C (ids 1-3), UDP server U (4) and TCP server T (5) lie in distinct distance
// bands, so every list is in a known order. Time moves only when the test says so.
class ConnectRunFixture : public DatabaseTest {
public:
    // The storages are built from the base class's database before this body runs, so the rows
    // written here go through members that are ready.
    ConnectRunFixture() : defaults(home.path() / "defaults.json"), settings(defaults, center) {
        save([](DatabaseConnection* c) {
            UsersStorage::save(B2BUser{"member-1", std::nullopt, std::nullopt, std::nullopt,
                                       std::make_shared<bck::Location>(kMember), std::nullopt},
                               c);
        });
        // The expiry is counted from the scheduler's clock, so the service stays live until a test
        // moves that clock a day ahead.
        setService(scheduler.now() + std::chrono::hours(24), std::nullopt);
        // A constructor can't use the fatal assertions, so a failure is only recorded here and the
        // construction goes on.
        EXPECT_TRUE(
            credentialsStorage.replace(std::make_shared<bck::UserServicesCredentials>(7, "vpn-user", "vpn-secret")));
        statusObservation = platform::observe(center, NotificationName::vpnStatusDidChangeNotification, nullptr,
                                              [this](const platform::Notification& n) {
                                                  const auto* s = n.value<VPNStatus>(NotificationUserInfoKey::vpnStatus);
                                                  // A notification without a status is still recorded,
                                                  // as a marker, so it isn't overlooked. In that case
                                                  // posted has one entry more than postedStatuses and
                                                  // their positions no longer match.
                                                  posted.push_back(s ? std::string(caseName(s->kind())) : std::string("<missing>"));
                                                  if (s) postedStatuses.push_back(*s);
                                              });
    }
    // The logger is set through a static function, so one installed by a test would otherwise
    // still be there for the next.
    ~ConnectRunFixture() override { VPNWrapper::setLogger(nullptr); }

    // Runs the block inside one database save and fails the test if that reports failure. The
    // assertion returns from this helper only, so the caller carries on.
    template <typename Block>
    void save(Block&& block) {
        ASSERT_TRUE(database->save([&](DatabaseConnection* c) { block(c); }));
    }

    // The service has the fixed id 1, so a later call describes the same service with other expiry
    // values, for instance an expired one.
    void setService(std::optional<platform::TimePoint> expiresAt, std::optional<bool> ignoreExpiresAt) {
        std::vector<std::shared_ptr<bck::UserService>> services{std::make_shared<bck::UserService>(
            1, expiresAt, ignoreExpiresAt, std::make_shared<bck::Service>(5, std::nullopt, "VPN", "vpn"))};
        save([&](DatabaseConnection* c) { UserServicesStorage::save(services, c); });
    }

    // Builds a new bundle on each call, so a test that compares pointers must keep the one it
    // passed in. The IKEv2 servers at 10, 150 and 250 km are in separate bands, which leaves the
    // shuffle nothing to change.
    static Bundle deFra() {
        return bundle(12,
                      std::vector<Technology>{technologyOf("ikev2_ipsec", {located(1, 10), located(2, 150), located(3, 250)}),
                                              technologyOf("openvpn_udp", {located(4, 10)}),
                                              technologyOf("openvpn_tcp", {located(5, 10)})},
                      "de-fra");
    }

    // The address of the last try handed to either driver.
    std::string lastTry() const {
        // Searches from the newest entry back, because a run with retries has several tries in the
        // journal.
        for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
            // The spaces on both sides keep "disconnect" entries from matching. In "ike connect X"
            // the match is at 3, and 3 plus its 9 characters gives 12, where the address starts.
            const auto at = it->find(" connect ");
            if (at != std::string::npos) return it->substr(at + 9);
        }
        return "<none>";
    }
    ScriptedDriver& driverOf(const std::string& ip) {
        for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
            // The driver's name opens the entry, so an entry that starts with "ike" belongs to
            // that driver and any other to the second one. Should no try match, the IKEv2 driver
            // is returned.
            if (it->find(" connect " + ip) != std::string::npos) return it->rfind("ike", 0) == 0 ? ike : ovpn;
        }
        return ike;
    }
    // Fails the try under way, as its driver reports it: disconnected, then the failure.
    void failCurrentTry() {
        // Address and driver are fixed before anything is reported: the report may start another
        // try at once, and looking them up again would then find the new one.
        const std::string ip = lastTry();
        ScriptedDriver& driver = driverOf(ip);
        // The status carries "12", the id of the gateway built above, so this suits runs against
        // that gateway.
        driver.report(VPNStatus::disconnected("12", ip, std::nullopt));
        driver.failTry();
    }

    // From here on the order of declaration matters: members are built from top to bottom and
    // destroyed in reverse, and many hold references or borrowed handles to ones above them.
    platform::UserDefaults defaults;
    platform::NotificationCenter center;
    AppSettings settings;
    platform::testing::ManualScheduler scheduler;
    UsersStorage usersStorage{*database};
    UserServicesStorage servicesStorage{*database};
    UserServicesRepository servicesRepository{servicesStorage};
    std::shared_ptr<platform::keychain::testing::FakeKeychain> keychain = std::make_shared<platform::keychain::testing::FakeKeychain>();
    UserServicesCredentialsStorage credentialsStorage{*database, keychain};
    SettableSsid ssid;
    SettableReachability reachability;
    std::shared_ptr<VPNConnectionLog> connectionLog = std::make_shared<VPNConnectionLog>(defaults, borrowed(ssid));
    // The picker reads the settings and the network name through borrowed handles, so a change a
    // test makes to either is seen at the next pick.
    std::shared_ptr<VPNProtocolPicker> picker = std::make_shared<VPNProtocolPicker>(
        std::shared_ptr<const VPNProtocolProvider>(borrowed(settings)), connectionLog, borrowed(ssid));

    std::vector<std::string> journal;
    std::shared_ptr<RecordingVPNLogger> vpnLog = std::make_shared<RecordingVPNLogger>();
    ScriptedDriver ike{"ike", journal};
    ScriptedDriver ovpn{"ovpn", journal};
    VPN vpn{borrowed(ike), borrowed(ovpn), std::shared_ptr<const VPNProtocolProvider>(borrowed(settings)), vpnLog};
    // The dependencies are given by position, so their order must follow the struct. The fixed
    // random sources make both the server order and the pauses between retries the same in every
    // run.
    VPNConnector connector{VPNConnector::Dependencies{
        usersStorage, credentialsStorage, servicesRepository,
        std::make_shared<ServersListBuilder>(std::make_shared<FixedRandom>()), picker, connectionLog,
        borrowed<NetworkReachability>(reachability), vpn, scheduler,
        std::make_shared<RandomConnectRetryPacing>(std::make_shared<FixedRandom>())}};
    ConnectionManager manager{vpn, connector, center};
    FixedSablegate sablegate;
    std::shared_ptr<RecordingKeychainNotice> notice = std::make_shared<RecordingKeychainNotice>();
    // Each call gives a handle on the same reachability object, so a test can switch the network
    // off after the helper has been built.
    ConnectionHelper helper{manager, sablegate,
                            [this]() -> std::shared_ptr<NetworkReachability> { return borrowed<NetworkReachability>(reachability); },
                            notice, defaults, center};

    // The text form is handy for comparing a whole sequence of statuses; the list after it keeps
    // the full values for closer checks.
    std::vector<std::string> posted;
    std::vector<VPNStatus> postedStatuses;
    // Declared last and so destroyed first, while the vectors its callback writes to still exist.
    platform::Observation statusObservation;
};

}  // namespace orbis::testing
