#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "OvpnBridgeKit/ConnectionHandler.h"
#include "OvpnBridgeKit/HelperSettings.h"
#include "ipc/Listener.h"

namespace OvpnBridgeKit {

// The helper side's entry object.
class OpenVPNHelper {
public:
    // Stores the names in Constants.
    OpenVPNHelper(const std::string& helperServiceName, const std::string& appName, const std::string& appBundleId,
                  HelperSettings settings);
    ~OpenVPNHelper();
    // Another duty's entries on the exported interface (ConnectionHandler::setInterfaceExtension);
    // set before start().
    void setInterfaceExtension(ConnectionHandler::InterfaceExtension extension) { extension_ = std::move(extension); }
    // Cleans up leftovers of an earlier run, listens, and serves on the calling thread until
    // stop(). Returns 0, or 1 when the socket could not be created.
    int start();
    void stop();

private:
    HelperSettings settings_;
    ConnectionHandler::InterfaceExtension extension_;
    std::shared_ptr<ConnectionHandler> handler_;
    std::unique_ptr<platform::ipc::Listener> listener_;
    std::mutex mutex_;
    bool stopRequested_ = false;
};

}  // namespace OvpnBridgeKit
