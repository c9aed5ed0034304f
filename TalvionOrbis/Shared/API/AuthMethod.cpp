#include "Shared/API/AuthMethod.h"

#include <QFile>

#include "Shared/Localization.h"

namespace orbis {

std::string_view rawValue(AuthMethod method) {
    switch (method) {
        case AuthMethod::google:
            return "google";
        case AuthMethod::office365:
            return "office365";
        case AuthMethod::account:
            return "email_password";
        case AuthMethod::azureAD:
            return "azure_ad";
        case AuthMethod::okta:
            return "okta";
        case AuthMethod::unknown:
            return "unknown";
    }
    return "unknown";
}

std::optional<AuthMethod> authMethodFromRawValue(std::string_view text) {
    for (auto m : {AuthMethod::google, AuthMethod::office365, AuthMethod::account, AuthMethod::azureAD,
                   AuthMethod::okta, AuthMethod::unknown}) {
        if (rawValue(m) == text) return m;
    }
    return std::nullopt;
}

AuthMethod decodeAuthMethod(const BackendClientKit::Json& value) {
    BackendClientKit::decoding::requireObject(value, "AuthMethod");
    auto it = value.find("method");
    if (it == value.end() || !it->is_string()) return AuthMethod::unknown;
    return authMethodFromRawValue(it->get<std::string>()).value_or(AuthMethod::unknown);
}

std::optional<std::string> AuthMethodPresentation::buttonBackgroundImageName(AuthMethod method) {
    switch (method) {
        case AuthMethod::google:
            return "GoogleButtonBackground";
        case AuthMethod::account:
            return "PrimaryButtonGradient";
        case AuthMethod::azureAD:
            return "AzureADButtonBackground";
        case AuthMethod::okta:
            return "OktaButtonBackground";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> AuthMethodPresentation::buttonIconName(AuthMethod method) {
    switch (method) {
        case AuthMethod::google:
            return "GoogleMethodImage";
        case AuthMethod::account:
            return "PasswordMethodImage";
        case AuthMethod::azureAD:
            return "AzureADMethodImage";
        case AuthMethod::okta:
            return "OktaMethodImage";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> AuthMethodPresentation::buttonTitleKey(AuthMethod method) {
    switch (method) {
        case AuthMethod::google:
            return "sign_in_with_google";
        case AuthMethod::account:
            return "sign_in_with_password";
        case AuthMethod::azureAD:
            return "sign_in_with_azure_ad";
        case AuthMethod::okta:
            return "sign_in_with_okta";
        default:
            return std::nullopt;
    }
}

std::optional<QImage> imageNamed(const std::string& name) {
    const QString path = QString(":/orbis/images/%1.png").arg(QString::fromStdString(name));
    if (!QFile::exists(path)) return std::nullopt;
    QImage image(path);
    if (image.isNull()) return std::nullopt;
    return image;
}

std::optional<QImage> AuthMethodPresentation::buttonBackgroundImage(AuthMethod method) {
    auto name = buttonBackgroundImageName(method);
    return name ? imageNamed(*name) : std::nullopt;
}

std::optional<QImage> AuthMethodPresentation::buttonIcon(AuthMethod method) {
    auto name = buttonIconName(method);
    return name ? imageNamed(*name) : std::nullopt;
}

std::string AuthMethodPresentation::buttonTitle(AuthMethod method) {
    auto key = buttonTitleKey(method);
    return key ? localized(*key) : std::string();
}

}  // namespace orbis
