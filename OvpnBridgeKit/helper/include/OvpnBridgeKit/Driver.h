#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OvpnBridgeKit/ChildProcess.h"
#include "OvpnBridgeKit/ClientDriver.h"
#include "OvpnBridgeKit/ConfigValidator.h"
#include "OvpnBridgeKit/Constants.h"
#include "OvpnBridgeKit/DataUsage.h"
#include "OvpnBridgeKit/ParamsBuilder.h"

namespace OvpnBridgeKit {

// Where the helper finds what it runs and keeps its files. Fixed when the helper starts (from its
// own settings, never from a request). The programs must be regular files owned by root in
// folders that no one else can write to, and signed like the helper.
struct HelperPaths {
    std::string ovpnPath;        // the openvpn executable
    std::string dnsManagerPath;  // the DNS tool, openvpn's up and down script
    std::string runDirectory;    // root-only (0700): management sockets, config copies, pidfile
    std::chrono::milliseconds stopTimeout{std::chrono::seconds(10)};  // then SIGKILL
    std::string configReaderPath;  // reads the caller's configuration as the caller (ConfigValidator)
};

class DriverDelegate {
public:
    virtual ~DriverDelegate() = default;
    virtual void driverStateChanged(DriverState state, const std::string& identifier) = 0;
    virtual void driverRawOutput(const std::string& output) = 0;
    virtual void driverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) = 0;
    // The tunnel address of a CONNECTED notification.
    virtual void driverAssignIp(const std::string& ip, const std::string& identifier) = 0;
};

// Failures of connectAsync() that carry this driver's own messages.
class ConnectError : public std::runtime_error {
public:
    enum class Code { invalidCodesign = 0, invalidConfig = 1, processTerminated = 2 };
    explicit ConnectError(Code code) : std::runtime_error(message(code)), code_(code) {}
    Code code() const { return code_; }
    static std::string message(Code code);

private:
    Code code_;
};

// One VPN connection: one openvpn process and its management client.
//
// connectAsync() checks the programs' signatures and the configuration, starts openvpn from the
// opened (and verified) executable file, and returns once the output loop runs. The output loop
// reports openvpn's standard output, starts the management client when openvpn announces its
// socket, and reports `disconnected` when the process has ended; standard error is drained on a
// thread of its own. disconnect() writes ":quit" to openvpn's standard input and asks it to stop
// (SIGTERM, so the down script runs), kills
// it when it has not ended within the stop timeout, and returns when it has ended.
class Driver : public ClientDriverDelegate, public std::enable_shared_from_this<Driver> {
public:
    Driver(std::string identifier, HelperPaths paths, std::string configPath, std::vector<std::string> dns,
           std::string username, std::optional<std::string> password, FileAccess caller);
    ~Driver() override;

    // The delegate is held strongly: it must not hold the driver strongly in turn.
    void setDelegate(std::shared_ptr<DriverDelegate> delegate) { delegate_ = std::move(delegate); }
    std::function<void()> reconnectTimeoutHandler;
    int maxReconnectTryCount = 1;

    // Throws ConnectError, CertificatesError, ConfigValidator::Error or std::system_error (also
    // when openvpn could not be executed: its errno, reported by the child over a status pipe).
    void connectAsync();
    void disconnect();

    DriverState state() const { return state_.load(); }
    const std::string& identifier() const { return identifier_; }
    uid_t owner() const { return caller_.uid; }
    // True from the launch of openvpn until it has exited and been reaped.
    bool holdsTunnel() const;
    DataUsage dataUsage() const;
    pid_t pid() const { return pid_; }
    // Available after connectAsync() has built it.
    const ParamsBuilder* paramBuilder() const { return paramBuilder_.get(); }

    // ClientDriverDelegate, called on the management client's thread.
    void clientDriverStateChange(const StateCommand& stateCommand) override;
    void clientDriverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) override;
    void clientDriverFailed() override;

    // Ends openvpn processes that an earlier helper run left behind: the pid in the run folder's
    // pidfile ("PID STARTTIME"), when that process started at the recorded time (so the pid was
    // not reused) and runs the helper's openvpn executable, or a removed older copy of it.
    static void killLeftovers(const HelperPaths& paths);
    // Runs the DNS tool's restore and waits for it (stopTimeout at most): the resolver gets back
    // what the store's backups kept, when a tunnel's DNS is still in force. An openvpn that ended
    // without its down step (killed, crashed) or a helper that did would otherwise leave the
    // resolver naming a dead tunnel's servers; after a down step that ran the tool finds nothing
    // to undo. True when the tool succeeded; every problem is logged.
    static bool restoreResolver(const HelperPaths& paths);
    static std::string pidfilePath(const HelperPaths& paths);

private:
    void setState(DriverState state);
    void processOVPNOutput();
    void drainStandardError();
    void startClientDriver();
    void markExited();
    void writeQuit();
    bool waitExited(std::chrono::milliseconds timeout);
    void removeRunFiles();
    template <typename F>
    void withDelegate(F&& f);

    const std::string identifier_;
    const HelperPaths paths_;
    const std::string configPath_;
    const std::vector<std::string> dns_;
    const std::string username_;
    const std::optional<std::string> password_;
    const FileAccess caller_;
    std::shared_ptr<DriverDelegate> delegate_;
    std::atomic<DriverState> state_{DriverState::disconnected};
    mutable std::mutex mutex_;
    DataUsage dataUsage_;
    int currentReconnectTryCount_ = 0;
    std::unique_ptr<ParamsBuilder> paramBuilder_;
    std::shared_ptr<ClientDriver> clientDriver_;
    // Set once by connectAsync(), before the threads that read it start.
    std::optional<ChildProcess> process_;
    pid_t pid_ = -1;
    bool exited_ = false;
    bool launched_ = false;
    std::condition_variable exitedCv_;
    std::string copiedConfigPath_;
    std::thread outputThread_;
    std::thread stderrThread_;
};

}  // namespace OvpnBridgeKit
