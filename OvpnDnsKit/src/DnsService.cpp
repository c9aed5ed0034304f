#include "OvpnDnsKit/DnsService.h"

namespace OvpnDnsKit {
namespace {

constexpr const char* kPrimaryServiceId = "PrimaryServiceId";

void note(std::string& error, const std::string& text) {
    error += (error.empty() ? "" : "; ") + text;
}

}  // namespace

DnsService::DnsService(std::string identifier, DnsManager dnsManager)
    : identifier_(std::move(identifier)), dnsManager_(dnsManager) {}

std::string DnsService::backupKey(const std::string& name) const {
    return "State:/Network/" + identifier_ + "/" + name;
}

std::string DnsService::markerKey() const {
    return "State:/Network/" + identifier_;
}

DnsSettings DnsService::sign(DnsSettings dns) const {
    Dictionary meta = dns.meta().value_or(Dictionary::object());
    meta[identifier_] = true;
    dns.setMeta(meta);
    return dns;
}

std::optional<std::string> DnsService::markedService(const Dictionary& marker) const {
    if (!marker.contains("MetaData") || !marker.at("MetaData").is_object()) return std::nullopt;
    const auto& meta = marker.at("MetaData");
    if (!meta.contains(kPrimaryServiceId) || !meta.at(kPrimaryServiceId).is_string()) return std::nullopt;
    std::string id = meta.at(kPrimaryServiceId).get<std::string>();
    if (!DnsManager::isValidServiceId(id)) return std::nullopt;
    return id;
}

void DnsService::stageBackup(const std::string& sourceKey, const char* backupName, Change& change) const {
    // A backup left by a set that stopped before its marker must not stand for this key.
    if (auto value = dnsManager_.dnsForKey(sourceKey)) {
        change.set[backupKey(backupName)] = value->rawValue();
    } else {
        change.remove.push_back(backupKey(backupName));
    }
}

void DnsService::stageRestore(const std::string& key, const char* backupName, Change& change) const {
    if (auto saved = dnsManager_.dnsForKey(backupKey(backupName))) {
        change.set[key] = saved->rawValue();
    } else {
        change.remove.push_back(key);
    }
}

void DnsService::stageBackupRemoval(Change& change) const {
    for (const char* name : {interfaceDnsStateBackupPath, interfaceDnsSetupBackupPath, globalDnsBackupPath}) {
        change.remove.push_back(backupKey(name));
    }
}

bool DnsService::setDns(const std::vector<std::string>& dns, std::string& error) {
    DnsSettings settings;
    settings.setDns(dns);
    settings.setDomainName(std::nullopt);
    settings.setSearchDomains(std::nullopt);
    const DnsSettings signedSettings = sign(settings);

    // The whole set is one change of the store, written (and flushed to disk) once: the backups,
    // the marker and the service keys together, and the resolver changed only after them. A crash
    // leaves either nothing of this set or every backup that undoes it.
    Change change;
    std::optional<std::string> service;
    if (auto marker = dnsManager_.config.copyValue(markerKey())) {
        // An earlier set is still in force: its backups hold what the system had, keep them.
        service = markedService(*marker);
    } else {
        service = dnsManager_.primaryIpv4InterfaceId();
        stageBackup(DnsManager::stateGlobalDns, globalDnsBackupPath, change);
        if (service) {
            stageBackup(DnsManager::serviceKey(DnsManager::stateServiceIdDns, *service), interfaceDnsStateBackupPath,
                        change);
            stageBackup(DnsManager::serviceKey(DnsManager::setupServiceIdDns, *service), interfaceDnsSetupBackupPath,
                        change);
        }
        // With the marker in place, every backup there is complete, and a missing one means that
        // key did not exist.
        Dictionary meta = Dictionary::object();
        if (service) meta[kPrimaryServiceId] = *service;
        change.set[markerKey()] = Dictionary{{"MetaData", meta}};
    }
    if (service) {
        change.set[DnsManager::serviceKey(DnsManager::stateServiceIdDns, *service)] = signedSettings.rawValue();
        change.set[DnsManager::serviceKey(DnsManager::setupServiceIdDns, *service)] = signedSettings.rawValue();
    }
    change.set[DnsManager::stateGlobalDns] = signedSettings.rawValue();
    if (!dnsManager_.config.setMultiple(change.set, change.remove)) {
        note(error, "cannot write the backups and the service DNS" + (service ? " of " + *service : std::string()) +
                        ", or cannot apply the global DNS");
        return false;
    }
    return true;
}

bool DnsService::restoreDns(std::string& error) {
    Change change;
    auto marker = dnsManager_.config.copyValue(markerKey());
    if (!marker) {
        // Nothing of ours is in force: only stray backups to remove.
        stageBackupRemoval(change);
        if (!dnsManager_.config.setMultiple(change.set, change.remove)) {
            note(error, "cannot remove the backups");
            return false;
        }
        return true;
    }
    // Every key back from its backup, the marker and the backups gone, as one change: when any of
    // it fails, the backups and the marker stay for a later restore.
    auto service = markedService(*marker);
    if (service) {
        stageRestore(DnsManager::serviceKey(DnsManager::setupServiceIdDns, *service), interfaceDnsSetupBackupPath,
                     change);
        stageRestore(DnsManager::serviceKey(DnsManager::stateServiceIdDns, *service), interfaceDnsStateBackupPath,
                     change);
    }
    stageRestore(DnsManager::stateGlobalDns, globalDnsBackupPath, change);
    change.remove.push_back(markerKey());
    stageBackupRemoval(change);
    if (!dnsManager_.config.setMultiple(change.set, change.remove)) {
        note(error, "cannot restore the global DNS" +
                        (service ? " and " + DnsManager::serviceKey(DnsManager::stateServiceIdDns, *service) + ", " +
                                       DnsManager::serviceKey(DnsManager::setupServiceIdDns, *service)
                                 : std::string()));
        return false;
    }
    return true;
}

}  // namespace OvpnDnsKit
