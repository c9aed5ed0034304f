/*
 * Walks the machine's IPv4 interface addresses and picks one by the beginning of its interface
 * name and of its numeric text.
 */
#include "Helpers/IPHelper.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <memory>

#include "Core/AppSettings.h"

namespace orbis {

std::optional<std::string> IPHelper::tunnelAddress(const std::string& interfacePrefix, const std::string& addressPrefix) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    // Frees the list on every return path, so anything kept from an entry must be copied out
    // first.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);

    std::optional<std::string> found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, which the family check below would
        // dereference.
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        if (entry->ifa_addr->sa_family != AF_INET) continue;
        if (std::string_view(entry->ifa_name).rfind(interfacePrefix, 0) != 0) continue;
        std::array<char, 1025> host{};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        const std::string text(host.data());
        if (text.rfind(addressPrefix, 0) == 0) found = text;
    }
    return found;
}

std::optional<std::string> IPHelper::tunnelAddress(const std::string& interfacePrefix) {
    return tunnelAddress(interfacePrefix, AppSettings().tunnelAddressPrefix());
}

}  // namespace orbis
