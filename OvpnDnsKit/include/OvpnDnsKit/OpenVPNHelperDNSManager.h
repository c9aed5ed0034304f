#pragma once

#include <functional>
#include <string>
#include <vector>

#include "OvpnDnsKit/DnsService.h"
#include "OvpnDnsKit/ForeignOptionParser.h"

namespace OvpnDnsKit {

// The DNS tool's command handling. openvpn runs the tool as its up script
// ("<tool> set [dns=A,B] <openvpn's arguments>") and its down script ("<tool> restore ...").
class OpenVPNHelperDNSManager {
  public:
    enum class LogLevel { info, error };
    using Log = std::function<void(LogLevel, const std::string&)>;

    // Exit statuses of the tool.
    static constexpr int exitSuccess = 0;   // done, or nothing to do
    static constexpr int exitFailure = 1;   // the store or the resolver refused
    static constexpr int exitBadInput = 2;  // unknown command, malformed servers or options

    OpenVPNHelperDNSManager(std::string identifier, platform::systemconfiguration::DynamicStore& store,
                            Log log);

    // Runs the command in args[1] ("set" or "restore") and returns the exit status. Every outcome
    // ends in one summary line; bad input is logged and nothing is written.
    int start(const std::vector<std::string>& args, const Environment& environment);

    struct Servers {
        std::vector<std::string> servers;
        std::optional<std::string> error;
    };
    // The servers of the last argument that contains "dns=": its value split at ",", empty pieces
    // dropped, each an IP address. An empty list when no argument names servers.
    static Servers dnsFromArguments(const std::vector<std::string>& args);
    // The process environment as a map ("NAME=value" entries; entries without "=" are skipped).
    static Environment environmentFrom(char** envp);

    DnsService dnsService;

  private:
    int set(const std::vector<std::string>& args, const Environment& environment);
    int restore();

    Log log_;
};

}  // namespace OvpnDnsKit
