#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OvpnDnsKit/DnsManager.h"

namespace OvpnDnsKit {

// Puts the tunnel's DNS servers in place and brings back what they replaced. Everything that
// links a set to its restore lives in the store under the owner identifier, so each call may run
// in a process of its own:
//   "State:/Network/<identifier>"                    marker {"MetaData": {"PrimaryServiceId": P}}
//   "State:/Network/<identifier>/GlobalDNSBackup"    what "State:/Network/Global/DNS" held
//   "State:/Network/<identifier>/InterfaceDNSBackup" what the primary service's state key held
//   "State:/Network/<identifier>/InterfaceManualDNSBackup" what its setup key held
// A backup exists only for a key that existed; with the marker in place, a missing backup means
// the key was absent and restoring removes it again.
class DnsService {
  public:
    DnsService(std::string identifier, DnsManager dnsManager);

    static constexpr const char* interfaceDnsStateBackupPath = "InterfaceDNSBackup";
    static constexpr const char* interfaceDnsSetupBackupPath = "InterfaceManualDNSBackup";
    static constexpr const char* globalDnsBackupPath = "GlobalDNSBackup";

    // Applies `dns` to the global DNS and, when there is a primary service, to its state and setup
    // keys. The first set backs up what it replaces and writes the marker; a set while an earlier
    // one is still in force keeps the earlier backups (they hold what the system had) and its
    // service. Everything goes to the store as one change, written once; the resolver changes only
    // after the backups are safe. False with `error` when it failed: the caller then restores.
    bool setDns(const std::vector<std::string>& dns, std::string& error);
    // Brings back every key from its own backup (removing keys that were absent) and removes the
    // backups and the marker, as one change. Without a marker nothing of ours is in force: only
    // stray backups are removed. When it fails the backups and the marker stay, so a later restore
    // can finish.
    bool restoreDns(std::string& error);

    // The tunnel's settings: the servers, and "MetaData" with this owner's entry set to true.
    DnsSettings sign(DnsSettings dns) const;
    std::string backupKey(const std::string& name) const;
    std::string markerKey() const;
    const std::string& identifier() const { return identifier_; }

  private:
    // One change of the store: keys to set and keys to remove, written together.
    struct Change {
        std::map<std::string, Dictionary> set;
        std::vector<std::string> remove;
    };
    std::optional<std::string> markedService(const Dictionary& marker) const;
    void stageBackup(const std::string& sourceKey, const char* backupName, Change& change) const;
    void stageRestore(const std::string& key, const char* backupName, Change& change) const;
    void stageBackupRemoval(Change& change) const;

    std::string identifier_;
    DnsManager dnsManager_;
};

}  // namespace OvpnDnsKit
