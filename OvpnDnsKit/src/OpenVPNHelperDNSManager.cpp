/*
 * Turns the tool's command line into calls on dnsService, log lines and an exit status. start
 * picks the command. set takes the servers of the dns= argument, or the pushed ones when that
 * yields none, and has them checked before the store is written; a failed write is followed by
 * restoreDns.
 */
#include "OvpnDnsKit/OpenVPNHelperDNSManager.h"

#include "systemconfiguration/ResolverConfig.h"

namespace OvpnDnsKit {
namespace {

std::string joined(const std::vector<std::string>& list) {
    std::string s;
    for (const auto& e : list) s += (s.empty() ? "" : ", ") + e;
    return s;
}

constexpr size_t kArgumentLimit = 4096;

}  // namespace

OpenVPNHelperDNSManager::OpenVPNHelperDNSManager(std::string identifier,
                                                 platform::systemconfiguration::DynamicStore& store, Log log)
    : dnsService(std::move(identifier), DnsManager(SystemConfiguration(store))), log_(std::move(log)) {}

OpenVPNHelperDNSManager::Servers OpenVPNHelperDNSManager::dnsFromArguments(
    const std::vector<std::string>& args) {
    Servers result;
    for (const auto& arg : args) {
        auto at = arg.find("dns=");
        if (at == std::string::npos) continue;
        // The limit covers the whole argument, including what precedes "dns=". Arguments without
        // "dns=" are skipped before this check, whatever their length.
        if (arg.size() > kArgumentLimit) {
            result.error = "the dns= argument is too long";
            result.servers.clear();
            return result;
        }
        std::vector<std::string> servers;
        const std::string value = arg.substr(at + 4);
        size_t start = 0;
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            if (comma == std::string::npos) comma = value.size();
            std::string piece = value.substr(start, comma - start);
            if (!piece.empty()) {
                // A bad address refuses the command even when a later dns= argument is good.
                if (!platform::systemconfiguration::isIpAddress(piece)) {
                    result.error = "\"" + loggable(piece) + "\" in the dns= argument is not an IP address";
                    result.servers.clear();
                    return result;
                }
                servers.push_back(piece);
            }
            start = comma + 1;
        }
        // The last dns= argument decides, also when it names no server.
        result.servers = servers;
    }
    return result;
}

Environment OpenVPNHelperDNSManager::environmentFrom(char** envp) {
    Environment environment;
    for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // The split is at the first '=', so "X=a=b" gives X the value "a=b". emplace keeps the
        // first entry when a name occurs twice.
        environment.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return environment;
}

int OpenVPNHelperDNSManager::start(const std::vector<std::string>& args, const Environment& environment) {
    if (args.size() < 2) {
        log_(LogLevel::error, "no command given (expected \"set\" or \"restore\"); nothing changed");
        return exitBadInput;
    }
    if (args[1] == "set") return set(args, environment);
    if (args[1] == "restore") return restore();
    log_(LogLevel::error,
         "unknown command \"" + loggable(args[1]) + "\" (expected \"set\" or \"restore\"); nothing changed");
    return exitBadInput;
}

int OpenVPNHelperDNSManager::set(const std::vector<std::string>& args, const Environment& environment) {
    // start has checked that args holds at least two entries, so begin() + 2 does not pass the
    // end.
    Servers fromArguments = dnsFromArguments(std::vector<std::string>(args.begin() + 2, args.end()));
    if (fromArguments.error) {
        log_(LogLevel::error, "set refused: " + *fromArguments.error + "; nothing changed");
        return exitBadInput;
    }
    std::vector<std::string> servers = fromArguments.servers;
    std::string source = "the dns= argument";
    // "dns=" without a server also ends up here and defers to the pushed options.
    if (servers.empty()) {
        ForeignOptionParser::Result pushed = ForeignOptionParser::dnsOptions(environment);
        for (const auto& w : pushed.warnings) log_(LogLevel::error, "set: " + w);
        if (pushed.error) {
            log_(LogLevel::error, "set refused: " + *pushed.error + "; nothing changed");
            return exitBadInput;
        }
        servers = pushed.servers;
        source = "the servers the VPN server pushed";
    }
    if (servers.empty()) {
        log_(LogLevel::info, "set: no DNS servers given or pushed; DNS left as it is");
        return exitSuccess;
    }
    std::string error;
    if (!dnsService.setDns(servers, error)) {
        std::string undo;
        // restoreDns goes by the marker. Without one it just removes stray backups; with one it
        // puts the backups back, and when the marker is from an earlier set, that set is undone as
        // well.
        bool undone = dnsService.restoreDns(undo);
        log_(LogLevel::error,
             "set failed: " + error + "; " +
                 (undone ? "previous DNS put back" : "putting back the previous DNS failed too: " + undo));
        return exitFailure;
    }
    log_(LogLevel::info, "set: DNS servers " + joined(servers) + " from " + source + " in place");
    return exitSuccess;
}

int OpenVPNHelperDNSManager::restore() {
    std::string error;
    // Without a marker this still succeeds, so a restore with no set before it, or a second one in
    // a row, exits with 0.
    if (!dnsService.restoreDns(error)) {
        log_(LogLevel::error, "restore failed: " + error + "; the backups are kept for the next restore");
        return exitFailure;
    }
    log_(LogLevel::info, "restore: previous DNS in place");
    return exitSuccess;
}

}  // namespace OvpnDnsKit
