#pragma once

// The application–helper interface: selector names and argument keys of both directions.
// The wire format (framing, message objects, error codes) is platform/ipc/PROTOCOL.md; the
// meaning of each message is in OvpnBridgeKit/HELPER_INTERFACE.md. Both sides use these names.

#include <cstddef>

namespace OvpnBridgeKit::HelperInterface {

// Where the installed helper listens. The folder is root's; the socket is open to every local
// user, and the helper admits only callers signed like itself.
inline constexpr const char* kDefaultSocketPath = "/run/com.talvion.macos.orbis.helper/helper.sock";

// Exported by the helper (OpenVPNHelperServiceConnection).
namespace Service {
inline constexpr const char* kState = "state";                                       // -> {"state": int}
inline constexpr const char* kConnectionIdentifier = "connectionIdentifier";         // -> {"identifier": text}
inline constexpr const char* kConnectionConnectedDate = "connectionConnectedDateWithCompletionHandler:";  // -> {"date": ms|null}
inline constexpr const char* kHelperVersion = "helperVersionWithCompletionHandler:";  // -> {"version": text}
inline constexpr const char* kConnect =
    "connectWithIdentifier:resourcesPath:configPath:dns:username:password:withReply:";  // answered only on failure
inline constexpr const char* kDisconnect = "disconnect";                              // one-way
}  // namespace Service

// Exported by the application (OpenVPNHelperAppConnection); all one-way.
namespace App {
inline constexpr const char* kStateChanged = "stateChangedWithState:identifier:";  // {"state", "identifier"}
inline constexpr const char* kFailedToConnect = "failedToConnect";                 // {}
inline constexpr const char* kDataUsage = "dataUsageWithBytesIn:bytesOut:";         // {"bytesIn", "bytesOut"}
inline constexpr const char* kAssignIp = "assignIpWithIp:identifier:";               // {"ip", "identifier"}
inline constexpr const char* kRawOutput = "rawOutputWithOutput:";                    // {"output"}
}  // namespace App

namespace Key {
inline constexpr const char* kState = "state";
inline constexpr const char* kIdentifier = "identifier";
inline constexpr const char* kDate = "date";
inline constexpr const char* kVersion = "version";
inline constexpr const char* kResourcesPath = "resourcesPath";
inline constexpr const char* kConfigPath = "configPath";
inline constexpr const char* kDns = "dns";
inline constexpr const char* kUsername = "username";
inline constexpr const char* kPassword = "password";
inline constexpr const char* kBytesIn = "bytesIn";
inline constexpr const char* kBytesOut = "bytesOut";
inline constexpr const char* kIp = "ip";
inline constexpr const char* kOutput = "output";
}  // namespace Key

// Limits the helper enforces on connect arguments.
inline constexpr std::size_t kMaxIdentifierLength = 255;
inline constexpr std::size_t kMaxPathLength = 4096;
inline constexpr std::size_t kMaxDnsServers = 8;
inline constexpr std::size_t kMaxCredentialLength = 1024;

// Error domain of failures the helper reports in a connect reply (`failed` with this domain).
inline constexpr const char* kConnectErrorDomain = "OvpnBridgeKit.Driver.ConnectError";
inline constexpr const char* kHelperErrorDomain = "OvpnBridgeKit.Helper";

}  // namespace OvpnBridgeKit::HelperInterface
