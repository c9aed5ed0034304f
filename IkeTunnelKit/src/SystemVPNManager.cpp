/*
 * Edits the system VPN profile through one shared manager object, running the submitted operations
 * one after another. An operation hands submit its first step; submit runs it on the serial queue
 * and blocks there until the operation's Frame leaves the dispatch group. The steps are
 * asynchronous and continue through callbacks, which consult the Frame so that a result arriving
 * after the time limit is dropped. Edits are made to the manager's fields in memory and take
 * effect on the stored profile with a save.
 */
#include "IkeTunnelKit/SystemVPNManager.h"

#include <mutex>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"

namespace IkeTunnelKit {

using platform::vpnprofile::VpnError;
using platform::vpnprofile::VpnManager;
namespace vp = platform::vpnprofile;

namespace {

VPNOperationError fromVpnError(const VpnError& e) {
    return {VpnError::kDomain, e.numericCode(), e.message};
}

// Only the action is carried over; whatever is not connect becomes ignore.
vp::OnDemandRule toProfileRule(const OnDemandRule& rule) {
    return {rule.action == OnDemandRule::Action::connect ? vp::OnDemandRule::Action::connect
                                                         : vp::OnDemandRule::Action::ignore};
}

std::vector<vp::OnDemandRule> toProfileRules(const std::vector<OnDemandRule>& rules) {
    std::vector<vp::OnDemandRule> out;
    out.reserve(rules.size());
    for (const auto& r : rules) out.push_back(toProfileRule(r));
    return out;
}

}  // namespace

// One operation's chain: it ends once, by its last step, a failure, or the time limit.
struct SystemVPNManager::Frame {
    Frame(platform::DispatchGroup g, platform::Scheduler* s) : group(std::move(g)), scheduler(s) {}

    // The answer can be out of date as soon as it is returned, so it only saves needless work;
    // end() makes the binding decision under the lock.
    bool isDone() {
        std::lock_guard lock(mutex);
        return done;
    }
    // Runs `callback` and leaves the group, once; false when the chain had already ended.
    bool end(const std::function<void()>& callback) {
        platform::Scheduler::TimerId t = platform::Scheduler::kNoTimer;
        {
            std::lock_guard lock(mutex);
            // The first caller wins. If the time limit ends the chain and a save reports later,
            // that later call gets false and its callback is skipped.
            if (done) return false;
            done = true;
            // The id is taken out under the lock but cancelled after it is released, because the
            // timer's own block calls end() and needs this mutex.
            std::swap(t, timer);
        }
        if (t != platform::Scheduler::kNoTimer) scheduler->cancel(t);
        // The callback runs before the group is left, so the next queued operation cannot start
        // until it returns. A callback must therefore not block waiting for another profile
        // operation.
        if (callback) callback();
        group.leave();
        return true;
    }
    // Does nothing once the chain has ended, so a caller does not hear of a failure after a
    // success or a timeout.
    void fail(const NEVPNManagerProtocol::OnFailure& onFailure, const VPNOperationError& error) {
        end([&] {
            if (onFailure) onFailure(error);
        });
    }

    platform::DispatchGroup group;
    platform::Scheduler* scheduler;
    std::mutex mutex;
    bool done = false;
    platform::Scheduler::TimerId timer = platform::Scheduler::kNoTimer;
};

SystemVPNManager::SystemVPNManager(Environment environment) : env_(std::move(environment)) {
    // Rejected here because the methods below dereference the manager without checking it.
    if (!env_.manager) throw std::invalid_argument("SystemVPNManager needs a profile manager");
    if (!env_.notificationCenter) env_.notificationCenter = &platform::NotificationCenter::defaultCenter();
    if (!env_.scheduler) env_.scheduler = &platform::Scheduler::system();
}

// Uses the platform's own error domain and its read/write failure code, so callers can handle a
// timeout like another failed profile operation.
VPNOperationError SystemVPNManager::timeLimitError() {
    return {VpnError::kDomain, static_cast<std::int64_t>(vp::VpnErrorCode::configurationReadWriteFailed),
            "the profile operation did not end within " + std::to_string(kOperationTimeLimit.count()) + " s"};
}

vp::VpnStatus SystemVPNManager::connectionStatus() const { return env_.manager->connection().status(); }

std::optional<platform::TimePoint> SystemVPNManager::connectedDate() const {
    return env_.manager->connection().connectedDate();
}

const void* SystemVPNManager::connection() const { return &env_.manager->connection(); }

platform::NotificationCenter& SystemVPNManager::notificationCenter() const { return *env_.notificationCenter; }

// Reads the manager's memory, not the stored preferences, so edits that are not saved yet show up
// here.
std::optional<vp::IKEv2Protocol> SystemVPNManager::protocolConfiguration() const {
    return env_.manager->protocolConfiguration;
}

// Goes straight to the manager, without the serial queue or the time limit; the completion comes
// when the manager reports.
void SystemVPNManager::loadFromPreferences(std::function<void(std::optional<VPNOperationError>)> completion) {
    env_.manager->loadFromPreferences([completion = std::move(completion)](std::optional<VpnError> e) {
        if (completion) completion(e ? std::optional<VPNOperationError>(fromVpnError(*e)) : std::nullopt);
    });
}

// Returns without waiting for the operation, so outcomes arrive through callbacks. On a timeout,
// timedOut runs in place of the operation's own callbacks. The limit ends the waiting, not a
// platform call already issued, so a save in progress may still take effect.
void SystemVPNManager::submit(Step first, std::function<void()> timedOut) {
    auto queue = IkeTunnelKitConfiguration::serialQueue();
    auto group = IkeTunnelKitConfiguration::dispatchGroup();
    auto* scheduler = env_.scheduler;
    queue->async([group, scheduler, first = std::move(first), timedOut = std::move(timedOut)]() mutable {
        // Built inside the queued block so that the limit counts from the operation's start. Time
        // spent waiting behind an earlier operation is not charged to this one.
        auto frame = std::make_shared<Frame>(group, scheduler);
        // Entered before the timer is armed and the first step runs, since either may lead to
        // leave(), which must be matched by an earlier enter().
        group.enter();
        // The limit fires on the global queue: the work queue is the one waiting.
        const auto timer = scheduler->after(kOperationTimeLimit, platform::DispatchQueue::global(), [frame, timedOut] {
            // True only when the timer itself ended the chain, so an operation that finished just
            // before the limit is not logged as timed out.
            if (frame->end(timedOut)) {
                IkeTunnelKitConfiguration::error(std::string(kLogPrefix) + "A profile operation did not end within " +
                                                 std::to_string(kOperationTimeLimit.count()) +
                                                 " s; it failed and the next one may start");
            }
        });
        {
            // Locked because a timer or another thread may already be in end(), which swaps this
            // field.
            std::lock_guard lock(frame->mutex);
            frame->timer = timer;
        }
        first(frame);
        // Holds the serial queue until end() leaves the group. Without this wait the next
        // operation would start while this one's asynchronous steps still edit the same manager.
        group.wait();
    });
}

// Placed ahead of the load and the edits, so a server that fails its check leaves the profile
// untouched. The validator has a queue of its own and does not depend on the one submit is
// holding.
void SystemVPNManager::checkServer(const std::shared_ptr<Frame>& frame, const std::string& serverIp,
                                   OnFailure onFailure, std::function<void()> next) {
    IkeTunnelKitConfiguration::serverValidator()->validate(
        serverIp, [frame, onFailure, next = std::move(next)](const ServerValidationOperation::Result& result) {
            // Without this test a late result would go on to edit and save the profile after the
            // caller was told of the timeout, perhaps in the middle of the next operation.
            if (frame->isDone()) return;
            if (!result.ok()) return frame->fail(onFailure, result.error());
            next();
        });
}

void SystemVPNManager::load(const std::shared_ptr<Frame>& frame, OnFailure onFailure, std::function<void()> next) {
    env_.manager->loadFromPreferences([frame, onFailure, next = std::move(next)](std::optional<VpnError> e) {
        if (frame->isDone()) return;
        if (e) return frame->fail(onFailure, fromVpnError(*e));
        next();
    });
}

void SystemVPNManager::save(const std::shared_ptr<Frame>& frame, OnFailure onFailure, std::function<void()> next) {
    env_.manager->saveToPreferences([frame, onFailure, next = std::move(next)](std::optional<VpnError> e) {
        if (frame->isDone()) return;
        if (e) return frame->fail(onFailure, fromVpnError(*e));
        next();
    });
}

// Success is reported only after both steps, when memory has been refreshed from what was stored.
// If the reload fails, onFailure runs although the save itself went through.
void SystemVPNManager::saveAndReload(const std::shared_ptr<Frame>& frame, OnSuccess onSuccess, OnFailure onFailure) {
    save(frame, onFailure, [this, frame, onSuccess, onFailure] {
        load(frame, onFailure, [frame, onSuccess] { frame->end(onSuccess); });
    });
}

void SystemVPNManager::writeSettings(const VPNConfig& config) {
    auto& m = *env_.manager;
    // A config without a name keeps the present description, while the protocol settings are
    // replaced as a whole and nothing of the earlier ones survives.
    if (config.name) m.localizedDescription = config.name;
    m.protocolConfiguration = ikev2Protocol(config);
}

void SystemVPNManager::connect(const VPNConfig& config, OnDemandRules onDemandRules, OnSuccess onSuccess,
                               OnFailure onFailure) {
    auto manager = env_.manager;
    submit(
        [this, manager, config, onDemandRules, onSuccess, onFailure](const std::shared_ptr<Frame>& frame) {
            checkServer(frame, config.serverIp, onFailure, [=, this] {
                load(frame, onFailure, [=, this] {
                    writeSettings(config);
                    // Given rules replace the stored ones, and a given but empty list clears them.
                    // Without given rules, two stored rules stay as they are, while an empty store
                    // receives a single connect rule so that on-demand has something to act on.
                    if (onDemandRules) {
                        manager->onDemandRules = toProfileRules(*onDemandRules);
                    } else if (manager->onDemandRules.empty()) {
                        manager->onDemandRules = {toProfileRule(OnDemandRule::connect())};
                    }
                    manager->onDemandEnabled = true;
                    manager->enabled = true;
                    // The order matters: the edits are stored and read back before the tunnel is
                    // started, and a failure in either step means it is not started at all.
                    save(frame, onFailure, [=, this] {
                        load(frame, onFailure, [=] {
                            // Success here means that the start request was reported without an
                            // error; the progress of the tunnel is read from the connection's
                            // status.
                            manager->connection().startVPNTunnel([frame, onSuccess, onFailure](std::optional<VpnError> e) {
                                if (frame->isDone()) return;
                                if (e) return frame->fail(onFailure, fromVpnError(*e));
                                frame->end(onSuccess);
                            });
                        });
                    });
                });
            });
        },
        [onFailure] {
            if (onFailure) onFailure(timeLimitError());
        });
}

void SystemVPNManager::disconnect(bool disableOnDemand, OnSuccess onSuccess, OnFailure onFailure) {
    auto manager = env_.manager;
    submit(
        [this, manager, disableOnDemand, onSuccess, onFailure](const std::shared_ptr<Frame>& frame) {
            // Loading first keeps the save below from writing outdated settings over the stored
            // profile. No server check is made, so disconnecting works even when the server would
            // fail one.
            load(frame, onFailure, [=, this] {
                // When false, the loaded value is kept and on-demand may bring the tunnel up
                // again.
                if (disableOnDemand) manager->onDemandEnabled = false;
                // Gives no result here, so onSuccess means that the profile was saved; the tunnel
                // may still be going down at that point.
                manager->connection().stopVPNTunnel();
                save(frame, onFailure, [frame, onSuccess] { frame->end(onSuccess); });
            });
        },
        [onFailure] {
            if (onFailure) onFailure(timeLimitError());
        });
}

void SystemVPNManager::set(const VPNConfig& config, OnDemandRules onDemandRules, bool enableOnDemand,
                           OnSuccess onSuccess, OnFailure onFailure) {
    auto manager = env_.manager;
    submit(
        [=, this](const std::shared_ptr<Frame>& frame) {
            checkServer(frame, config.serverIp, onFailure, [=, this] {
                load(frame, onFailure, [=, this] {
                    writeSettings(config);
                    // Unlike in connect, missing rules clear the stored ones: two stored rules and
                    // no argument leave none.
                    manager->onDemandRules = onDemandRules ? toProfileRules(*onDemandRules) : std::vector<vp::OnDemandRule>{};
                    manager->onDemandEnabled = enableOnDemand;
                    // The profile is switched on when on-demand needs it but is not switched off
                    // here; with enableOnDemand false the loaded value stays.
                    if (enableOnDemand) manager->enabled = true;
                    saveAndReload(frame, onSuccess, onFailure);
                });
            });
        },
        [onFailure] {
            if (onFailure) onFailure(timeLimitError());
        });
}

// Changes rules and flags only, so there is no server to check and the stored protocol settings
// are kept.
void SystemVPNManager::setOnDemandRules(OnDemandRules onDemandRules, bool enableOnDemand, OnSuccess onSuccess,
                                        OnFailure onFailure) {
    auto manager = env_.manager;
    submit(
        [=, this](const std::shared_ptr<Frame>& frame) {
            load(frame, onFailure, [=, this] {
                manager->onDemandRules = onDemandRules ? toProfileRules(*onDemandRules) : std::vector<vp::OnDemandRule>{};
                manager->onDemandEnabled = enableOnDemand;
                if (enableOnDemand) manager->enabled = true;
                saveAndReload(frame, onSuccess, onFailure);
            });
        },
        [onFailure] {
            if (onFailure) onFailure(timeLimitError());
        });
}

// A failed load still answers from memory, and a timeout answers false. The completion therefore
// cannot tell an absent profile from one that could not be read in time.
void SystemVPNManager::profileExists(Completion completion) {
    auto manager = env_.manager;
    submit(
        [manager, completion](const std::shared_ptr<Frame>& frame) {
            // Whatever the load reports, the answer is what the manager now holds.
            manager->loadFromPreferences([manager, frame, completion](std::optional<VpnError>) {
                const bool exists = manager->protocolConfiguration.has_value();
                // Answering inside end() keeps the completion to one call, even when the load
                // reports after the timeout has already answered false.
                frame->end([&] {
                    if (completion) completion(exists);
                });
            });
        },
        [completion] {
            if (completion) completion(false);
        });
}

void SystemVPNManager::createProfile(const VPNConfig& config, OnSuccess onSuccess, OnFailure onFailure) {
    auto manager = env_.manager;
    submit(
        [=, this](const std::shared_ptr<Frame>& frame) {
            checkServer(frame, config.serverIp, onFailure, [=, this] {
                // No load first: the profile in memory is written as it stands, rules untouched.
                writeSettings(config);
                // The stored rules remain in the profile but stay inactive, so creating a profile
                // does not by itself bring up a tunnel.
                manager->onDemandEnabled = false;
                manager->enabled = true;
                saveAndReload(frame, onSuccess, onFailure);
            });
        },
        [onFailure] {
            if (onFailure) onFailure(timeLimitError());
        });
}

void SystemVPNManager::deleteProfile(OnSuccess onSuccess, OnFailure onFailure) {
    auto manager = env_.manager;
    submit(
        [=, this](const std::shared_ptr<Frame>& frame) {
            load(frame, onFailure, [=, this] {
                // profileExists tests this same field, so emptying it makes the profile count as
                // absent unless a later load fills it again.
                manager->protocolConfiguration.reset();
                // The outcome of this save does not matter: the removal below decides.
                manager->saveToPreferences([=, this](std::optional<VpnError>) {
                    if (frame->isDone()) return;
                    manager->removeFromPreferences([=, this](std::optional<VpnError> e) {
                        if (frame->isDone()) return;
                        if (e) return frame->fail(onFailure, fromVpnError(*e));
                        // Refreshes memory after the removal. A failure at this point is reported
                        // to the caller although the profile has already been removed.
                        load(frame, onFailure, [frame, onSuccess] { frame->end(onSuccess); });
                    });
                });
            });
        },
        [onFailure] {
            if (onFailure) onFailure(timeLimitError());
        });
}

}  // namespace IkeTunnelKit
