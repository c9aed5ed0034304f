#include "systemconfiguration/ResolvedDnsConfigurator.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>


namespace platform::systemconfiguration {
namespace {

const char* const kService = "org.freedesktop.resolve1";
const char* const kPath = "/org/freedesktop/resolve1";
const char* const kManager = "org.freedesktop.resolve1.Manager";
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// One argument list of a Manager method, appended in order by `append`.
using Append = std::function<int(sd_bus_message*)>;

Bus connect(const std::string& busAddress, std::string& error) {
    sd_bus* bus = nullptr;
    int r = 0;
    if (busAddress.empty()) {
        r = sd_bus_open_system(&bus);
    } else {
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, busAddress.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    }
    if (r < 0) {
        if (bus != nullptr) sd_bus_unref(bus);
        error = std::string("cannot reach systemd-resolved: ") + std::strerror(-r);
        return nullptr;
    }
    return Bus(bus);
}

bool call(sd_bus* bus, const char* method, const Append& append, std::string& error) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, kService, kPath, kManager, method);
    Message message(raw);
    if (r >= 0) r = append(message.get());
    if (r < 0) {
        error = std::string(method) + " failed: cannot build the call: " + std::strerror(-r);
        return false;
    }
    sd_bus_error busError = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus, message.get(), kCallTimeoutUsec, &busError, &reply);
    sd_bus_message_unref(reply);
    if (r >= 0) {
        sd_bus_error_free(&busError);
        return true;
    }
    std::string name = busError.name != nullptr ? busError.name : std::strerror(-r);
    std::string text = busError.message != nullptr ? busError.message : "";
    if (text.size() > 200) text.resize(200);
    sd_bus_error_free(&busError);
    error = std::string(method) + " failed: " + name + " " + text;
    return false;
}

struct LinkAddress {
    int family = 0;
    std::vector<unsigned char> bytes;
};

// a(iay): the servers as address family and bytes.
int appendAddresses(sd_bus_message* m, int index, const std::vector<LinkAddress>& addresses) {
    int r = sd_bus_message_append(m, "i", index);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(iay)");
    for (const auto& a : addresses) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iay");
        if (r >= 0) r = sd_bus_message_append(m, "i", a.family);
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', a.bytes.data(), a.bytes.size());
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// a(sb): each search domain, then "." as a routing-only domain.
int appendDomains(sd_bus_message* m, int index, const std::vector<std::string>& searchDomains) {
    int r = sd_bus_message_append(m, "i", index);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sb)");
    for (const auto& d : searchDomains) {
        if (r >= 0) r = sd_bus_message_append(m, "(sb)", d.c_str(), 0);
    }
    if (r >= 0) r = sd_bus_message_append(m, "(sb)", ".", 1);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

}  // namespace

bool isInterfaceName(const std::string& name) {
    return !name.empty() && name.size() <= 15 && name != "." && name != ".." && hasOnlyNameCharacters(name);
}

ResolvedDnsConfigurator::ResolvedDnsConfigurator(std::string tunnelInterface, FileSystemRoot fileSystem,
                                                 std::string busAddress)
    : tunnelInterface_(std::move(tunnelInterface)), fs_(std::move(fileSystem)), busAddress_(std::move(busAddress)) {}

Dictionary ResolvedDnsConfigurator::keepForOverride(const std::string&, const Dictionary&) {
    return Dictionary{{"link", tunnelInterface_}};
}

std::optional<ResolverConfig> ResolvedDnsConfigurator::current() {
    return readResolvConf(fs_);
}

bool ResolvedDnsConfigurator::applyOverride(const std::string& owner, const ResolverConfig& config,
                                            std::string& error) {
    if (!checkOverride(owner, config, error)) return false;
    if (!isInterfaceName(tunnelInterface_)) {
        error = "no tunnel interface to put the DNS servers on";
        return false;
    }
    int index = static_cast<int>(::if_nametoindex(tunnelInterface_.c_str()));
    if (index == 0) {
        error = "the tunnel interface " + tunnelInterface_ + " does not exist";
        return false;
    }
    std::vector<LinkAddress> addresses;
    for (const auto& server : config.servers) {
        unsigned char bytes[16];
        if (::inet_pton(AF_INET, server.c_str(), bytes) == 1) {
            addresses.push_back({AF_INET, std::vector<unsigned char>(bytes, bytes + 4)});
        } else if (::inet_pton(AF_INET6, server.c_str(), bytes) == 1) {
            addresses.push_back({AF_INET6, std::vector<unsigned char>(bytes, bytes + 16)});
        }
    }

    Bus bus = connect(busAddress_, error);
    if (!bus) return false;
    bool ok =
        call(bus.get(), "SetLinkDNS", [&](sd_bus_message* m) { return appendAddresses(m, index, addresses); },
             error) &&
        call(bus.get(), "SetLinkDomains",
             [&](sd_bus_message* m) { return appendDomains(m, index, config.searchDomains); }, error) &&
        call(bus.get(), "SetLinkDefaultRoute",
             [&](sd_bus_message* m) { return sd_bus_message_append(m, "ib", index, 1); }, error);
    if (!ok) {
        std::string ignored;
        call(bus.get(), "RevertLink", [&](sd_bus_message* m) { return sd_bus_message_append(m, "i", index); },
             ignored);
    }
    return ok;
}

bool ResolvedDnsConfigurator::clearOverride(const std::string& owner, const Dictionary& kept, std::string& error) {
    if (!checkOwner(owner, error)) return false;
    std::string link = kept.is_object() && kept.contains("link") && kept["link"].is_string()
                           ? kept["link"].get<std::string>()
                           : std::string();
    if (!isInterfaceName(link)) return true;  // no override of this owner on record
    int index = static_cast<int>(::if_nametoindex(link.c_str()));
    // A link that is gone took its DNS settings with it.
    if (index == 0) return true;
    Bus bus = connect(busAddress_, error);
    return bus && call(bus.get(), "RevertLink",
                       [&](sd_bus_message* m) { return sd_bus_message_append(m, "i", index); }, error);
}

}  // namespace platform::systemconfiguration
