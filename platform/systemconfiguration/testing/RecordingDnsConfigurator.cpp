/*
 * Models a resolver in memory and logs what it is asked. Applying and clearing both write the log
 * entry first, then run the test's hook, and change the overrides only when the matching failure
 * flag is off, so a hook sees the state before the change.
 */
#include "systemconfiguration/testing/RecordingDnsConfigurator.h"

namespace platform::systemconfiguration::testing {

std::optional<ResolverConfig> RecordingDnsConfigurator::current() {
    if (!lastOwner_.empty() && overrides.count(lastOwner_) != 0) return overrides[lastOwner_];
    return system;
}

Dictionary RecordingDnsConfigurator::keepForOverride(const std::string& owner, const Dictionary& kept) {
    // Null or any other non-object gives 1; passing that result back in gives 2.
    const int applies = kept.is_object() ? kept.value("applies", 0) + 1 : 1;
    return Dictionary{{"owner", owner}, {"applies", applies}};
}

bool RecordingDnsConfigurator::applyOverride(const std::string& owner, const ResolverConfig& config,
                                             std::string& error) {
    calls.push_back("apply " + owner);
    if (onCall) onCall();
    if (failApply) {
        error = "apply failed (test)";
        return false;
    }
    overrides[owner] = config;
    lastOwner_ = owner;
    return true;
}

bool RecordingDnsConfigurator::clearOverride(const std::string& owner, const Dictionary& kept,
                                             std::string& error) {
    calls.push_back("clear " + owner);
    lastCleared = kept;
    if (onCall) onCall();
    if (failClear) {
        error = "clear failed (test)";
        return false;
    }
    overrides.erase(owner);
    // Clearing the last applied owner sends current() back to the system configuration even if
    // other overrides remain; clearing another owner changes nothing there.
    if (lastOwner_ == owner) lastOwner_.clear();
    return true;
}

CommandOutcome RecordingCommandRunner::run(const std::vector<std::string>& argv, const std::string& input) {
    calls.push_back({argv, input});
    return answer;
}

}  // namespace platform::systemconfiguration::testing
