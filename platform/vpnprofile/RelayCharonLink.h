#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/Connection.h"
#include "servicemanagement/HelperInstaller.h"
#include "vpnprofile/CharonLink.h"

namespace platform::vpnprofile {

// CharonLink through the privileged helper's relay (IkeRelay): the application's way to charon on
// an installed system. Opens its own connection to the helper's socket on first use and again
// after the helper went away; charon's events arrive on it. When the helper does not answer,
// `installHelper` (the helper installer, when given) is asked once per call, then the connection
// is tried again.
class RelayCharonLink final : public CharonLink {
public:
    using InstallHelper = std::function<bool()>;

    explicit RelayCharonLink(std::string helperSocketPath, InstallHelper installHelper = {});
    ~RelayCharonLink() override;

    // The application's link on an installed system (for VpnManager::Environment::charon): when
    // the helper does not answer, `installer` installs the helper named `helperLabel`. The
    // installer blocks and may show an authentication dialog, so it is only ever asked off the main
    // thread (VpnManager calls its link on its own queue); a call made on the main thread fails as
    // unreachable without asking.
    static std::shared_ptr<RelayCharonLink> installingHelper(
        std::string helperSocketPath, std::shared_ptr<servicemanagement::HelperInstaller> installer,
        std::string helperLabel);

    void loadConnection(const ConnectionSettings& settings) override;
    void unloadConnection() override;
    void start(const std::string& username, const std::string& password) override;
    void stop() override;
    void subscribe(EventHandler handler) override;

    // The longest wait for one answer of the helper (a start includes charon's own set-up time).
    static constexpr std::chrono::seconds kCallTimeout{60};

private:
    std::shared_ptr<ipc::Connection> connection();
    std::shared_ptr<ipc::Connection> open();
    void call(const char* selector, nlohmann::json args);

    std::string socketPath_;
    InstallHelper installHelper_;
    std::mutex mutex_;
    std::shared_ptr<ipc::Connection> connection_;
    std::shared_ptr<EventHandler> handler_ = std::make_shared<EventHandler>();
};

}  // namespace platform::vpnprofile
