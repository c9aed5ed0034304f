#pragma once

#include <memory>
#include <string>

#include "servicemanagement/HelperInstaller.h"
#include "systemconfiguration/CommandRunner.h"

namespace platform::servicemanagement {

// The production installer of the desktop application: runs the installed helper-installation
// program as root through pkexec (polkit asks for an administrator's approval), without
// arguments; that program registers the helper (ServiceRegistration.h) from paths it knows
// itself, so nothing the application chooses reaches the privileged side.
//
// pkexec exits with 126 when the authentication dialog was dismissed and with 127 when the caller
// is not authorized or no authorization could be obtained; both mean "not approved". Any other
// non-zero status is the helper's own failure, whose output is kept for the log.
class PkexecHelperInstaller final : public HelperInstaller {
  public:
    struct Options {
        std::string pkexecPath = "/usr/bin/pkexec";
        std::string installerExecutable;  // absolute, root-owned path of the installation program
    };

    PkexecHelperInstaller(Options options, std::shared_ptr<systemconfiguration::CommandRunner> runner);
    InstallResult install(const std::string& label) override;

  private:
    Options options_;
    std::shared_ptr<systemconfiguration::CommandRunner> runner_;
};

}  // namespace platform::servicemanagement
