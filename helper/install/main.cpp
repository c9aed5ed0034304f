// com.talvion.macos.orbis.helper-install: the privileged half of the helper's installation. The
// desktop application runs it as root through pkexec, without arguments; everything it does comes
// from the paths the build was configured with (OrbisInstallLayout.h, under the install prefix).
// First it refuses program folders that anyone but root could write (the helper runs code from
// there as root). It writes the helper's settings file when there is none, creates the operator
// group it names when missing and adds the user who asked for the installation (pkexec's
// PKEXEC_UID). Where PID 1 is systemd it writes the hardened unit, reloads systemd and
// (re)starts the service; elsewhere it starts the installed helper standalone. Exit status 0
// when the helper runs, 1 when the installation failed, 2 on misuse.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "OrbisInstallLayout.h"
#include "OvpnBridgeKit/HelperConfiguration.h"
#include "OvpnBridgeKit/HelperInterface.h"
#include "UnitText.h"
#include "servicemanagement/InstallSafety.h"
#include "servicemanagement/ServiceRegistration.h"

namespace {

// The uid pkexec ran us for, if it says.
std::optional<uid_t> requestingUid() {
    const char* text = std::getenv("PKEXEC_UID");
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return std::nullopt;
    return static_cast<uid_t>(value);
}

// The settings file as it is, or the build's defaults written to it when there is none (0644,
// root's, replaced atomically). Empty optional and `error` set when it is unusable.
std::optional<OvpnBridgeKit::HelperConfiguration> settings(std::string& error) {
    const std::string path = orbis::install::kHelperConfigFile;
    try {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return OvpnBridgeKit::HelperConfiguration::load(path);
        const auto config = OvpnBridgeKit::HelperConfiguration::defaults();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const std::string staging = path + ".new";
        ::unlink(staging.c_str());
        const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error(staging + ": " + std::strerror(errno));
        const std::string text = config.text();
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                             ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        if (!written || ::rename(staging.c_str(), path.c_str()) != 0) {
            ::unlink(staging.c_str());
            throw std::runtime_error(path + ": cannot be written");
        }
        return config;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

}  // namespace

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
    // Before anything is written: root runs code from these folders.
    const std::string folders[] = {orbis::install::kProgramFolder, orbis::install::kHelperBinariesFolder,
                                   std::filesystem::path(orbis::install::kHelperConfigFile).parent_path().string()};
    for (const auto& folder : folders) {
        if (auto problem = platform::servicemanagement::unsafeInstallFolder(folder)) {
            std::fprintf(stderr, "refusing to install the helper from %s: %s\n", folder.c_str(), problem->c_str());
            return 1;
        }
    }
    std::string error;
    const auto config = settings(error);
    if (!config) {
        std::fprintf(stderr, "the helper's settings are not usable: %s\n", error.c_str());
        return 1;
    }
    platform::systemconfiguration::ProcessCommandRunner runner;
    error = platform::servicemanagement::ensureOperator(config->operatorGroup, requestingUid(), runner);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    platform::servicemanagement::ServiceJob job;
    job.label = "com.talvion.macos.orbis.helper";
    job.unitText = kHelperUnitText;
    job.executable = orbis::install::kHelperExecutable;
    job.socketPath = OvpnBridgeKit::HelperInterface::kDefaultSocketPath;
    job.standaloneLog = "/var/log/com.talvion.macos.orbis.helper.log";
    const auto result = platform::servicemanagement::registerService(job, runner);
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", result.error->message.c_str());
        return 1;
    }
    return 0;
}
