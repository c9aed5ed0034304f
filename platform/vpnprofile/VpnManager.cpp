/*
 * Keeps one IKEv2 profile in step between memory, a JSON file and charon, and turns charon's
 * events into connection statuses. Callers change flags under the state mutex and post the slow
 * work (file, keychain, charon) to a serial queue, where it runs in the order posted. A start goes
 * from beginStart to runStart and then waits for onEvent to report the tunnel up or failed; a stop
 * goes through runStop. Status changes pass through setStatus, which takes the state mutex itself,
 * so it must be called with that mutex released. A guard shared with charon's callback and with
 * queued notices tells them when the manager has gone.
 */
#include "vpnprofile/VpnManager.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "bundle/Bundle.h"
#include "diagnostics/Diagnostics.h"
#include "paths/StandardPaths.h"

namespace platform::vpnprofile {

// What the callers' threads and the manager's queue share; each field is read and written under
// `mutex`. Starts use `saved`, not the manager's public fields, so edits that were not saved have
// no effect on a tunnel.
struct VpnManager::State {
    mutable std::mutex mutex;
    VpnStatus status = VpnStatus::invalid;
    std::optional<TimePoint> connectedDate;
    std::optional<VpnError> lastError;
    std::optional<ProfileRecord> saved;  // what the file holds, as last loaded or saved
    // Set by a stop or a removal and cleared by the next accepted start. It makes a queued start
    // give up, and marks a following tunnel end as wanted, so that no error is recorded and no
    // on-demand restart follows.
    bool stopRequested = false;
    // The pending on-demand restart, or kNoTimer. Whoever cancels the timer or runs it resets the
    // id under the mutex.
    Scheduler::TimerId onDemandTimer = Scheduler::kNoTimer;
};

namespace {

void note(diagnostics::Severity severity, const std::string& text) {
    diagnostics::report(severity, "[vpnprofile] " + text);
}

VpnError error(VpnErrorCode code, std::string message) { return VpnError{code, std::move(message)}; }

}  // namespace

VpnStatus VpnConnection::status() const {
    std::lock_guard lock(manager_.state_->mutex);
    return manager_.state_->status;
}

// The stored date outlives the connection it belongs to, so it is handed out only while the status
// is connected; during reasserting the answer is none.
std::optional<TimePoint> VpnConnection::connectedDate() const {
    std::lock_guard lock(manager_.state_->mutex);
    return manager_.state_->status == VpnStatus::connected ? manager_.state_->connectedDate : std::nullopt;
}

std::optional<VpnError> VpnConnection::lastDisconnectError() const {
    std::lock_guard lock(manager_.state_->mutex);
    return manager_.state_->lastError;
}

std::optional<VpnError> VpnConnection::startVPNTunnel() { return beginStart(nullptr); }

// beginStart returns a refusal without calling `accepted`, so that is done here. In the other
// cases beginStart or runStart makes the call, and calling again here would report twice.
void VpnConnection::startVPNTunnel(std::function<void(std::optional<VpnError>)> accepted) {
    auto refused = beginStart(accepted);
    if (refused && accepted) accepted(refused);
}

// Checks the saved profile and posts the start. The decision is made under the lock, but setStatus
// and `accepted` run after it is released: setStatus locks the same mutex, and a callback may well
// ask for the status.
std::optional<VpnError> VpnConnection::beginStart(std::function<void(std::optional<VpnError>)> accepted) {
    auto& s = *manager_.state_;
    bool running = false;
    {
        std::lock_guard lock(s.mutex);
        std::optional<VpnError> refused;
        if (!s.saved || !s.saved->protocolConfiguration) {
            refused = error(VpnErrorCode::configurationInvalid, "no saved IKEv2 profile");
        } else if (!s.saved->enabled) {
            refused = error(VpnErrorCode::configurationDisabled, "the profile is not enabled");
        }
        if (refused) return refused;
        // A tunnel that is up or coming up makes another start a success with nothing queued.
        // While disconnecting, a new start is still taken.
        running = s.status == VpnStatus::connecting || s.status == VpnStatus::connected || s.status == VpnStatus::reasserting;
        if (!running) {
            s.stopRequested = false;
            // A start by hand replaces the on-demand restart that was waiting; otherwise the timer
            // could fire for a drop already dealt with.
            if (s.onDemandTimer != Scheduler::kNoTimer) {
                manager_.env_.scheduler->cancel(s.onDemandTimer);
                s.onDemandTimer = Scheduler::kNoTimer;
            }
        }
    }
    if (running) {
        if (accepted) accepted(std::nullopt);
        return std::nullopt;
    }
    // The status changes before the work is queued, so a second call made right away finds
    // connecting and does not queue a second start.
    manager_.setStatus(VpnStatus::connecting);
    manager_.queue_->async([m = &manager_, accepted = std::move(accepted)] { m->runStart(accepted); });
    return std::nullopt;
}

// The flag is set here and not in runStop, because a runStart still waiting in the queue ahead of
// it must see the stop and give up before it reaches charon.
void VpnConnection::stopVPNTunnel() {
    auto& s = *manager_.state_;
    bool running = false;
    {
        std::lock_guard lock(s.mutex);
        s.stopRequested = true;
        if (s.onDemandTimer != Scheduler::kNoTimer) {
            manager_.env_.scheduler->cancel(s.onDemandTimer);
            s.onDemandTimer = Scheduler::kNoTimer;
        }
        running = s.status == VpnStatus::connecting || s.status == VpnStatus::connected ||
                  s.status == VpnStatus::reasserting;
    }
    if (running) manager_.setStatus(VpnStatus::disconnecting);
    // Queued even when nothing seems to be running, so charon is told to end whatever it may still
    // hold.
    manager_.queue_->async([m = &manager_] { m->runStop(); });
}

VpnManager::VpnManager(Environment environment)
    : env_(std::move(environment)),
      connection_(*this),
      state_(std::make_shared<State>()),
      guard_(std::make_shared<Guard>()),
      queue_(std::make_unique<SerialQueue>("platform.vpnprofile")) {
    // Charon's callback and the queued notices hold the guard by shared pointer and may run after
    // this object has gone; a null owner tells them so.
    guard_->owner = this;
    // The charon link is the one part without a default. The others fall back to the system-wide
    // instances, and the file to the application's own path.
    if (!env_.charon) throw std::invalid_argument("VpnManager needs a charon link");
    if (!env_.scheduler) env_.scheduler = &Scheduler::system();
    if (!env_.notificationCenter) env_.notificationCenter = &NotificationCenter::defaultCenter();
    if (!env_.notificationQueue) env_.notificationQueue = &DispatchQueue::main();
    if (env_.profileFile.empty()) env_.profileFile = defaultProfileFile();
}

// The order matters. Clearing the owner first stops further charon events from being queued and
// makes waiting notices drop themselves. The timer goes next, and the queue last, because the
// tasks it still runs use this object's members.
VpnManager::~VpnManager() {
    {
        std::lock_guard lock(guard_->mutex);
        guard_->owner = nullptr;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (state_->onDemandTimer != Scheduler::kNoTimer) env_.scheduler->cancel(state_->onDemandTimer);
        state_->onDemandTimer = Scheduler::kNoTimer;
    }
    queue_.reset();  // runs what is queued, then joins
}

std::filesystem::path VpnManager::defaultProfileFile() {
    // A process without a bundle identifier gets a fixed folder name, so the profile does not land
    // directly in the shared application support folder.
    const auto id = Bundle::main().identifier().value_or("com.talvion.macos.orbis");
    return paths::applicationSupportDirectory() / id / "VPNProfile" / "profile.json";
}

// The queue is serial, so by the time the empty task has run, the tasks queued before it have
// finished.
void VpnManager::drain() { queue_->sync([] {}); }

// Gives settings or a reason, without touching charon, so a save and a start apply the same
// checks. `errorText` may be null and is written only on failure.
std::optional<ConnectionSettings> VpnManager::settingsFor(const IKEv2Protocol& p, const std::string& trustRootPem,
                                                          bool udpEncapsulation, std::string* errorText) {
    auto fail = [&](std::string text) -> std::optional<ConnectionSettings> {
        if (errorText) *errorText = std::move(text);
        return std::nullopt;
    };
    auto ike = ikeProposal(p.ikeSecurityAssociationParameters);
    auto esp = espProposal(p.childSecurityAssociationParameters);
    if (!ike || !esp) return fail("the security association parameters have no charon proposal");
    // Checked before the cast to unsigned below: a lifetime of -1 would otherwise become
    // 4294967295 minutes with a 32-bit unsigned.
    if (p.ikeSecurityAssociationParameters.lifetimeMinutes <= 0) return fail("the IKE lifetime is not positive");
    if (p.passwordReference.empty()) return fail("the profile has no password reference");
    ConnectionSettings s;
    s.serverAddress = p.serverAddress;
    // Without a remote identifier the gateway is expected to identify itself by the server
    // address.
    s.remoteIdentifier = p.remoteIdentifier.value_or(p.serverAddress);
    s.localIdentifier = p.localIdentifier;
    s.username = p.username;
    s.ikeProposal = *ike;
    s.espProposal = *esp;
    s.ikeLifetimeMinutes = static_cast<unsigned>(p.ikeSecurityAssociationParameters.lifetimeMinutes);
    s.trustRootPem = trustRootPem;
    s.udpEncapsulation = udpEncapsulation;
    if (auto e = validationError(s)) return fail(*e);
    return s;
}

ProfileRecord VpnManager::currentRecord() const {
    ProfileRecord r;
    r.localizedDescription = localizedDescription;
    r.protocolConfiguration = protocolConfiguration;
    r.onDemandRules = onDemandRules;
    r.onDemandEnabled = onDemandEnabled;
    r.enabled = enabled;
    return r;
}

void VpnManager::applyRecord(const ProfileRecord& r) {
    localizedDescription = r.localizedDescription;
    protocolConfiguration = r.protocolConfiguration;
    onDemandRules = r.onDemandRules;
    onDemandEnabled = r.onDemandEnabled;
    enabled = r.enabled;
}

// Records the status and posts a notice if it changed. Starting to connect clears the previous
// error. A given error is stored even when the status stays the same, but passing none does not
// erase an old one; runStop does that itself.
void VpnManager::setStatus(VpnStatus status, std::optional<VpnError> lastError) {
    {
        std::lock_guard lock(state_->mutex);
        // The date is taken on entering connected, which includes coming back from reasserting, so
        // it then counts from the return.
        if (status == VpnStatus::connected && state_->status != VpnStatus::connected) {
            state_->connectedDate = env_.scheduler->now();
        }
        if (status == VpnStatus::connecting) state_->lastError.reset();
        if (lastError) state_->lastError = lastError;
        if (state_->status == status) return;
        state_->status = status;
    }
    auto* center = env_.notificationCenter;
    const void* object = &connection_;
    // A notice still queued when the manager goes is dropped: its centre may be gone as well.
    env_.notificationQueue->async([guard = guard_, center, object, status] {
        {
            std::lock_guard lock(guard->mutex);
            if (!guard->owner) return;
        }
        center->post(VpnConnection::kStatusDidChangeNotification, object, {{"status", status}});
    });
}

// Decodes into a local record first, so a file that fails to parse leaves the fields and the saved
// profile as they were. A missing file yields the default record, which clears the fields. The
// fields are written on the manager's queue, so callers should read them after the completion has
// run.
void VpnManager::loadFromPreferences(Completion completion) {
    queue_->async([this, completion = std::move(completion)] {
        std::optional<VpnError> failure;
        ProfileRecord record;
        bool exists = false;
        std::error_code ec;
        if (std::filesystem::exists(env_.profileFile, ec)) {
            exists = true;
            auto bytes = paths::readFile(env_.profileFile);
            try {
                // Thrown inside the try so that an unreadable file and malformed JSON end in the
                // same error.
                if (!bytes) throw std::runtime_error("cannot read " + env_.profileFile.string());
                record = profileFromJson(nlohmann::json::parse(*bytes));
            } catch (const std::exception& e) {
                failure = error(VpnErrorCode::configurationReadWriteFailed, std::string("the saved profile is unreadable: ") + e.what());
            }
        }
        if (!failure) {
            applyRecord(record);
            bool hasProfile = false;
            {
                std::lock_guard lock(state_->mutex);
                state_->saved = exists ? std::optional<ProfileRecord>(record) : std::nullopt;
                hasProfile = exists && record.protocolConfiguration.has_value();
            }
            // Having a profile moves invalid to disconnected; other statuses stay, because a
            // tunnel may be running during a reload.
            if (hasProfile && connection_.status() == VpnStatus::invalid) setStatus(VpnStatus::disconnected);
        }
        if (completion) completion(failure);
    });
}

// The fields are copied on the caller's thread before queueing, so later edits do not slip into
// this save.
void VpnManager::saveToPreferences(Completion completion) {
    ProfileRecord record = currentRecord();
    queue_->async([this, record, completion = std::move(completion)] {
        auto finish = [&](std::optional<VpnError> e) {
            if (e) note(diagnostics::Severity::error, "saving the profile failed: " + e->message);
            if (completion) completion(e);
        };
        std::optional<ConnectionSettings> settings;
        if (record.protocolConfiguration) {
            std::string why;
            settings = settingsFor(*record.protocolConfiguration, env_.trustRootPem, env_.udpEncapsulation, &why);
            if (!settings) return finish(error(VpnErrorCode::configurationInvalid, why));
        }
        // Charon comes before the file, so a profile it refuses never reaches the disk. A record
        // without a protocol is saved too, and takes the connection out of charon.
        try {
            if (settings) {
                env_.charon->loadConnection(*settings);
            } else {
                env_.charon->unloadConnection();
            }
        } catch (const CharonError& e) {
            // A refusal means that charon answered and rejected the profile; other kinds count as
            // a failure to reach it.
            return finish(error(e.kind() == CharonError::Kind::refused ? VpnErrorCode::configurationInvalid
                                                                        : VpnErrorCode::configurationReadWriteFailed,
                                e.what()));
        }
        std::string why;
        // The file names the user and the keychain item, so folder and file are open to their
        // owner alone.
        if (!paths::ensureDirectory(env_.profileFile.parent_path(), 0700, &why) ||
            !paths::writeFileAtomically(env_.profileFile, toJson(record).dump(2) + "\n", 0600, &why)) {
            return finish(error(VpnErrorCode::configurationReadWriteFailed, why));
        }
        {
            // Updated last, so a start keeps using the previous profile until the new one is both
            // in charon and on disk.
            std::lock_guard lock(state_->mutex);
            state_->saved = record;
        }
        if (record.protocolConfiguration && connection_.status() == VpnStatus::invalid) {
            setStatus(VpnStatus::disconnected);
        }
        finish(std::nullopt);
    });
}

// Ends the tunnel, unloads the connection, then deletes the file. A failed stop is only logged,
// but a failed unload keeps file and saved record, so the removal can be tried again.
void VpnManager::removeFromPreferences(Completion completion) {
    queue_->async([this, completion = std::move(completion)] {
        std::optional<VpnError> failure;
        {
            std::lock_guard lock(state_->mutex);
            // Keeps the tunnel's end from counting as a drop, and makes an on-demand timer that is
            // still pending do nothing when it fires.
            state_->stopRequested = true;
        }
        try {
            env_.charon->stop();
        } catch (const CharonError& e) {
            note(diagnostics::Severity::warning, std::string("ending the tunnel before removal failed: ") + e.what());
        }
        try {
            env_.charon->unloadConnection();
        } catch (const CharonError& e) {
            failure = error(VpnErrorCode::configurationReadWriteFailed, e.what());
        }
        if (!failure) {
            std::error_code ec;
            // Removing a file that does not exist sets no error, so removing a profile that was
            // never saved succeeds.
            std::filesystem::remove(env_.profileFile, ec);
            if (ec) failure = error(VpnErrorCode::configurationReadWriteFailed, "cannot delete the profile: " + ec.message());
        }
        if (!failure) {
            {
                std::lock_guard lock(state_->mutex);
                state_->saved.reset();
            }
            setStatus(VpnStatus::invalid);
        }
        if (completion) completion(failure);
    });
}

void VpnManager::ensureSubscribed() {
    // The link may outlive the manager and call from its own thread: the guard says whether the
    // manager still takes events.
    env_.charon->subscribe([guard = guard_](const CharonEvent& event) {
        // The lock is held while queueing. The destructor clears the owner under the same lock
        // before it destroys the queue, so a non-null owner means the queue still exists.
        std::lock_guard lock(guard->mutex);
        if (auto* m = guard->owner) m->queue_->async([m, event] { m->onEvent(event); });
    });
}

// Runs on the manager's queue and carries a start up to the hand-over to charon. The saved profile
// is read again here, because a save or removal may have run since beginStart checked it.
void VpnManager::runStart(std::function<void(std::optional<VpnError>)> accepted) {
    std::optional<ProfileRecord> saved;
    {
        std::lock_guard lock(state_->mutex);
        // Stopped while waiting in the queue. After stopVPNTunnel the status is left alone, as the
        // runStop queued behind this task brings it to disconnected.
        if (state_->stopRequested) {
            if (accepted) accepted(std::nullopt);
            return;
        }
        saved = state_->saved;
    }
    // Clearing `accepted` after use keeps it to one call: once the start has been reported as
    // accepted, a later failure shows only in the status. A failure after a stop request is not
    // stored as an error, since the end was wanted.
    auto fail = [&](VpnErrorCode code, const std::string& text) {
        note(diagnostics::Severity::error, "starting the tunnel failed: " + text);
        if (accepted) {
            accepted(error(code, text));
            accepted = nullptr;
        }
        bool stopped = false;
        {
            std::lock_guard lock(state_->mutex);
            stopped = state_->stopRequested;
        }
        setStatus(VpnStatus::disconnected, stopped ? std::nullopt : std::optional<VpnError>(error(code, text)));
    };
    if (!saved || !saved->protocolConfiguration) return fail(VpnErrorCode::configurationInvalid, "no saved IKEv2 profile");
    std::string why;
    auto settings = settingsFor(*saved->protocolConfiguration, env_.trustRootPem, env_.udpEncapsulation, &why);
    if (!settings) return fail(VpnErrorCode::configurationInvalid, why);
    std::optional<std::string> password;
    try {
        // The password is looked up at each start and not kept in the manager. A missing lookup
        // function counts as a missing password.
        password = env_.password ? env_.password(saved->protocolConfiguration->passwordReference) : std::nullopt;
    } catch (const std::exception& e) {
        return fail(VpnErrorCode::connectionFailed, std::string("the keychain did not answer: ") + e.what());
    }
    if (!password) return fail(VpnErrorCode::connectionFailed, "no password in the keychain for the profile");
    try {
        // Subscribed before the start, so that an early event of this attempt is not missed.
        // Loading again gives charon the saved settings even if it has lost them since the save,
        // for instance by a restart.
        ensureSubscribed();
        env_.charon->loadConnection(*settings);
        if (accepted) {
            accepted(std::nullopt);
            accepted = nullptr;
        }
        env_.charon->start(settings->username, *password);
    } catch (const CharonError& e) {
        return fail(e.kind() == CharonError::Kind::refused ? VpnErrorCode::configurationInvalid : VpnErrorCode::connectionFailed,
                    e.what());
    }
    // charon has begun; its events say when the tunnel runs or that it could not be established.
}

// Charon failing to stop is only logged, and the status still goes to disconnected, so the
// application is not left waiting in disconnecting.
void VpnManager::runStop() {
    try {
        env_.charon->stop();
    } catch (const CharonError& e) {
        note(diagnostics::Severity::warning, std::string("ending the tunnel failed: ") + e.what());
    }
    VpnStatus current = connection_.status();
    // After a removal the status is invalid and must stay so, because there is no profile left to
    // be disconnected.
    if (current != VpnStatus::invalid) {
        {
            std::lock_guard lock(state_->mutex);
            state_->lastError.reset();
        }
        setStatus(VpnStatus::disconnected);
    }
}

// Runs on the manager's queue and decides from a snapshot of status and stop flag. Connecting has
// rules of its own; after it, child and rekey events move between connected and reasserting, and
// the loss of the IKE_SA or of charon ends the tunnel.
void VpnManager::onEvent(const CharonEvent& event) {
    VpnStatus current;
    bool stopping;
    {
        std::lock_guard lock(state_->mutex);
        current = state_->status;
        stopping = state_->stopRequested;
    }
    const bool running = current == VpnStatus::connected || current == VpnStatus::reasserting;
    if (current == VpnStatus::connecting) {
        // The stop already queued will set the final status; an up event handled now would briefly
        // show connected.
        if (stopping) return;
        // A down event while connecting may still be the previous tunnel's; only the attempt's own
        // end (or the loss of charon) ends it.
        if (event.kind == CharonEvent::Kind::childUpDown && event.up) {
            setStatus(VpnStatus::connected);
        } else if (event.kind == CharonEvent::Kind::connectFailed || event.kind == CharonEvent::Kind::linkLost) {
            std::string why = event.kind == CharonEvent::Kind::linkLost ? "the link to charon was lost"
                                                                         : "the tunnel was not established";
            if (!event.reason.empty()) why += "; the gateway refused (" + event.reason + ")";
            note(diagnostics::Severity::error, std::string("starting the tunnel failed: ") + why);
            setStatus(VpnStatus::disconnected, error(VpnErrorCode::connectionFailed, why));
        }
        return;
    }
    switch (event.kind) {
        case CharonEvent::Kind::connectFailed:
            return;
        case CharonEvent::Kind::childUpDown:
            if (event.up && current == VpnStatus::reasserting) setStatus(VpnStatus::connected);
            // The child can go down while the IKE_SA still stands, so this is an interruption, not
            // an end. A later child-up or rekey event brings connected back.
            if (!event.up && current == VpnStatus::connected && !stopping) setStatus(VpnStatus::reasserting);
            return;
        case CharonEvent::Kind::ikeRekey:
        case CharonEvent::Kind::childRekey:
            if (current == VpnStatus::reasserting) setStatus(VpnStatus::connected);
            return;
        case CharonEvent::Kind::ikeUpDown:
            if (event.up) return;
            break;
        case CharonEvent::Kind::linkLost:
            break;
    }
    // The IKE_SA went down (or charon went away). As the system's connection does, an end nobody
    // asked for passes through disconnecting: that is how the application tells a lost link from
    // its own stop, and reconnects.
    if (!running || stopping) return;
    setStatus(VpnStatus::disconnecting);
    setStatus(VpnStatus::disconnected);

    std::optional<ProfileRecord> saved;
    {
        std::lock_guard lock(state_->mutex);
        saved = state_->saved;
    }
    // Only the first rule counts: with an ignore rule followed by a connect rule the tunnel stays
    // down.
    const bool reconnect = saved && saved->enabled && saved->onDemandEnabled && !saved->onDemandRules.empty() &&
                           saved->onDemandRules.front().action == OnDemandRule::Action::connect;
    if (!reconnect) return;
    note(diagnostics::Severity::info, "the tunnel dropped; the on-demand connect rule starts it again");
    // Held across the scheduling, so a stop from another thread finds either no timer yet or the
    // stored id. In the first case its flag stops the callback.
    std::lock_guard lock(state_->mutex);
    state_->onDemandTimer = env_.scheduler->after(kOnDemandDelay, *queue_, [this] {
        {
            std::lock_guard lock(state_->mutex);
            state_->onDemandTimer = Scheduler::kNoTimer;
            // The drop may be out of date after the delay: a stop, a removal or a start made in
            // the meantime takes precedence.
            if (state_->stopRequested || state_->status != VpnStatus::disconnected) return;
        }
        // runStart does not set connecting itself, since beginStart normally has; without this
        // line onEvent would ignore the child-up event.
        setStatus(VpnStatus::connecting);
        runStart();
    });
}

}  // namespace platform::vpnprofile
