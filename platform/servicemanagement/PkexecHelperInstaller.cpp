/*
 * Asks pkexec to run the installation program and turns its exit status into an InstallResult.
 * Both configured paths are checked before the runner is called, so a missing pkexec or a relative
 * installer path ends in an error with no command started. The label goes into the failure
 * messages only; the command line does not carry it.
 */
#include "servicemanagement/PkexecHelperInstaller.h"

#include <unistd.h>

namespace platform::servicemanagement {
namespace {
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Cuts line ends and spaces from the end only, so that program output can close a one-line
// message: "boom\r\n" becomes "boom", and a text of nothing but these characters becomes empty.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}
}  // namespace

PkexecHelperInstaller::PkexecHelperInstaller(Options options,
                                             std::shared_ptr<systemconfiguration::CommandRunner> runner)
    : options_(std::move(options)), runner_(std::move(runner)) {}

InstallResult PkexecHelperInstaller::install(const std::string& label) {
    if (options_.pkexecPath.empty() || ::access(options_.pkexecPath.c_str(), X_OK) != 0) {
        return InstallResult::failure(InstallError::Kind::authorizationUnavailable,
                                      "no pkexec at " + options_.pkexecPath);
    }
    if (options_.installerExecutable.empty() || options_.installerExecutable[0] != '/') {
        return InstallResult::failure(InstallError::Kind::installFailed,
                                      "the installer's path is not absolute");
    }
    const auto outcome = runner_->run({options_.pkexecPath, options_.installerExecutable}, {});
    if (outcome.exitCode == 0) return InstallResult::success();
    if (outcome.exitCode == kPkexecDismissed || outcome.exitCode == kPkexecNotAuthorized) {
        return InstallResult::failure(
            InstallError::Kind::authorizationDenied,
            "installing " + label + " was not approved: " + trimmed(outcome.output));
    }
    // Any status but 0, 126 and 127 lands here, a negative one included.
    return InstallResult::failure(InstallError::Kind::installFailed,
                                  "installing " + label + " failed (status " +
                                      std::to_string(outcome.exitCode) + "): " + trimmed(outcome.output));
}

}  // namespace platform::servicemanagement
