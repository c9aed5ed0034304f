#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "systemconfiguration/CommandRunner.h"
#include "systemconfiguration/DnsConfigurator.h"

namespace platform::systemconfiguration::testing {

// A DnsConfigurator that records what it is asked and models a resolver with a system
// configuration and per-owner overrides (the last applied override wins).
class RecordingDnsConfigurator final : public DnsConfigurator {
  public:
    std::string mechanism() const override { return "recording"; }
    std::optional<ResolverConfig> current() override;
    // Keeps {"owner": OWNER, "applies": n}: n counts the applies since the first, so a test sees
    // whether the kept state reached clearOverride().
    Dictionary keepForOverride(const std::string& owner, const Dictionary& kept) override;
    bool applyOverride(const std::string& owner, const ResolverConfig& config, std::string& error) override;
    bool clearOverride(const std::string& owner, const Dictionary& kept, std::string& error) override;

    std::optional<ResolverConfig> system;  // what the resolver has without overrides
    std::map<std::string, ResolverConfig> overrides;
    std::vector<std::string> calls;  // "apply OWNER", "clear OWNER"
    Dictionary lastCleared;          // the kept state the last clear was given
    bool failApply = false;
    bool failClear = false;
    // Called at the start of every apply and clear (to look at the world as the resolver changes).
    std::function<void()> onCall;

  private:
    std::string lastOwner_;
};

// A CommandRunner that records the argument vectors and their input and answers from a script.
class RecordingCommandRunner final : public CommandRunner {
  public:
    CommandOutcome run(const std::vector<std::string>& argv, const std::string& input) override;

    struct Call {
        std::vector<std::string> argv;
        std::string input;
    };
    std::vector<Call> calls;
    CommandOutcome answer{0, ""};  // given to every call
};

}  // namespace platform::systemconfiguration::testing
