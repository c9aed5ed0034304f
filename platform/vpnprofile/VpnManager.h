#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dispatch/DispatchQueue.h"
#include "notification/NotificationCenter.h"
#include "time/Scheduler.h"
#include "vpnprofile/CharonLink.h"
#include "vpnprofile/VpnTypes.h"

namespace platform::vpnprofile {

class VpnManager;

// The profile's connection: its status, when it came up, start and stop. Status changes are
// posted as kStatusDidChangeNotification (object: this connection; user info "status": VpnStatus)
// on the notification centre, on the main queue; notices still queued when the manager goes are
// dropped.
class VpnConnection {
public:
    static constexpr const char* kStatusDidChangeNotification = "NEVPNStatusDidChangeNotification";

    VpnStatus status() const;
    std::optional<TimePoint> connectedDate() const;
    // Why the connection last ended without being asked to; none after a clean stop.
    std::optional<VpnError> lastDisconnectError() const;

    // Starts the tunnel of the saved profile; returns at once. An error comes back when the saved
    // profile cannot be started at all (none saved: configurationInvalid; disabled:
    // configurationDisabled); otherwise the outcome arrives as statuses (a failure ends in
    // disconnected with lastDisconnectError).
    std::optional<VpnError> startVPNTunnel();
    // The same, and `accepted` runs once (on the manager's queue) when the start has been handed
    // to charon, just before the exchange with the gateway begins (none), or with the error that
    // stopped it before that: the checks above, an unusable profile or password, a connection
    // charon refused. The gateway's answer still arrives only as statuses.
    void startVPNTunnel(std::function<void(std::optional<VpnError>)> accepted);
    // Ends the tunnel; returns at once.
    void stopVPNTunnel();

private:
    friend class VpnManager;
    std::optional<VpnError> beginStart(std::function<void(std::optional<VpnError>)> accepted);
    explicit VpnConnection(VpnManager& manager) : manager_(manager) {}
    VpnManager& manager_;
};

// The one system IKEv2 profile of the application, kept as JSON (0600) in the member's data
// folder and handed to charon: save = load-conn, remove = unload-conn, start = load-shared with
// the keychain's password and initiate, stop = terminate (also of a start still connecting). The
// start does not wait for the gateway: the status becomes connected on charon's child-up event and
// disconnected, with connectionFailed, when charon reports that the attempt ended; how long to
// wait is the caller's decision (it stops the tunnel). The fields below are the in-memory
// profile: load replaces them with the saved one, save writes them. Loads, saves, removals, starts
// and stops run one at a time on the manager's own queue; completions run there too (never on the
// caller's queue). Status comes from charon's ike-updown, child-updown and rekey events; a tunnel
// that ends without a stop (the gateway, charon gone) reports disconnecting, then disconnected.
// While the saved profile is enabled with on-demand on, a tunnel that drops without being stopped
// is brought back when the first on-demand rule is a connect rule; an ignore rule leaves it down.
class VpnManager {
public:
    using Completion = std::function<void(std::optional<VpnError>)>;
    // The password of a keychain reference; none when there is no such item.
    using PasswordLookup = std::function<std::optional<std::string>(const std::vector<std::uint8_t>& reference)>;

    struct Environment {
        std::shared_ptr<CharonLink> charon;
        std::filesystem::path profileFile;  // defaultProfileFile() in the application
        std::string trustRootPem;           // the CA the gateway's certificate must chain to
        bool udpEncapsulation = false;      // ESP in UDP (a kernel without ESP)
        PasswordLookup password;            // the Secret Service in the application
        Scheduler* scheduler = nullptr;     // Scheduler::system() when none
        NotificationCenter* notificationCenter = nullptr;  // the default centre when none
        DispatchQueue* notificationQueue = nullptr;        // the main queue when none
    };

    // How long after an unrequested drop an on-demand connect rule starts the tunnel again.
    static constexpr std::chrono::seconds kOnDemandDelay{1};

    explicit VpnManager(Environment environment);
    ~VpnManager();
    VpnManager(const VpnManager&) = delete;
    VpnManager& operator=(const VpnManager&) = delete;

    // <application support>/<bundle id>/VPNProfile/profile.json
    static std::filesystem::path defaultProfileFile();

    VpnConnection& connection() { return connection_; }

    // The in-memory profile (not guarded: set it from one thread, before save).
    std::optional<std::string> localizedDescription;
    std::optional<IKEv2Protocol> protocolConfiguration;
    std::vector<OnDemandRule> onDemandRules;
    bool onDemandEnabled = false;
    bool enabled = false;

    // Reads the saved profile into the fields above; a profile never saved leaves them empty and
    // succeeds. A file that cannot be read or decoded: configurationReadWriteFailed.
    void loadFromPreferences(Completion completion);
    // Writes the fields above and hands the connection to charon. A profile charon cannot take
    // (server not an IP address, bad identifier): configurationInvalid, and nothing changes; charon
    // or the file unreachable: configurationReadWriteFailed.
    void saveToPreferences(Completion completion);
    // Unloads the connection and deletes the file.
    void removeFromPreferences(Completion completion);

    // Blocks until everything queued so far has run (tests, shutdown).
    void drain();

    // The charon settings of a profile record; an error when it cannot become one.
    static std::optional<ConnectionSettings> settingsFor(const IKEv2Protocol& protocol, const std::string& trustRootPem,
                                                         bool udpEncapsulation, std::string* error);

private:
    friend class VpnConnection;
    struct State;

    void setStatus(VpnStatus status, std::optional<VpnError> error = std::nullopt);
    void runStart(std::function<void(std::optional<VpnError>)> accepted = nullptr);
    void runStop();
    void onEvent(const CharonEvent& event);
    void ensureSubscribed();
    ProfileRecord currentRecord() const;
    void applyRecord(const ProfileRecord& record);

    Environment env_;
    VpnConnection connection_;
    struct Guard {
        std::mutex mutex;
        VpnManager* owner = nullptr;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<Guard> guard_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace platform::vpnprofile
