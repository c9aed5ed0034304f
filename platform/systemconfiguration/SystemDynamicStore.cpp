/*
 * Serves three kinds of key: the default route read from /proc/net/route, the resolver settings
 * reached through the configurator, and ordinary values kept in one JSON file. A call that needs
 * the file first checks the folder, then builds a Locked, which takes the lock and loads the
 * document; its destructor lets the lock go. A change is made in memory and saved once.
 * Withdrawals of DNS overrides run before that save, while a new override is applied to the
 * resolver only after it. Failures are returned as false or an empty optional.
 */
#include "systemconfiguration/SystemDynamicStore.h"

#include "diagnostics/Diagnostics.h"
#include "paths/StandardPaths.h"
#include "systemconfiguration/DnsConfiguratorSelection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace platform::systemconfiguration {
namespace {

using diagnostics::Severity;

// 1048576 bytes, tested both on loading and before saving, so that save() refuses a document the
// next load would reject.
constexpr size_t kStoreLimit = 1 << 20;

void storeReport(Severity severity, const std::string& text) {
    diagnostics::report(severity, "[DynamicStore] " + text);
}

// Default routes of /proc/net/route: destination and mask 0, flag RTF_UP; the lowest metric wins.
std::optional<Dictionary> parseDefaultRoute(const std::string& table) {
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // header
    std::optional<Dictionary> best;
    long bestMetric = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        // Only the first eight columns matter; a line with fewer is skipped.
        if (!(f >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination != "00000000" || mask != "00000000" || (flagBits & 0x1) == 0) continue;
        long m = std::strtol(metric.c_str(), nullptr, 10);
        // On equal metrics the earlier line stays: with 100, 50 and 50 the second line is chosen.
        if (best && m >= bestMetric) continue;
        // The first octet is the lowest byte: "0101A8C0" gives 0xC0, 0xA8, 0x01, 0x01, which is
        // 192.168.1.1.
        unsigned long gw = std::strtoul(gateway.c_str(), nullptr, 16);  // little-endian in the table
        std::string router = std::to_string(gw & 0xff) + "." + std::to_string((gw >> 8) & 0xff) + "." +
                             std::to_string((gw >> 16) & 0xff) + "." + std::to_string((gw >> 24) & 0xff);
        Dictionary d = {{"PrimaryInterface", iface}, {"PrimaryService", iface}};
        // A zero gateway means the route has no next hop, so "Router" is left out rather than
        // given as 0.0.0.0.
        if (gw != 0) d["Router"] = router;
        best = d;
        bestMetric = m;
    }
    return best;
}

// "ServerAddresses" is present even when the list is empty; the other two keys appear only when
// there is something to report.
Dictionary toDictionary(const ResolverConfig& config) {
    Dictionary d = {{"ServerAddresses", config.servers}};
    if (!config.searchDomains.empty()) d["SearchDomains"] = config.searchDomains;
    if (config.domainName) d["DomainName"] = *config.domainName;
    return d;
}

// A missing key counts as success and leaves `out` as it was. On failure `out` may already hold
// the elements before the bad one, so the caller has to discard it.
bool stringList(const Dictionary& d, const char* key, std::vector<std::string>& out) {
    if (!d.contains(key)) return true;
    const auto& v = d.at(key);
    if (!v.is_array()) return false;
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

// Types are checked before values are taken, because get<std::string>() throws on any other JSON
// type. The addresses and names themselves are then left to validate, and `error` is set on every
// path that returns nothing.
std::optional<ResolverConfig> toResolverConfig(const Dictionary& d, std::string& error) {
    ResolverConfig config;
    if (!stringList(d, "ServerAddresses", config.servers) ||
        !stringList(d, "SearchDomains", config.searchDomains)) {
        error = "ServerAddresses and SearchDomains must be lists of strings";
        return std::nullopt;
    }
    if (d.contains("DomainName")) {
        if (!d.at("DomainName").is_string()) {
            error = "DomainName must be a string";
            return std::nullopt;
        }
        config.domainName = d.at("DomainName").get<std::string>();
    }
    if (!validate(config, error)) return std::nullopt;
    return config;
}

// The owner named in "MetaData" (an entry whose value is true), if any.
std::optional<std::string> ownerOf(const Dictionary& d) {
    if (!d.contains("MetaData") || !d.at("MetaData").is_object()) return std::nullopt;
    for (const auto& [key, value] : d.at("MetaData").items()) {
        // An entry with a false flag or an invalid name is passed over: {"a": false, "b": true}
        // gives "b". If none qualifies, setMultiple treats the write as a withdrawal.
        if (value.is_boolean() && value.get<bool>() && isValidOwner(key)) return key;
    }
    return std::nullopt;
}

}  // namespace

// The store file under an exclusive lock for the duration of one call.
struct SystemDynamicStore::Locked {
    int fd = -1;
    std::filesystem::path file;
    Dictionary values = Dictionary::object();
    std::vector<std::string> overrides;
    Dictionary kept = Dictionary::object();  // per owner, what the configurator needs to withdraw
    // Stays false when the lock could not be opened or taken; callers must test it before using
    // the other members.
    bool ok = false;

    explicit Locked(const std::filesystem::path& dir) : file(dir / "store.json") {
        // The lock is a file of its own because store.json is replaced on each save, and a lock on
        // the replaced file would not hold back a process opening the new one. O_CLOEXEC keeps the
        // descriptor out of programs this process starts, which could otherwise hold the lock
        // after it is closed here.
        fd = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            storeReport(Severity::error, "cannot open the store lock: " + std::string(std::strerror(errno)));
            return;
        }
        // The wait has no time limit, and a signal only restarts it. The lock belongs to this one
        // open descriptor, so building a second Locked for the same folder while the first is
        // alive would block for ever, even within one thread.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                storeReport(Severity::error, "cannot lock the store: " + std::string(std::strerror(errno)));
                return;
            }
        }
        // With no readable file the members keep their empty defaults and the store is still
        // usable, as on first use.
        auto text = paths::readFile(file);
        if (text) {
            // With exceptions turned off, malformed JSON gives a discarded value that fails
            // is_object(), so it takes the same path as a document of the wrong shape.
            Dictionary doc = Dictionary::parse(*text, nullptr, false);
            bool valid = text->size() <= kStoreLimit && doc.is_object() && doc.contains("values") &&
                         doc["values"].is_object() && doc.contains("overrides") &&
                         doc["overrides"].is_array();
            if (valid) {
                for (const auto& o : doc["overrides"])
                    valid = valid && o.is_string() && isValidOwner(o.get<std::string>());
                // "kept" may be missing, which loads as an empty object, but a value of another
                // type makes the file invalid.
                valid = valid && (!doc.contains("kept") || doc["kept"].is_object());
            }
            if (!valid) {
                // Keep the damaged file for inspection and start afresh rather than fail for ever.
                std::filesystem::path aside = file;
                aside += ".corrupt";
                std::error_code ec;
                std::filesystem::rename(file, aside, ec);
                storeReport(Severity::error, "store file was damaged; moved aside to " + aside.string());
            } else {
                values = doc["values"];
                for (const auto& o : doc["overrides"]) overrides.push_back(o.get<std::string>());
                if (doc.contains("kept")) kept = doc["kept"];
            }
        }
        ok = true;
    }
    ~Locked() {
        if (fd >= 0) ::close(fd);  // closing releases the lock
    }
    bool save() {
        Dictionary doc = {{"values", values}, {"overrides", overrides}, {"kept", kept}};
        // Strings that are not valid UTF-8 would make dump() throw; the replace handler writes a
        // replacement character instead.
        const std::string text = doc.dump(2, ' ', false, Dictionary::error_handler_t::replace) + "\n";
        // A larger file would read back as damaged and be set aside with every backup in it.
        if (text.size() > kStoreLimit) {
            storeReport(Severity::error, "cannot write the store: it would exceed " + std::to_string(kStoreLimit) +
                                             " bytes");
            return false;
        }
        std::string error;
        if (!paths::writeFileAtomically(file, text, 0600, &error)) {
            storeReport(Severity::error, "cannot write the store: " + error);
            return false;
        }
        return true;
    }
};

SystemDynamicStore::SystemDynamicStore(std::filesystem::path storeDirectory, FileSystemRoot fileSystem,
                                       std::unique_ptr<DnsConfigurator> configurator, std::string why)
    : dir_(std::move(storeDirectory)),
      fs_(std::move(fileSystem)),
      configurator_(std::move(configurator)),
      why_(std::move(why)) {}

SystemDynamicStore::~SystemDynamicStore() = default;

// Creates only the last component of the path, so the parent must exist. A folder already there is
// accepted by mkdir's EEXIST and then has to pass the same checks as a new one.
bool SystemDynamicStore::prepareDirectory() {
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        storeReport(Severity::error, "cannot create " + dir_.string() + ": " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a folder is refused. The mask rejects
    // any permission for group or others: 0700 & 077 is 0, while 0750 & 077 is 050.
    if (::lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        storeReport(Severity::error,
                    dir_.string() + " is not a private folder of this user; refusing to use it");
        return false;
    }
    return true;
}

std::optional<Dictionary> SystemDynamicStore::primaryIPv4() const {
    auto table = fs_.readFile("/proc/net/route");
    if (!table) return std::nullopt;
    return parseDefaultRoute(*table);
}

std::optional<Dictionary> SystemDynamicStore::globalDns() {
    std::optional<ResolverConfig> config = configurator_ ? configurator_->current() : readResolvConf(fs_);
    if (!config) return std::nullopt;
    return toDictionary(*config);
}

// Changes `store` in memory only; the caller has to save it. Having nothing recorded is a success
// even without a configurator.
bool SystemDynamicStore::withdrawOverrides(Locked& store) {
    if (store.overrides.empty()) return true;
    if (!configurator_) {
        storeReport(Severity::error, "cannot withdraw DNS overrides: " + why_);
        return false;
    }
    bool allOk = true;
    std::vector<std::string> left;
    // A failure does not stop the loop, so the remaining owners still get their withdrawal. The
    // list being walked is replaced only after the loop.
    for (const auto& owner : store.overrides) {
        std::string error;
        // An owner with nothing kept is passed on as a null Dictionary.
        const Dictionary kept = store.kept.contains(owner) ? store.kept[owner] : Dictionary();
        if (configurator_->clearOverride(owner, kept, error)) {
            store.kept.erase(owner);
            storeReport(Severity::info,
                        "withdrew the DNS override of " + owner + " (" + configurator_->mechanism() + ")");
        } else {
            storeReport(Severity::error, "cannot withdraw the DNS override of " + owner + ": " + error);
            left.push_back(owner);
            allOk = false;
        }
    }
    store.overrides = left;
    return allOk;
}

std::optional<Dictionary> SystemDynamicStore::copyValue(const std::string& key) {
    // The two reflected keys are answered before the folder is checked, so reading them needs
    // neither the store nor its lock.
    if (key == kGlobalIPv4Key) return primaryIPv4();
    if (key == kGlobalDnsKey) return globalDns();
    if (!prepareDirectory()) return std::nullopt;
    Locked store(dir_);
    if (!store.ok || !store.values.contains(key) || !store.values[key].is_object()) return std::nullopt;
    return store.values[key];
}

bool SystemDynamicStore::setValue(const std::string& key, const Dictionary& value) {
    return setMultiple({{key, value}}, {});
}

bool SystemDynamicStore::removeValue(const std::string& key) {
    return setMultiple({}, {key});
}

// Checks that can refuse the change come before the lock, so a refusal there leaves file and
// resolver alone. Under the lock the order is withdrawal, keeping, removals, sets, recording the
// owner, save, apply. A false result does not always mean nothing changed: when only the last step
// fails, the saved values and the owner's record remain, and a later withdrawal covers that owner.
bool SystemDynamicStore::setMultiple(const std::map<std::string, Dictionary>& keysToSet,
                                     const std::vector<std::string>& keysToRemove) {
    const bool touchesRoute = keysToSet.count(kGlobalIPv4Key) != 0 ||
                              std::find(keysToRemove.begin(), keysToRemove.end(), kGlobalIPv4Key) != keysToRemove.end();
    if (touchesRoute) {
        storeReport(Severity::error,
                    std::string(kGlobalIPv4Key) + " reflects the routing table and cannot be written");
        return false;
    }
    for (const auto& [key, value] : keysToSet) {
        if (!value.is_object()) return false;
    }

    // The global DNS: an owner's override to apply, or (no owner, or removed) a withdrawal.
    const auto dns = keysToSet.find(kGlobalDnsKey);
    const bool touchesDns =
        dns != keysToSet.end() ||
        std::find(keysToRemove.begin(), keysToRemove.end(), kGlobalDnsKey) != keysToRemove.end();
    std::optional<std::string> owner;
    std::optional<ResolverConfig> config;
    if (dns != keysToSet.end()) owner = ownerOf(dns->second);
    if (owner) {
        std::string error;
        config = toResolverConfig(dns->second, error);
        if (!config) {
            storeReport(Severity::error, "refused global DNS of " + *owner + ": " + error);
            return false;
        }
        if (!configurator_) {
            storeReport(Severity::error, "cannot apply DNS: " + why_);
            return false;
        }
    }

    if (!prepareDirectory()) return false;
    Locked store(dir_);
    if (!store.ok) return false;
    bool changed = false;
    if (touchesDns && !owner) {
        const size_t before = store.overrides.size();
        const bool withdrawn = withdrawOverrides(store);
        if (!withdrawn) {
            // Keep the record of what was withdrawn, and nothing else of this change.
            if (store.overrides.size() != before) store.save();
            return false;
        }
        changed = store.overrides.size() != before;
    }
    if (owner) {
        // What undoes the override goes into this same write, before the resolver changes.
        const Dictionary previous = store.kept.contains(*owner) ? store.kept[*owner] : Dictionary();
        Dictionary kept = configurator_->keepForOverride(*owner, previous);
        if (kept != previous) {
            // Null means there is nothing to keep, so the entry is erased instead of stored as
            // null.
            if (kept.is_null()) {
                store.kept.erase(*owner);
            } else {
                store.kept[*owner] = std::move(kept);
            }
            changed = true;
        }
    }
    for (const auto& key : keysToRemove) {
        // A key in both lists is set, not removed.
        if (key == kGlobalDnsKey || keysToSet.count(key) != 0) continue;
        // The erase stands on the left of || so that it runs even when `changed` is already true.
        changed = store.values.erase(key) != 0 || changed;
    }
    for (const auto& [key, value] : keysToSet) {
        if (key == kGlobalDnsKey) continue;
        // Setting an equal value does not count as a change, so repeating a call can leave the
        // file unwritten.
        if (!store.values.contains(key) || store.values[key] != value) {
            store.values[key] = value;
            changed = true;
        }
    }
    // The owner is recorded with the rest: a record without an override in place is harmless to
    // withdraw, an override without a record would never be withdrawn.
    if (owner && std::find(store.overrides.begin(), store.overrides.end(), *owner) == store.overrides.end()) {
        store.overrides.push_back(*owner);
        changed = true;
    }
    if (changed && !store.save()) return false;
    if (!owner) return true;
    std::string error;
    // Runs even when nothing had to be saved, so repeating the same override puts it to the
    // resolver again.
    if (!configurator_->applyOverride(*owner, *config, error)) {
        storeReport(Severity::error,
                    "cannot apply DNS of " + *owner + " (" + configurator_->mechanism() + "): " + error);
        return false;
    }
    return true;
}

std::unique_ptr<SystemDynamicStore> makeSystemDynamicStore(CommandRunner& runner,
                                                           const std::string& tunnelInterface,
                                                           std::filesystem::path storeDirectory,
                                                           FileSystemRoot fileSystem) {
    // The probe and the configurator both use `fileSystem`, so they must come before it is moved
    // into the store. `why` is filled by makeDnsConfigurator and has to be read after that call.
    ResolverFacts facts = probeResolverFacts(fileSystem, runner);
    DnsMechanism mechanism = chooseDnsMechanism(facts);
    std::string why;
    auto configurator =
        makeDnsConfigurator(mechanism, facts, fileSystem, runner, tunnelInterface, why);
    return std::make_unique<SystemDynamicStore>(std::move(storeDirectory), std::move(fileSystem),
                                                std::move(configurator), why);
}

}  // namespace platform::systemconfiguration
