#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "servicemanagement/HelperInstaller.h"
#include "systemconfiguration/CommandRunner.h"

namespace platform::servicemanagement {

// The privileged half of an installation, run as root by the helper itself ("--install").
//
// Where PID 1 is systemd (the folder /run/systemd/system exists), the hardened unit is written to
// <unitDirectory>/<label>.service (0644, replaced atomically), systemd reloads its units and the
// unit is enabled and (re)started. Elsewhere there is no service manager to hand the helper to:
// the helper executable is started standalone, detached from the caller (own session, standard
// input from /dev/null, output appended to the log file), and the installation waits until its
// socket exists.
struct ServiceJob {
    std::string label;
    std::string unitText;    // the unit file's contents
    std::string executable;  // absolute path of the helper, started standalone
    std::vector<std::string> standaloneArguments;
    std::string socketPath;     // appears once the standalone helper listens
    std::string standaloneLog;  // standard output and error of the standalone helper
    std::string unitDirectory = "/etc/systemd/system";
    std::string systemctlPath = "/usr/bin/systemctl";
    std::string systemdRunFolder = "/run/systemd/system";
    std::chrono::milliseconds startLimit = std::chrono::seconds(10);
};

bool systemdIsRunning(const std::string& systemdRunFolder = "/run/systemd/system");

InstallResult registerService(const ServiceJob& job, systemconfiguration::CommandRunner& runner);

}  // namespace platform::servicemanagement
