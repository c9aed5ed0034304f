// com.talvion.macos.orbis.helper-install: the privileged half of the helper's installation. The
// desktop application runs it as root through pkexec, without arguments; everything it does comes
// from the paths the build was configured with (OrbisInstallLayout.h, under the install prefix).
// Where PID 1 is systemd it writes the hardened unit, reloads systemd and (re)starts the service;
// elsewhere it starts the installed helper standalone. Exit status 0 when the helper runs, 1 when
// the installation failed, 2 on misuse.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "OrbisInstallLayout.h"
#include "OvpnBridgeKit/HelperInterface.h"
#include "UnitText.h"
#include "servicemanagement/ServiceRegistration.h"

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: run through pkexec, without arguments\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "the helper can only be installed by root\n");
        return 2;
    }
    ::umask(022);
    platform::servicemanagement::ServiceJob job;
    job.label = "com.talvion.macos.orbis.helper";
    job.unitText = kHelperUnitText;
    job.executable = orbis::install::kHelperExecutable;
    job.socketPath = OvpnBridgeKit::HelperInterface::kDefaultSocketPath;
    job.standaloneLog = "/var/log/com.talvion.macos.orbis.helper.log";
    platform::systemconfiguration::ProcessCommandRunner runner;
    const auto result = platform::servicemanagement::registerService(job, runner);
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", result.error->message.c_str());
        return 1;
    }
    return 0;
}
