#pragma once

#include <optional>
#include <string>

namespace orbis {

// The tunnel's own address among the machine's interfaces, for the connection log line.
class IPHelper {
public:
    IPHelper() = delete;

    // openvpn's devices are tun0, tun1, ...; charon's user-space IPsec device is ipsec0.
    static constexpr const char* kOpenVPNInterfacePrefix = "tun";
    static constexpr const char* kIKEv2InterfacePrefix = "ipsec";

    // The numeric IPv4 address beginning with `addressPrefix` of an interface whose name begins
    // with `interfacePrefix`; when several match, the one listed last. None when there is none or
    // the interfaces cannot be listed. Reads the calling thread's network namespace.
    static std::optional<std::string> tunnelAddress(const std::string& interfacePrefix, const std::string& addressPrefix);
    // The same with the address prefix of the settings (AppSettings::tunnelAddressPrefix).
    static std::optional<std::string> tunnelAddress(const std::string& interfacePrefix);
};

}  // namespace orbis
