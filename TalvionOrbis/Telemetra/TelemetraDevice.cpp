/*
 * Gathers the device facts from Qt, the main bundle, Helper and the sources set on the object,
 * keeping no copy, so each call asks again. An unset source gives nullopt.
 */
#include "Telemetra/TelemetraDevice.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>

#include "DB/Storages/UsersStorage.h"
#include "Helpers/Helper.h"
#include "bundle/Bundle.h"

namespace orbis {

std::optional<std::string> SystemTelemetraDevice::serialNumber() const {
    return Helper::macSerialNumber();
}

std::string SystemTelemetraDevice::systemVersion() const {
    return QSysInfo::prettyProductName().toStdString();
}

std::optional<std::string> SystemTelemetraDevice::storedCountryCode() const {
    // No storage, no current user and a user without a code all end in nullopt, which lets the
    // Wi-Fi country take over.
    if (!usersStorage) return std::nullopt;
    auto user = usersStorage->currentUser();
    return user ? user->countryCode : std::nullopt;
}

std::optional<std::string> SystemTelemetraDevice::wifiCountryCode() const {
    return wifiCountrySource ? wifiCountrySource() : std::nullopt;
}

std::optional<FrameSize> SystemTelemetraDevice::mainScreenSize() const {
    // QScreen needs a QGuiApplication; the cast gives null both for no application and for a
    // console-only one.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    // Qt reports device-independent pixels, not the panel's physical ones.
    const QSize size = screen->geometry().size();
    return FrameSize{size.width(), size.height()};
}

std::optional<std::string> SystemTelemetraDevice::bundleIdentifier() const {
    return platform::Bundle::main().identifier();
}

std::optional<FrameSize> SystemTelemetraDevice::mainWindowSize() const {
    return mainWindowSource ? mainWindowSource() : std::nullopt;
}

}  // namespace orbis
