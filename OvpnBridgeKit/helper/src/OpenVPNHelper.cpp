#include "OvpnBridgeKit/OpenVPNHelper.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "OvpnBridgeKit/CodeSignValidator.h"
#include "OvpnBridgeKit/Constants.h"
#include "OvpnBridgeKit/Driver.h"
#include "OvpnBridgeKit/HelperLog.h"

namespace OvpnBridgeKit {

using platform::ipc::PeerCredentials;

OpenVPNHelper::OpenVPNHelper(const std::string& helperServiceName, const std::string& appName,
                             const std::string& appBundleId, HelperSettings settings)
    : settings_(std::move(settings)) {
    Constants::setHelperServiceName(helperServiceName);
    Constants::setMainExecutableName(appName);
    Constants::setMainExecutableBundleId(appBundleId);
}

OpenVPNHelper::~OpenVPNHelper() = default;

int OpenVPNHelper::start() {
    helperLog("Will start service");
    // Callers and programs are compared with the helper's own signature: checked once, here.
    try {
        CodeSignValidator::ownSigningInformation();
    } catch (const CertificatesError& e) {
        helperLog(std::string("The helper's own signature does not verify: ") + e.what());
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(settings_.paths.runDirectory, ec);
    ::chmod(settings_.paths.runDirectory.c_str(), 0700);
    Driver::killLeftovers(settings_.paths);
    // A helper that ended without its orderly stop (killed, crashed) may have left a tunnel's DNS
    // in force, also when its openvpn ended with it without the down step.
    Driver::restoreResolver(settings_.paths);

    auto handler = std::make_shared<ConnectionHandler>(settings_);
    handler->setInterfaceExtension(extension_);
    handler->start();
    std::weak_ptr<ConnectionHandler> weak = handler;
    auto listener = std::make_unique<platform::ipc::Listener>(
        platform::ipc::Listener::Options{settings_.socketPath, 0666, {}},
        [weak](const PeerCredentials& peer) -> platform::ipc::Listener::Verdict {
            auto h = weak.lock();
            if (!h) return false;
            return h->shouldAcceptNewConnection(peer);
        },
        [weak](std::shared_ptr<platform::ipc::Connection> connection) {
            if (auto h = weak.lock()) h->accept(connection);
        });
    try {
        listener->start();
    } catch (const std::exception& e) {
        helperLog(std::string("Cannot listen on ") + settings_.socketPath + ": " + e.what());
        return 1;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) return 0;
        handler_ = handler;
        listener_ = std::move(listener);
    }
    helperLog("Listening on " + settings_.socketPath);
    listener_->run();
    // Leaving no tunnel behind (the next start would end it anyway), and starting none: connections
    // still open may send a connect after this.
    handler->helper()->stop();
    handler->helper()->drain();
    helperLog("Running service");
    return 0;
}

void OpenVPNHelper::stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    if (listener_) listener_->stop();
}

}  // namespace OvpnBridgeKit
