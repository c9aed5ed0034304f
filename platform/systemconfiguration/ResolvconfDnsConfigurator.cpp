/*
 * Turns applying and clearing an override into runs of the resolvconf program. Each checks its
 * input, builds the arguments and leaves it to runProgram() to turn the exit status into true or
 * an error text. The runner is held by reference and must outlive this object.
 */
#include "systemconfiguration/ResolvconfDnsConfigurator.h"

namespace platform::systemconfiguration {
namespace {

std::string firstLine(const std::string& text) {
    // Without a newline find() gives npos and substr() takes the whole text, so one-line output
    // works too.
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() > 200) line.resize(200);
    return line;
}

}  // namespace

ResolvconfDnsConfigurator::ResolvconfDnsConfigurator(std::filesystem::path program, bool openresolv,
                                                     CommandRunner& runner, FileSystemRoot fileSystem)
    : program_(std::move(program)), openresolv_(openresolv), runner_(runner), fs_(std::move(fileSystem)) {}

std::optional<ResolverConfig> ResolvconfDnsConfigurator::current() {
    return readResolvConf(fs_);
}

bool ResolvconfDnsConfigurator::runProgram(const std::vector<std::string>& arguments,
                                           const std::string& input, std::string& error) {
    std::vector<std::string> argv{program_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CommandOutcome outcome = runner_.run(argv, input);
    if (outcome.exitCode == 0) return true;
    // `arguments` must not be empty, since front() names the action. A failed "-d" run reads like
    // "/sbin/resolvconf -f failed (exit 1): ...", because -f comes first there.
    error = program_.string() + " " + arguments.front() + " failed (exit " +
            std::to_string(outcome.exitCode) + ")" +
            (outcome.output.empty() ? "" : ": " + firstLine(outcome.output));
    return false;
}

bool ResolvconfDnsConfigurator::applyOverride(const std::string& owner, const ResolverConfig& config,
                                              std::string& error) {
    if (!checkOverride(owner, config, error)) return false;
    std::vector<std::string> arguments;
    // Owner "tun0" gives "-x -a tun0" with openresolv and "-a tun0" otherwise.
    if (openresolv_) arguments.push_back("-x");
    arguments.push_back("-a");
    arguments.push_back(owner);
    return runProgram(arguments, renderResolvConf(config), error);
}

bool ResolvconfDnsConfigurator::clearOverride(const std::string& owner, const Dictionary&, std::string& error) {
    if (!checkOwner(owner, error)) return false;
    // -f: an owner without a record is not an error.
    return runProgram({"-f", "-d", owner}, std::string(), error);
}

}  // namespace platform::systemconfiguration
