/*
 * Plays the helper's end of the connection inside the test process. start() builds the call
 * handlers and a listener that runs on its own thread; the handlers and listener callbacks note
 * what arrives under one mutex and signal one condition variable. A test scripts the answers with
 * the setters, lets the client act, blocks in a waitFor function and then reads the records.
 * stop() ends the listener and its connections but keeps the call records, so counts run on across
 * a restart.
 */
#pragma once

// A scripted stand-in for the privileged helper on a real socket, speaking the real framing and
// message format of platform/ipc: it answers the version query with a chosen version, records
// connect and disconnect calls, answers connects with a scripted error, can refuse callers (closes
// them before reading anything, as the helper does with unsigned code), and sends the helper's
// messages to the application on the latest accepted connection.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OvpnBridgeKit/HelperInterface.h"
#include "ipc/Connection.h"
#include "ipc/Listener.h"

namespace OvpnBridgeKit::testing {

class ScriptedHelper {
  public:
    explicit ScriptedHelper(std::string socketPath) : path_(std::move(socketPath)) {}
    ~ScriptedHelper() { stop(); }

    // Call it only while stopped: thread_ is still joinable during a run, and assigning to a
    // joinable std::thread terminates the process.
    void start() {
        namespace HI = HelperInterface;
        auto iface = std::make_shared<platform::ipc::Interface>("OpenVPNHelperServiceConnection");
        const auto any = platform::ipc::Permission::anyCaller();
        iface->add(HI::Service::kHelperVersion, any,
                   [this](const platform::ipc::Call&, const platform::ipc::Responder& r) {
                       std::lock_guard lock(mutex_);
                       if (versionReply_)
                           r.reply(*versionReply_);
                       else
                           r.reply({{HI::Key::kVersion, version_}});
                   });
        iface->add(HI::Service::kConnect, any,
                   [this](const platform::ipc::Call& call, const platform::ipc::Responder& r) {
                       std::optional<platform::ipc::RemoteError> error;
                       {
                           std::lock_guard lock(mutex_);
                           connects_.push_back(call.args);
                           // Copied under the lock and used after it, so a test can change the
                           // script meanwhile.
                           error = connectError_;
                       }
                       // Waiting tests wake before the failure goes out, so waitForConnects() says
                       // nothing about the client having the reply. Without a scripted error the
                       // handler neither replies nor fails.
                       cv_.notify_all();
                       if (error) r.fail(*error);
                   });
        iface->add(HI::Service::kDisconnect, any,
                   [this](const platform::ipc::Call&, const platform::ipc::Responder&) {
                       {
                           std::lock_guard lock(mutex_);
                           ++disconnects_;
                       }
                       cv_.notify_all();
                   });
        listener_ = std::make_unique<platform::ipc::Listener>(
            platform::ipc::Listener::Options{path_, 0666, {}},
            [this](const platform::ipc::PeerCredentials&) {
                std::lock_guard lock(mutex_);
                // Counts refused callers too, while accepted_ holds only admitted ones. A refusal
                // does not signal cv_.
                ++attempts_;
                return admit_;
            },
            [this, iface](std::shared_ptr<platform::ipc::Connection> c) {
                // The interface and the accepted_ entry are in place before resume(), so that an
                // early call finds its handlers and send() finds the connection.
                c->setExportedInterface(iface);
                {
                    std::lock_guard lock(mutex_);
                    accepted_.push_back(c);
                }
                c->resume();
                cv_.notify_all();
            });
        listener_->start();
        thread_ = std::thread([this] { listener_->run(); });
    }

    void stop() {
        // Makes a second call harmless, such as the destructor's after a test has already stopped
        // the helper.
        if (!listener_) return;
        // run() has to end before join() can return, and the listener must outlive the thread that
        // uses it.
        listener_->stop();
        thread_.join();
        listener_.reset();
        std::vector<std::shared_ptr<platform::ipc::Connection>> accepted;
        {
            std::lock_guard lock(mutex_);
            // Emptied under the lock but invalidated outside it, because the handlers take the
            // same mutex. acceptedCount() starts from 0 again afterwards.
            accepted.swap(accepted_);
        }
        for (auto& c : accepted) c->invalidate();
        std::filesystem::remove(path_);
    }
    bool running() const { return listener_ != nullptr; }

    void setAdmit(bool admit) {
        std::lock_guard lock(mutex_);
        admit_ = admit;
    }
    void setVersion(std::string version) {
        std::lock_guard lock(mutex_);
        version_ = std::move(version);
    }
    // Replaces the version answer by any result object (a malformed answer).
    void setVersionReply(nlohmann::json reply) {
        std::lock_guard lock(mutex_);
        versionReply_ = std::move(reply);
    }
    void setConnectError(std::optional<platform::ipc::RemoteError> error) {
        std::lock_guard lock(mutex_);
        connectError_ = std::move(error);
    }

    // Sends one of the helper's messages to the latest accepted connection.
    bool send(const std::string& selector, nlohmann::json args) {
        std::shared_ptr<platform::ipc::Connection> c;
        {
            std::lock_guard lock(mutex_);
            if (accepted_.empty()) return false;
            c = accepted_.back();
        }
        return c->send(selector, std::move(args));
    }
    void sendState(std::int64_t state, const std::string& identifier = "ignored") {
        // The result of send() is dropped, so a state sent before a connection is accepted is lost
        // silently.
        send(HelperInterface::App::kStateChanged,
             {{HelperInterface::Key::kState, state}, {HelperInterface::Key::kIdentifier, identifier}});
    }
    // Ends every accepted connection, as a helper that exits does.
    void dropConnections() {
        std::vector<std::shared_ptr<platform::ipc::Connection>> accepted;
        {
            std::lock_guard lock(mutex_);
            // Copied, not swapped as in stop(): dropped connections still count, so
            // acceptedCount() is 2 after one drop and one reconnect.
            accepted = accepted_;
        }
        for (auto& c : accepted) c->invalidate();
    }

    std::size_t acceptedCount() {
        std::lock_guard lock(mutex_);
        return accepted_.size();
    }
    std::size_t attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    std::vector<nlohmann::json> connects() {
        std::lock_guard lock(mutex_);
        return connects_;
    }
    int disconnects() {
        std::lock_guard lock(mutex_);
        return disconnects_;
    }

    // Bounded waits for what the application does (a hung client fails the test, never hangs it).
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // pred runs with mutex_ held, so it must read the members directly; connects() or
        // acceptedCount() would lock the same non-recursive mutex again.
        return cv_.wait_for(lock, limit, [&] { return pred(); });
    }
    bool waitForConnects(std::size_t n) {
        return waitFor([&] { return connects_.size() >= n; });
    }
    bool waitForDisconnects(int n) {
        return waitFor([&] { return disconnects_ >= n; });
    }
    bool waitForAccepted(std::size_t n) {
        return waitFor([&] { return accepted_.size() >= n; });
    }

  private:
    std::string path_;
    std::unique_ptr<platform::ipc::Listener> listener_;
    std::thread thread_;
    // Guards the script and the records declared below.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool admit_ = true;
    std::string version_ = "2.0.1";
    // Once set, it takes precedence over version_ in the version answer.
    std::optional<nlohmann::json> versionReply_;
    std::optional<platform::ipc::RemoteError> connectError_;
    std::vector<std::shared_ptr<platform::ipc::Connection>> accepted_;
    std::vector<nlohmann::json> connects_;
    int disconnects_ = 0;
    std::size_t attempts_ = 0;
};

}  // namespace OvpnBridgeKit::testing
