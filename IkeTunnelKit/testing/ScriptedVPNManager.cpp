/*
 * Implements the scripted profile layer: setStatus() stores a status and posts its notice, while
 * the operations funnel through answer(), which records the call, runs the test's hook and then
 * reports success or the preset failure. The mutex guards the status, failures and recorded calls,
 * and is released before any outside code runs. Operations never change the status themselves;
 * that is left to the hook.
 */
#include "IkeTunnelKit/testing/ScriptedVPNManager.h"

#include "vpnprofile/VpnManager.h"

namespace IkeTunnelKit::testing {

using platform::vpnprofile::VpnStatus;

// The lock ends before the post, since an observer that reads connectionStatus() on this thread
// would otherwise deadlock on the non-recursive mutex.
void ScriptedVPNManager::setStatus(VpnStatus status) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    center_.post(platform::vpnprofile::VpnConnection::kStatusDidChangeNotification, this, {{"status", status}});
}

void ScriptedVPNManager::setFailure(const std::string& operation, std::optional<VPNOperationError> error) {
    std::lock_guard lock(mutex_);
    if (error) {
        failures_[operation] = *error;
    } else {
        failures_.erase(operation);
    }
}

std::vector<ScriptedVPNManager::Call> ScriptedVPNManager::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

VpnStatus ScriptedVPNManager::connectionStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// The failure is picked before the hook runs, so a setFailure() made inside onCall affects later
// calls only. A preset failure is not used up, and empty callbacks are skipped.
void ScriptedVPNManager::answer(Call call, const OnSuccess& onSuccess, const OnFailure& onFailure) {
    std::optional<VPNOperationError> failure;
    {
        std::lock_guard lock(mutex_);
        if (auto it = failures_.find(call.operation); it != failures_.end()) failure = it->second;
        calls_.push_back(call);
    }
    if (onCall) onCall(call);
    if (failure) {
        if (onFailure) onFailure(*failure);
    } else if (onSuccess) {
        onSuccess();
    }
}

void ScriptedVPNManager::loadFromPreferences(std::function<void(std::optional<VPNOperationError>)> completion) {
    // Capturing by reference is sound because answer() runs the callbacks before it returns.
    answer({"loadFromPreferences", {}, {}, {}}, [&] { if (completion) completion(std::nullopt); },
           [&](const VPNOperationError& e) { if (completion) completion(e); });
}

void ScriptedVPNManager::connect(const VPNConfig& config, OnDemandRules rules, OnSuccess onSuccess, OnFailure onFailure) {
    answer({"connect", config, std::move(rules), {}}, onSuccess, onFailure);
}

void ScriptedVPNManager::disconnect(bool disableOnDemand, OnSuccess onSuccess, OnFailure onFailure) {
    answer({"disconnect", {}, {}, disableOnDemand}, onSuccess, onFailure);
}

void ScriptedVPNManager::set(const VPNConfig& config, OnDemandRules rules, bool enableOnDemand, OnSuccess onSuccess,
                             OnFailure onFailure) {
    answer({"set", config, std::move(rules), enableOnDemand}, onSuccess, onFailure);
}

void ScriptedVPNManager::setOnDemandRules(OnDemandRules rules, bool enableOnDemand, OnSuccess onSuccess,
                                          OnFailure onFailure) {
    answer({"setOnDemandRules", {}, std::move(rules), enableOnDemand}, onSuccess, onFailure);
}

void ScriptedVPNManager::profileExists(Completion completion) {
    // The answer is fixed before the hook runs; a preset failure is turned into false, as the
    // completion has no room for an error.
    const bool exists = profileExistsAnswer;
    answer({"profileExists", {}, {}, {}}, [&] { if (completion) completion(exists); },
           [&](const VPNOperationError&) { if (completion) completion(false); });
}

void ScriptedVPNManager::createProfile(const VPNConfig& config, OnSuccess onSuccess, OnFailure onFailure) {
    answer({"createProfile", config, {}, {}}, onSuccess, onFailure);
}

void ScriptedVPNManager::deleteProfile(OnSuccess onSuccess, OnFailure onFailure) {
    answer({"deleteProfile", {}, {}, {}}, onSuccess, onFailure);
}

}  // namespace IkeTunnelKit::testing
