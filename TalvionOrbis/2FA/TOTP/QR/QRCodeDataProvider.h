#pragma once

#include <optional>
#include <string>

#include <QImage>
#include <QString>

#include "Shared/API/TwoFactorModels.h"

namespace orbis {

class OrganizationStore;

// The authenticator-app key as a QR code: the provisioning address (otpauth://totp/<organization>
// ?secret=<key>&issuer=…) for the remembered organization identifier, drawn once at construction.
// Without an organization, or when no address or image can be made, there is no image. The key is
// a secret: it is never logged.
class QRCodeDataProvider {
  public:
    QRCodeDataProvider(TwoFactorActivationKey activationKey, const OrganizationStore& organizationManager);

    const TwoFactorActivationKey& activationKey() const { return activationKey_; }
    const std::optional<QImage>& qrImage() const { return qrImage_; }
    const std::optional<QString>& qrImageString() const { return qrImageString_; }

  private:
    void makeQRCode(const std::string& account);

    TwoFactorActivationKey activationKey_;
    std::optional<QImage> qrImage_;
    std::optional<QString> qrImageString_;
};

}  // namespace orbis
