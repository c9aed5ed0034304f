/*
 * Connects the package updater's update-available callback to a local notification with localized
 * texts.
 */
#include "Core/SystemPackagesUpdater.h"

#include <QString>

#include "Core/LocalNotificator.h"
#include "Shared/Localization.h"

namespace orbis {

SystemPackagesUpdater::SystemPackagesUpdater(
    std::shared_ptr<platform::softwareupdate::SoftwareUpdater> packages)
    : packages_(std::move(packages)) {}

void SystemPackagesUpdater::setNotificator(std::shared_ptr<LocalNotificator> notificator) {
    // The handler owns a share of the notificator and does not capture this, so it stays valid
    // without this object. A null notificator makes it do nothing.
    packages_->setUpdateAvailableHandler([notificator](
                                             const platform::softwareupdate::AvailableUpdate& update) {
        if (!notificator) return;
        // arg() puts the version in place of the template's lowest-numbered marker, such as %1.
        const auto body = QString::fromStdString(localized("local_notification_update_available_template"))
                              .arg(QString::fromStdString(update.version));
        notificator->show(localized("local_notification_update_available_title"), body.toStdString());
    });
}

}  // namespace orbis
