// The DNS tool that openvpn runs as its up script ("set") and down script ("restore"). The
// composition root: it wires the machine's dynamic store to the command handling and writes its
// log lines to standard error (the journal when run under systemd). It runs at every tunnel up and
// down, so it loads no Qt and starts about as fast as a bare process.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "OvpnDnsKit/OpenVPNHelperDNSManager.h"
#include "diagnostics/Diagnostics.h"
#include "systemconfiguration/CommandRunner.h"
#include "systemconfiguration/ResolvedDnsConfigurator.h"
#include "systemconfiguration/SystemDynamicStore.h"

extern char** environ;

namespace {

constexpr const char* kIdentifier = "com.talvion.macos.orbis.ovpnDnsManager";

void writeLine(const char* level, const std::string& text) {
    std::string line =
        std::string(kIdentifier) + "[" + std::to_string(::getpid()) + "]: " + level + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    platform::diagnostics::setSink([](platform::diagnostics::Severity severity, const std::string& text) {
        writeLine(severity == platform::diagnostics::Severity::error ? "error" : "info", text);
    });
    std::vector<std::string> args(argv, argv + argc);
    const auto environment = OvpnDnsKit::OpenVPNHelperDNSManager::environmentFrom(environ);

    // openvpn names its tunnel device in "dev"; systemd-resolved attaches the servers to it.
    std::string tunnelInterface;
    if (auto dev = environment.find("dev");
        dev != environment.end() && platform::systemconfiguration::isInterfaceName(dev->second)) {
        tunnelInterface = dev->second;
    }
    platform::systemconfiguration::ProcessCommandRunner runner;
    auto store = platform::systemconfiguration::makeSystemDynamicStore(runner, tunnelInterface);
    OvpnDnsKit::OpenVPNHelperDNSManager manager(
        kIdentifier, *store,
        [](OvpnDnsKit::OpenVPNHelperDNSManager::LogLevel level, const std::string& text) {
            writeLine(level == OvpnDnsKit::OpenVPNHelperDNSManager::LogLevel::error ? "error" : "info", text);
        });
    return manager.start(args, environment);
}
