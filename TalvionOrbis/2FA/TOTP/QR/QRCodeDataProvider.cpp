/*
 * Builds the otpauth text and its image in the constructor, from the remembered organization
 * identifier and the key it was given.
 */
#include "2FA/TOTP/QR/QRCodeDataProvider.h"

#include "Common/Views/QRCode.h"
#include "Shared/API/OrganizationStore.h"

namespace orbis {

QRCodeDataProvider::QRCodeDataProvider(TwoFactorActivationKey activationKey,
                                       const OrganizationStore& organizationManager)
    : activationKey_(std::move(activationKey)) {
    if (const auto organization = organizationManager.organizationId()) makeQRCode(*organization);
}

void QRCodeDataProvider::makeQRCode(const std::string& account) {
    const QUrl url = makeOTPAuthURL(account, activationKey_.token);
    // Returning here leaves qrImage_ unset too, so the screen paints no code.
    if (!url.isValid() || url.isEmpty()) {
        qrImageString_.reset();
        return;
    }
    qrImageString_ = url.toString(QUrl::FullyEncoded);
    qrImage_ = makeQRCodeImage(*qrImageString_);
}

}  // namespace orbis
