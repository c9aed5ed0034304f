#include "systemconfiguration/testing/RecordingDnsConfigurator.h"

namespace platform::systemconfiguration::testing {

std::optional<ResolverConfig> RecordingDnsConfigurator::current() {
    if (!lastOwner_.empty() && overrides.count(lastOwner_) != 0) return overrides[lastOwner_];
    return system;
}

bool RecordingDnsConfigurator::applyOverride(const std::string& owner, const ResolverConfig& config,
                                             std::string& error) {
    calls.push_back("apply " + owner);
    if (failApply) {
        error = "apply failed (test)";
        return false;
    }
    overrides[owner] = config;
    lastOwner_ = owner;
    return true;
}

bool RecordingDnsConfigurator::clearOverride(const std::string& owner, std::string& error) {
    calls.push_back("clear " + owner);
    if (failClear) {
        error = "clear failed (test)";
        return false;
    }
    overrides.erase(owner);
    if (lastOwner_ == owner) lastOwner_.clear();
    return true;
}

CommandOutcome RecordingCommandRunner::run(const std::vector<std::string>& argv, const std::string& input) {
    calls.push_back({argv, input});
    return answer;
}

}  // namespace platform::systemconfiguration::testing
