#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OvpnBridgeKit/ErrorObject.h"
#include "OvpnBridgeKit/PointerArray.h"

namespace OvpnBridgeKit {

// The connection status the library reports. There is no connecting case: the application derives
// its own. Equality compares the case and its whole payload.
struct OpenVPNManagerStatus {
    enum class Case { invalid, connected, reasserting, disconnecting, disconnected, error };

    Case kind = Case::invalid;
    std::optional<std::string> serverIp;
    std::optional<std::string> tag;
    std::optional<ErrorObject> error;  // only for Case::error

    static OpenVPNManagerStatus invalid() { return {}; }
    static OpenVPNManagerStatus disconnected(std::optional<std::string> ip, std::optional<std::string> tag) {
        return {Case::disconnected, std::move(ip), std::move(tag), std::nullopt};
    }
    static OpenVPNManagerStatus connected(std::optional<std::string> ip, std::optional<std::string> tag) {
        return {Case::connected, std::move(ip), std::move(tag), std::nullopt};
    }
    static OpenVPNManagerStatus reasserting(std::optional<std::string> ip, std::optional<std::string> tag) {
        return {Case::reasserting, std::move(ip), std::move(tag), std::nullopt};
    }
    static OpenVPNManagerStatus disconnecting(std::optional<std::string> ip, std::optional<std::string> tag) {
        return {Case::disconnecting, std::move(ip), std::move(tag), std::nullopt};
    }
    static OpenVPNManagerStatus failed(std::optional<std::string> ip, std::optional<std::string> tag,
                                       std::optional<ErrorObject> error) {
        return {Case::error, std::move(ip), std::move(tag), std::move(error)};
    }

    bool operator==(const OpenVPNManagerStatus& other) const;
};

// The integer form of a status case: 0 invalid, 1 connected, 2 reasserting, 3 disconnecting,
// 4 disconnected, 5 error.
std::int64_t stateValue(OpenVPNManagerStatus::Case c);
std::optional<OpenVPNManagerStatus::Case> stateFromValue(std::int64_t value);

// Immutable view of one status for message-based clients. Only the library makes them.
class ObjcOpenVPNManagerStatus {
public:
    explicit ObjcOpenVPNManagerStatus(OpenVPNManagerStatus status) : status_(std::move(status)) {}
    std::int64_t state() const { return stateValue(status_.kind); }
    std::optional<std::string> serverIp() const { return status_.kind == Case::invalid ? std::nullopt : status_.serverIp; }
    std::optional<std::string> tag() const { return status_.kind == Case::invalid ? std::nullopt : status_.tag; }
    std::optional<ErrorObject> error() const { return status_.kind == Case::error ? status_.error : std::nullopt; }

private:
    using Case = OpenVPNManagerStatus::Case;
    OpenVPNManagerStatus status_;
};

// Library error vocabulary; the OpenVPN path itself never produces it.
enum class OpenVPNManagerError { invalidConfiguration, connectionFailed, readWriteFailed, unknown };

class OpenVPNManagerStatusObserver {
public:
    virtual ~OpenVPNManagerStatusObserver() = default;
    virtual void openVPNManagerStatusDidChange(const OpenVPNManagerStatus& status) = 0;
};

// Message-visible observer ("openVPNManagerStatusDidChangeWithStatus:").
class ObjCOpenVPNManagerStatusObserver {
public:
    virtual ~ObjCOpenVPNManagerStatusObserver() = default;
    virtual void openVPNManagerStatusDidChangeWithStatus(const std::shared_ptr<const ObjcOpenVPNManagerStatus>& status) = 0;
};

class OpenVPNManagerDelegate {
public:
    virtual ~OpenVPNManagerDelegate() = default;
    virtual void didFailToConnectToVPN() = 0;
};

// Holds the current status and tells observers of every change. A status equal to the current one
// changes nothing. Observers are held weakly and called synchronously on the reporting thread, in
// registration order, plain observers first; the message-based list exists only after its first
// registration, so no wrapper object is made before then. Calls into observers happen outside
// the lock; concurrent updates are serialised.
class OpenVPNStatusManager {
public:
    OpenVPNManagerStatus status() const;
    void setStatus(const OpenVPNManagerStatus& status);

    void add(const std::shared_ptr<OpenVPNManagerStatusObserver>& observer);
    void remove(const OpenVPNManagerStatusObserver* observer);
    void addObjc(const std::shared_ptr<ObjCOpenVPNManagerStatusObserver>& observer);
    void removeObjc(const ObjCOpenVPNManagerStatusObserver* observer);
    bool hasObjcObservers() const;

private:
    mutable std::mutex mutex_;
    std::recursive_mutex updateMutex_;
    OpenVPNManagerStatus status_;
    PointerArray<OpenVPNManagerStatusObserver> observers_;
    std::optional<PointerArray<ObjCOpenVPNManagerStatusObserver>> objcObservers_;
};

}  // namespace OvpnBridgeKit
