#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OvpnBridgeKit/Constants.h"
#include "OvpnBridgeKit/DataUsage.h"
#include "OvpnBridgeKit/HelperInterface.h"
#include "OvpnBridgeKit/OpenVPNConnectionConfig.h"
#include "OvpnBridgeKit/OpenVPNManagerStatus.h"
#include "OvpnBridgeKit/VPNConfigFile.h"
#include "dispatch/DispatchQueue.h"
#include "ipc/Connection.h"
#include "servicemanagement/HelperInstaller.h"
#include "time/Scheduler.h"

namespace OvpnBridgeKit {

// One report of the helper connection client: the server address and tag of the current request
// at the moment of the report (both absent when there is none), the helper's state, and the error
// of a failure.
struct VPNManagerState {
    std::optional<std::string> serverAddress;
    std::optional<std::string> tag;
    DriverState driverState = DriverState::disconnected;
    std::optional<ErrorObject> error;
};

// The facade's side of the client. Called synchronously on the thread that produced the report
// (the caller's, the service queue, or the connection's reader thread).
class VPNManagerDelegate {
  public:
    virtual ~VPNManagerDelegate() = default;
    virtual void vpnManagerStateChange(const VPNManagerState& state) = 0;
    virtual void vpnManagerDidFailToConnect(const VPNManagerState& state) = 0;
};

// Where the client finds the helper and what it needs for a connect.
struct HelperClientEnvironment {
    std::string socketPath = HelperInterface::kDefaultSocketPath;
    // Installs and starts the helper when it does not answer; none: the helper cannot be installed.
    std::shared_ptr<platform::servicemanagement::HelperInstaller> installer;
    VPNConfigTemplateValues templateValues;
    std::optional<std::string> binariesPath;   // the application's "Bin" resource folder
    platform::Scheduler* scheduler = nullptr;  // Scheduler::system() when none
    // The helper runs as root: whatever listens at the socket path under another user is not the
    // helper, and the request (with the member's password) never goes to it. None: any user
    // (only for tests whose stand-in helper runs unprivileged).
    std::optional<uid_t> requiredPeerUid = 0;
    // After an installation that was refused, failed, or left a helper that does not answer, no
    // new installation is attempted for this long: a connect run that tries server after server
    // must not put one approval dialog after another in front of the user.
    std::chrono::seconds installRetryDelay{60};
};

// The application's end of the connection to the privileged helper. It makes sure the helper
// answers (installing it when it does not), writes the configuration file, sends connect and
// disconnect, and turns the helper's messages into reports for its delegate.
//
// Threads: connect() and disconnect() return at once. The registration starts on the caller's
// thread; the configuration file is written on the service queue while the registration runs; version answers, connect replies and the helper's messages arrive on the connection's
// reader thread; installations and the connect and disconnect messages run on the serial queue
// "<helperServiceName>.OpenVPNServiceQueue". The fields are guarded by one mutex that is never
// held while a delegate, logger, installer or connection is called.
class VPNManager : public std::enable_shared_from_this<VPNManager> {
  public:
    enum class Exception { failedToStartHelperService = 0, failedToRetrievePassword = 1 };
    static constexpr const char* kExceptionDomain = "OvpnBridgeKit.VPNManager.Exception";

    explicit VPNManager(HelperClientEnvironment environment);
    ~VPNManager();
    VPNManager(const VPNManager&) = delete;
    VPNManager& operator=(const VPNManager&) = delete;

    void setDelegate(std::weak_ptr<VPNManagerDelegate> delegate);

    // Connects to the running helper and learns its version, so that the first connect does not
    // wait for that (the helper checks the caller's signature when it connects). Installs
    // nothing: when no helper answers, nothing is reported and the next connect installs it.
    void registerAhead();
    void connect(const OpenVPNConnectionConfig& config);
    void disconnect();
    void setVPNState(DriverState state);
    void didFailToConnect(std::optional<ErrorObject> error);

    std::optional<std::string> helperVersion() const;
    std::optional<OpenVPNConnectionConfig> currentVPNConfig() const;
    // What the helper reported last for the current request: the tunnel address assigned to this
    // end, and openvpn's byte totals. Cleared by the next connect.
    std::optional<std::string> assignedIp() const;
    DataUsage dataUsage() const;

    // Waits until the work queued on the service queue so far has run.
    void waitForServiceQueue();
    // Drops the connection to the helper (the helper and its tunnel keep running).
    void shutdown();

    static ErrorObject errorObject(Exception exception, const std::string& detail);
    static ErrorObject errorObject(const platform::ipc::RemoteError& error);

  private:
    using PrepareCompletion = std::function<void(bool ready, std::optional<ErrorObject> failure)>;
    using RegisterCompletion = std::function<void(std::optional<std::string> version)>;

    void prepare(PrepareCompletion completion);
    void installAndRegister();
    void finishInstall(bool ready, std::optional<ErrorObject> failure);
    void registerHelper(RegisterCompletion completion);
    void finishRegistration(const platform::ipc::Connection* connection, std::optional<std::string> version);
    void connectionEnded(const platform::ipc::Connection* connection);
    bool isShutDown() const;
    void invalidateConnection();
    platform::servicemanagement::InstallResult installHelper();
    struct PreparedParams;
    void sendConnect(const OpenVPNConnectionConfig& config, const std::string& resourcesPath,
                     const std::string& configPath);
    std::shared_ptr<const platform::ipc::Interface> makeExportedInterface();
    std::shared_ptr<platform::ipc::Connection> serviceProxy() const;
    VPNManagerState makeState(DriverState state, std::optional<ErrorObject> error) const;
    std::shared_ptr<VPNManagerDelegate> delegate() const;
    platform::Scheduler& scheduler() const;

    const HelperClientEnvironment environment_;
    mutable std::mutex mutex_;
    std::weak_ptr<VPNManagerDelegate> delegate_;
    std::optional<std::string> helperVersion_;
    std::shared_ptr<platform::ipc::Connection> connection_;
    std::optional<OpenVPNConnectionConfig> currentVPNConfig_;
    std::optional<std::string> assignedIp_;
    DataUsage dataUsage_;
    bool registering_ = false;
    const platform::ipc::Connection* registeringConnection_ = nullptr;
    std::vector<RegisterCompletion> waiters_;
    bool installing_ = false;
    std::vector<PrepareCompletion> installWaiters_;
    bool shutDown_ = false;
    std::optional<platform::TimePoint> installBlockedUntil_;
    std::optional<ErrorObject> lastInstallFailure_;
    platform::SerialQueue serviceQueue_;
};

}  // namespace OvpnBridgeKit
