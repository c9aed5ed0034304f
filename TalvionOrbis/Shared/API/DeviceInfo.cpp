/*
 * Provides the DeviceInfo of the real machine, asking the helper and Qt at each call.
 */
#include "Shared/API/DeviceInfo.h"

#include <QString>
#include <QSysInfo>

#include "Helpers/Helper.h"

namespace orbis {
namespace {

class SystemDeviceInfo final : public DeviceInfo {
  public:
    std::optional<std::string> serialNumber() const override { return Helper::macSerialNumber(); }
    std::optional<std::string> hostName() const override {
        const QString name = QSysInfo::machineHostName();
        if (name.isEmpty()) return std::nullopt;
        return name.toStdString();
    }
};

}  // namespace

std::shared_ptr<const DeviceInfo> DeviceInfo::system() {
    // Created on first use, which the language makes thread-safe, then shared by all callers; it
    // has no fields to go stale.
    static const auto instance = std::make_shared<SystemDeviceInfo>();
    return instance;
}

}  // namespace orbis
