/*
 * Puts the DNS servers on the tunnel's network link by calling systemd-resolved over D-Bus.
 * Applying checks the input, turns the interface name into an index and the servers into raw
 * bytes, then loads sd-bus, connects and makes three calls in order, reverting the link if one
 * fails. Clearing takes the link name from the kept dictionary, not from the object, so it also
 * works in a later process that was given no interface. Each operation opens its own connection
 * and closes it on return; the loaded function table is shared by the whole process.
 */
#include "systemconfiguration/ResolvedDnsConfigurator.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <net/if.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace platform::systemconfiguration {
namespace {

const char* const kService = "org.freedesktop.resolve1";
const char* const kPath = "/org/freedesktop/resolve1";
const char* const kManager = "org.freedesktop.resolve1.Manager";
// Ten seconds in microseconds, the unit sd_bus_call() takes. It holds per call, so an apply that
// makes three calls and a revert can wait about 40 seconds.
constexpr std::uint64_t kCallTimeoutUsec = 10'000'000;

// sd-bus, loaded from libsystemd only when systemd-resolved is the mechanism: the DNS tool runs at
// every tunnel up and down, and on machines without resolved it starts without libsystemd and
// the six libraries that come with it.
struct SdBus {
    // decltype takes just the types from the header, so the signatures are checked by the compiler
    // without linking against libsystemd.
    decltype(&::sd_bus_open_system) open_system = nullptr;
    decltype(&::sd_bus_new) bus_new = nullptr;
    decltype(&::sd_bus_set_address) set_address = nullptr;
    decltype(&::sd_bus_set_bus_client) set_bus_client = nullptr;
    decltype(&::sd_bus_start) start = nullptr;
    decltype(&::sd_bus_unref) unref = nullptr;
    decltype(&::sd_bus_flush_close_unref) flush_close_unref = nullptr;
    decltype(&::sd_bus_message_new_method_call) message_new_method_call = nullptr;
    decltype(&::sd_bus_message_append) message_append = nullptr;
    decltype(&::sd_bus_message_append_array) message_append_array = nullptr;
    decltype(&::sd_bus_message_open_container) message_open_container = nullptr;
    decltype(&::sd_bus_message_close_container) message_close_container = nullptr;
    decltype(&::sd_bus_message_unref) message_unref = nullptr;
    decltype(&::sd_bus_call) call = nullptr;
    decltype(&::sd_bus_error_free) error_free = nullptr;
};

// `Function` is deduced from the field passed in, so the looked-up symbol gets that field's exact
// pointer type.
template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The loaded library, or null (with `error`) where it is missing. Loaded once per process and
// never unloaded.
const SdBus* sdBus(std::string& error) {
    // The static is initialised once, even with several threads, and a failure is remembered as
    // well: later calls do not try to load again.
    static const std::unique_ptr<SdBus> loaded = []() -> std::unique_ptr<SdBus> {
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        auto sd = std::make_unique<SdBus>();
        // One missing symbol rejects the whole table, so code that holds an SdBus can call every
        // pointer without testing it.
        bool ok = resolve(library, "sd_bus_open_system", sd->open_system) &&
                  resolve(library, "sd_bus_new", sd->bus_new) &&
                  resolve(library, "sd_bus_set_address", sd->set_address) &&
                  resolve(library, "sd_bus_set_bus_client", sd->set_bus_client) &&
                  resolve(library, "sd_bus_start", sd->start) && resolve(library, "sd_bus_unref", sd->unref) &&
                  resolve(library, "sd_bus_flush_close_unref", sd->flush_close_unref) &&
                  resolve(library, "sd_bus_message_new_method_call", sd->message_new_method_call) &&
                  resolve(library, "sd_bus_message_append", sd->message_append) &&
                  resolve(library, "sd_bus_message_append_array", sd->message_append_array) &&
                  resolve(library, "sd_bus_message_open_container", sd->message_open_container) &&
                  resolve(library, "sd_bus_message_close_container", sd->message_close_container) &&
                  resolve(library, "sd_bus_message_unref", sd->message_unref) &&
                  resolve(library, "sd_bus_call", sd->call) && resolve(library, "sd_bus_error_free", sd->error_free);
        if (!ok) return nullptr;
        return sd;
    }();
    // Set outside the initialiser, so that every call after a failed load reports the error, not
    // just the first.
    if (!loaded) error = "cannot reach systemd-resolved: libsystemd.so.0 cannot be loaded";
    return loaded.get();
}

// The deleters carry the table because the functions are known only at run time. It lives as long
// as the process, so the plain pointer stays valid. unique_ptr does not run a deleter on null, so
// a failed connection needs no special case.
struct BusUnref {
    const SdBus* sd;
    void operator()(sd_bus* bus) const { sd->flush_close_unref(bus); }
};
struct MessageUnref {
    const SdBus* sd;
    void operator()(sd_bus_message* message) const { sd->message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// One argument list of a Manager method, appended in order by `append`.
using Append = std::function<int(sd_bus_message*)>;

// Connects to the system bus, or to `busAddress` when one is given. The caller owns the result,
// which is null with `error` set on failure.
Bus connect(const SdBus& sd, const std::string& busAddress, std::string& error) {
    sd_bus* bus = nullptr;
    int r = 0;
    if (busAddress.empty()) {
        r = sd.open_system(&bus);
    } else {
        r = sd.bus_new(&bus);
        if (r >= 0) r = sd.set_address(bus, busAddress.c_str());
        // Makes sd-bus greet a message bus broker when it starts, as opening the system bus does
        // by itself. It has to be set before start().
        if (r >= 0) r = sd.set_bus_client(bus, 1);
        if (r >= 0) r = sd.start(bus);
    }
    if (r < 0) {
        // A connection that never came up has nothing to flush, so the reference is simply
        // dropped. `bus` is still null when its creation failed.
        if (bus != nullptr) sd.unref(bus);
        error = std::string("cannot reach systemd-resolved: ") + std::strerror(-r);
        return Bus(nullptr, BusUnref{&sd});
    }
    return Bus(bus, BusUnref{&sd});
}

// Builds one Manager method call, sends it and waits for the answer. The reply's content is not
// read; success means that the service returned no error.
bool call(const SdBus& sd, sd_bus* bus, const char* method, const Append& append, std::string& error) {
    sd_bus_message* raw = nullptr;
    int r = sd.message_new_method_call(bus, &raw, kService, kPath, kManager, method);
    Message message(raw, MessageUnref{&sd});
    // `append` runs only when the message exists, so it never gets null. The sd-bus functions
    // return negative errno values, hence strerror(-r).
    if (r >= 0) r = append(message.get());
    if (r < 0) {
        error = std::string(method) + " failed: cannot build the call: " + std::strerror(-r);
        return false;
    }
    sd_bus_error busError = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd.call(bus, message.get(), kCallTimeoutUsec, &busError, &reply);
    // The reply stays null when the call failed, which sd_bus_message_unref() accepts.
    sd.message_unref(reply);
    if (r >= 0) {
        sd.error_free(&busError);
        return true;
    }
    // The D-Bus error name is preferred; errno text stands in when none was set. Both strings are
    // copied before error_free(), which releases what busError holds.
    std::string name = busError.name != nullptr ? busError.name : std::strerror(-r);
    std::string text = busError.message != nullptr ? busError.message : "";
    if (text.size() > 200) text.resize(200);
    sd.error_free(&busError);
    error = std::string(method) + " failed: " + name + " " + text;
    return false;
}

// An address in network byte order: 4 bytes for AF_INET, 16 for AF_INET6.
struct LinkAddress {
    int family = 0;
    std::vector<unsigned char> bytes;
};

// a(iay): the servers as address family and bytes.
int appendAddresses(const SdBus& sd, sd_bus_message* m, int index, const std::vector<LinkAddress>& addresses) {
    int r = sd.message_append(m, "i", index);
    if (r >= 0) r = sd.message_open_container(m, 'a', "(iay)");
    for (const auto& a : addresses) {
        if (r >= 0) r = sd.message_open_container(m, 'r', "iay");
        if (r >= 0) r = sd.message_append(m, "i", a.family);
        if (r >= 0) r = sd.message_append_array(m, 'y', a.bytes.data(), a.bytes.size());
        if (r >= 0) r = sd.message_close_container(m);
    }
    if (r >= 0) r = sd.message_close_container(m);
    return r;
}

// a(sb): each search domain, then "." as a routing-only domain.
int appendDomains(const SdBus& sd, sd_bus_message* m, int index, const std::vector<std::string>& searchDomains) {
    // The flag tells resolved whether a domain is for routing only. With "corp" as the one search
    // domain the list is ("corp", false), (".", true). The booleans are passed as int, which
    // sd-bus expects for 'b'.
    int r = sd.message_append(m, "i", index);
    if (r >= 0) r = sd.message_open_container(m, 'a', "(sb)");
    for (const auto& d : searchDomains) {
        if (r >= 0) r = sd.message_append(m, "(sb)", d.c_str(), 0);
    }
    // "." is the root of all names, so lookups that no more specific domain claims are routed to
    // this link. It is sent even when there are no search domains.
    if (r >= 0) r = sd.message_append(m, "(sb)", ".", 1);
    if (r >= 0) r = sd.message_close_container(m);
    return r;
}

}  // namespace

bool isInterfaceName(const std::string& name) {
    // Linux allows 16 bytes for an interface name including the final null, so 15 characters is
    // the longest.
    return !name.empty() && name.size() <= 15 && name != "." && name != ".." && hasOnlyNameCharacters(name);
}

ResolvedDnsConfigurator::ResolvedDnsConfigurator(std::string tunnelInterface, FileSystemRoot fileSystem,
                                                 std::string busAddress)
    : tunnelInterface_(std::move(tunnelInterface)), fs_(std::move(fileSystem)), busAddress_(std::move(busAddress)) {}

Dictionary ResolvedDnsConfigurator::keepForOverride(const std::string&, const Dictionary&) {
    // The name is kept, not the index, and clearOverride() looks the index up afresh.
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
    // if_nametoindex() gives 0 for an unknown name; real indexes start at 1.
    if (index == 0) {
        error = "the tunnel interface " + tunnelInterface_ + " does not exist";
        return false;
    }
    std::vector<LinkAddress> addresses;
    for (const auto& server : config.servers) {
        // inet_pton() writes 4 bytes for IPv4 and 16 for IPv6, so this buffer fits both. Only the
        // bytes written are copied.
        unsigned char bytes[16];
        if (::inet_pton(AF_INET, server.c_str(), bytes) == 1) {
            addresses.push_back({AF_INET, std::vector<unsigned char>(bytes, bytes + 4)});
        } else if (::inet_pton(AF_INET6, server.c_str(), bytes) == 1) {
            addresses.push_back({AF_INET6, std::vector<unsigned char>(bytes, bytes + 16)});
        }
    }

    const SdBus* sd = sdBus(error);
    if (sd == nullptr) return false;
    Bus bus = connect(*sd, busAddress_, error);
    if (!bus) return false;
    // && stops at the first call that fails, and `error` then names that method.
    bool ok = call(*sd, bus.get(), "SetLinkDNS",
                   [&](sd_bus_message* m) { return appendAddresses(*sd, m, index, addresses); }, error) &&
              call(*sd, bus.get(), "SetLinkDomains",
                   [&](sd_bus_message* m) { return appendDomains(*sd, m, index, config.searchDomains); }, error) &&
              call(*sd, bus.get(), "SetLinkDefaultRoute",
                   [&](sd_bus_message* m) { return sd->message_append(m, "ib", index, 1); }, error);
    // Earlier calls may already have changed the link, so its settings are reverted. The revert
    // writes to its own string, which keeps the error that caused it.
    if (!ok) {
        std::string ignored;
        call(*sd, bus.get(), "RevertLink", [&](sd_bus_message* m) { return sd->message_append(m, "i", index); },
             ignored);
    }
    return ok;
}

bool ResolvedDnsConfigurator::clearOverride(const std::string& owner, const Dictionary& kept, std::string& error) {
    if (!checkOwner(owner, error)) return false;
    // `kept` may be null or have another shape. The type tests come before get(), which would
    // throw on a value that is not a string.
    std::string link = kept.is_object() && kept.contains("link") && kept["link"].is_string()
                           ? kept["link"].get<std::string>()
                           : std::string();
    if (!isInterfaceName(link)) return true;  // no override of this owner on record
    int index = static_cast<int>(::if_nametoindex(link.c_str()));
    // A link that is gone took its DNS settings with it.
    if (index == 0) return true;
    // Reached only when there is a link to revert, so a clear with nothing to do needs neither
    // libsystemd nor the bus.
    const SdBus* sd = sdBus(error);
    if (sd == nullptr) return false;
    Bus bus = connect(*sd, busAddress_, error);
    // RevertLink drops all the per-link DNS settings at once: servers, domains and default route.
    return bus && call(*sd, bus.get(), "RevertLink",
                       [&](sd_bus_message* m) { return sd->message_append(m, "i", index); }, error);
}

}  // namespace platform::systemconfiguration
