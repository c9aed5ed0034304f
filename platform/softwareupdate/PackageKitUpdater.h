#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "softwareupdate/SoftwareUpdater.h"
#include "time/Scheduler.h"

namespace platform::softwareupdate {

// The application's updates through PackageKit (org.freedesktop.PackageKit on the system bus).
//
// The application's package is the installed package that owns its executable (a SearchFiles
// transaction, asked once, when first needed). An executable that no package owns (a tree made by
// `cmake --install`) is said once in the diagnostics, and the updater then does nothing at all.
// A check is a GetUpdates transaction: an update whose name is the application's package is
// reported to the handler (once per version). Installing is a GetUpdates transaction followed by
// UpdatePackages of that one package, only from trusted sources, with the "interactive" hint so
// that PackageKit may ask polkit for the member's permission; isUpdating() is true from the call
// until that transaction ends.
//
// Every D-Bus call is asynchronous with the call time-out; a transaction that has not finished
// within its limit (the scheduler's time) counts as failed. Only signals sent by the connection
// that made the transaction count. No bus, or no PackageKit on it: one diagnostics line for the
// updater's life; every later attempt asks again, in silence.
class PackageKitUpdater final : public SoftwareUpdater {
  public:
    struct Settings {
        // Empty: the system bus; otherwise a D-Bus address (a private bus in tests).
        std::string busAddress;
        // Empty: this process's own executable.
        std::string executable;
        // Null: Scheduler::system(). It must outlive the updater.
        Scheduler* scheduler = nullptr;
        std::chrono::milliseconds callTimeout = std::chrono::seconds(25);
        Duration checkInterval = std::chrono::hours(6);
        // How long a search or a check may take, and how long an update (downloads included).
        Duration queryLimit = std::chrono::minutes(10);
        Duration updateLimit = std::chrono::hours(2);
    };

    // Make it, and destroy it, on the main thread (whose event loop carries its work).
    PackageKitUpdater();
    explicit PackageKitUpdater(Settings settings);
    ~PackageKitUpdater() override;
    PackageKitUpdater(const PackageKitUpdater&) = delete;
    PackageKitUpdater& operator=(const PackageKitUpdater&) = delete;

    bool automaticChecksEnabled() const override { return automaticChecks_; }
    void setAutomaticChecksEnabled(bool enabled) override;
    bool isUpdating() const override { return updating_; }
    void installAvailableUpdates() override;
    void setUpdateAvailableHandler(UpdateAvailableHandler handler) override;

    // PackageKit's bitfield values (1 << the enum's value) that the updater sends.
    static constexpr std::uint64_t kFilterNone = 1u << 1;
    static constexpr std::uint64_t kFilterInstalled = 1u << 2;
    static constexpr std::uint64_t kTransactionOnlyTrusted = 1u << 1;

    class Receiver;

  private:
    std::atomic<bool> automaticChecks_{false};
    std::atomic<bool> updating_{false};
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace platform::softwareupdate
