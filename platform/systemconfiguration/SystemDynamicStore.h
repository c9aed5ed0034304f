#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "systemconfiguration/CommandRunner.h"
#include "systemconfiguration/DnsConfigurator.h"
#include "systemconfiguration/DynamicStore.h"
#include "systemconfiguration/FileSystemRoot.h"

namespace platform::systemconfiguration {

// The dynamic store of this machine: a root-only key-value store in a folder of its own, plus two
// keys that reflect the running system.
//
// - "State:/Network/Global/IPv4" (read-only) describes the IPv4 default route:
//   {"PrimaryInterface": dev, "PrimaryService": dev, "Router": gateway}. The interface that
//   carries the default route plays the part of the primary service. Absent without one.
// - "State:/Network/Global/DNS" is the real resolver. Reading gives {"ServerAddresses": [...],
//   "SearchDomains": [...], "DomainName": ...} as the resolver uses them now. Writing a dictionary
//   whose "MetaData" carries an owner (an entry OWNER = true) applies its servers and search
//   domains as that owner's override through the DnsConfigurator. Writing a dictionary without an
//   owner, or removing the key, means "the system's own DNS": every override applied through this
//   store is withdrawn, and the configurator brings back what the system had. The store never
//   edits the system's own configuration beyond that.
// - Every other key is kept in <folder>/store.json (0600, in a 0700 folder that must belong to
//   the effective user), replaced atomically under an exclusive lock, and flushed to disk once per
//   call. Keys are only JSON keys: nothing in a key or a value ever becomes a path. The same file
//   records the owners whose overrides are in place and what the configurator kept to withdraw
//   them, written before the resolver changes.
class SystemDynamicStore final : public DynamicStore {
  public:
    // `configurator` may be null when this machine's mechanism is unsupported (`why` says why);
    // the global DNS key then reads the resolv.conf file and refuses writes.
    SystemDynamicStore(std::filesystem::path storeDirectory, FileSystemRoot fileSystem,
                       std::unique_ptr<DnsConfigurator> configurator, std::string why = {});
    ~SystemDynamicStore() override;

    std::optional<Dictionary> copyValue(const std::string& key) override;
    bool setValue(const std::string& key, const Dictionary& value) override;
    bool removeValue(const std::string& key) override;
    // One write of the store file (one flush to disk) for the whole change.
    bool setMultiple(const std::map<std::string, Dictionary>& keysToSet,
                     const std::vector<std::string>& keysToRemove) override;

    static constexpr const char* kDefaultDirectory = "/run/com.talvion.macos.orbis.ovpnDnsManager";

  private:
    struct Locked;
    std::optional<Dictionary> primaryIPv4() const;
    std::optional<Dictionary> globalDns();
    // Withdraws every recorded override; `store` keeps the owners whose withdrawal failed.
    bool withdrawOverrides(Locked& store);
    bool prepareDirectory();

    std::filesystem::path dir_;
    FileSystemRoot fs_;
    std::unique_ptr<DnsConfigurator> configurator_;
    std::string why_;
};

// The store a process uses on this machine: probes the resolver, chooses the mechanism and builds
// the store over it. `tunnelInterface` names the tunnel's device where one is known (openvpn's
// "dev"); systemd-resolved needs it. `runner` must outlive the store. Problems are reported
// through platform::diagnostics.
std::unique_ptr<SystemDynamicStore> makeSystemDynamicStore(
    CommandRunner& runner, const std::string& tunnelInterface = {},
    std::filesystem::path storeDirectory = SystemDynamicStore::kDefaultDirectory,
    FileSystemRoot fileSystem = FileSystemRoot("/"));

}  // namespace platform::systemconfiguration
