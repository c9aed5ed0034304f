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

bool DnsService::backup(const std::string& sourceKey, const char* backupName, std::string& error) {
    auto value = dnsManager_.dnsForKey(sourceKey);
    // A backup left by a set that stopped before its marker must not stand for this key.
    bool ok = value ? dnsManager_.setDnsForKey(backupKey(backupName), *value)
                    : dnsManager_.removeDnsForKey(backupKey(backupName));
    if (!ok) note(error, std::string("cannot write the backup ") + backupName);
    return ok;
}

bool DnsService::setDns(const std::vector<std::string>& dns, std::string& error) {
    DnsSettings settings;
    settings.setDns(dns);
    settings.setDomainName(std::nullopt);
    settings.setSearchDomains(std::nullopt);
    const DnsSettings signedSettings = sign(settings);

    std::optional<std::string> service;
    if (auto marker = dnsManager_.config.copyValue(markerKey())) {
        // An earlier set is still in force: its backups hold what the system had, keep them.
        service = markedService(*marker);
    } else {
        service = dnsManager_.primaryIpv4InterfaceId();
        if (!backup(DnsManager::stateGlobalDns, globalDnsBackupPath, error)) return false;
        if (service) {
            if (!backup(DnsManager::serviceKey(DnsManager::stateServiceIdDns, *service),
                        interfaceDnsStateBackupPath, error) ||
                !backup(DnsManager::serviceKey(DnsManager::setupServiceIdDns, *service),
                        interfaceDnsSetupBackupPath, error)) {
                return false;
            }
        }
        // Written after the backups and before any change: with the marker in place, every
        // backup there is complete, and a missing one means that key did not exist.
        Dictionary meta = Dictionary::object();
        if (service) meta[kPrimaryServiceId] = *service;
        if (!dnsManager_.config.setValue(markerKey(), Dictionary{{"MetaData", meta}})) {
            note(error, "cannot write the marker");
            return false;
        }
    }
    bool ok = true;
    if (service) {
        if (!dnsManager_.setServiceDnsState(*service, signedSettings)) {
            note(error, "cannot write the service state DNS of " + *service);
            ok = false;
        }
        if (ok && !dnsManager_.setServiceDnsSetup(*service, signedSettings)) {
            note(error, "cannot write the service setup DNS of " + *service);
            ok = false;
        }
    }
    if (ok && !dnsManager_.setGlobalDns(signedSettings)) {
        note(error, "cannot apply the global DNS");
        ok = false;
    }
    return ok;
}

bool DnsService::restoreKey(const std::string& key, const char* backupName, std::string& error) {
    auto saved = dnsManager_.dnsForKey(backupKey(backupName));
    bool ok = saved ? dnsManager_.setDnsForKey(key, *saved) : dnsManager_.removeDnsForKey(key);
    if (!ok) note(error, "cannot restore " + key);
    return ok;
}

bool DnsService::removeBackups(std::string& error) {
    bool ok = true;
    for (const char* name : {interfaceDnsStateBackupPath, interfaceDnsSetupBackupPath, globalDnsBackupPath}) {
        if (!dnsManager_.removeDnsForKey(backupKey(name))) {
            note(error, std::string("cannot remove the backup ") + name);
            ok = false;
        }
    }
    return ok;
}

bool DnsService::restoreDns(std::string& error) {
    auto marker = dnsManager_.config.copyValue(markerKey());
    if (!marker) return removeBackups(error);
    auto service = markedService(*marker);
    bool ok = true;
    if (service) {
        ok &= restoreKey(DnsManager::serviceKey(DnsManager::setupServiceIdDns, *service),
                         interfaceDnsSetupBackupPath, error);
        ok &= restoreKey(DnsManager::serviceKey(DnsManager::stateServiceIdDns, *service),
                         interfaceDnsStateBackupPath, error);
    }
    ok &= restoreKey(DnsManager::stateGlobalDns, globalDnsBackupPath, error);
    if (!ok) return false;
    // The marker goes first: backups left behind without it are only strays that the next set
    // replaces, whereas a marker without its backups would make a later restore remove keys.
    if (!dnsManager_.removeDnsForKey(markerKey())) {
        note(error, "cannot remove the marker");
        return false;
    }
    return removeBackups(error);
}

}  // namespace OvpnDnsKit
