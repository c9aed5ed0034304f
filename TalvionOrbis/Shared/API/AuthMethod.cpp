/*
 * Turns the backend's sign-in method names into AuthMethod values, and those values into what a
 * sign-in button shows. Decoding goes from JSON through authMethodFromRawValue(), and whatever it
 * can't place becomes `unknown`. For the button, one table gives the asset names and title key of
 * a method, and the public accessors turn a missing entry into no image or an empty title. Images
 * come from the Qt resources through imageNamed(), which picks the double-size file on dense
 * screens.
 */
#include "Shared/API/AuthMethod.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>

#include "BackendClientKit/DecodingJson.h"
#include "Shared/Localization.h"

namespace orbis {

// The text is the backend's spelling and can differ from the enumerator: `account` is
// "email_password". It is also sent when a browser sign-in asks for its configuration, so changing
// one alters requests as well as decoding.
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
    // Comparing through rawValue() keeps both directions in step, but the list is written by hand:
    // an enumerator left out of it would never be recognised and would decode as `unknown`.
    for (auto m : {AuthMethod::google, AuthMethod::office365, AuthMethod::account, AuthMethod::azureAD,
                   AuthMethod::okta, AuthMethod::unknown}) {
        if (rawValue(m) == text) return m;
    }
    return std::nullopt;
}

AuthMethod decodeAuthMethod(const BackendClientKit::Json& value) {
    BackendClientKit::decoding::requireObject(value, "AuthMethod");
    auto it = value.find("method");
    // The type is checked first, so get<std::string>() runs only on text. {"method": 5} gives
    // `unknown`, just as {} does.
    if (it == value.end() || !it->is_string()) return AuthMethod::unknown;
    return authMethodFromRawValue(it->get<std::string>()).value_or(AuthMethod::unknown);
}

namespace {

struct Presentation {
    const char* background;  // image asset names; null: none
    const char* icon;
    const char* titleKey;  // localisation key; null: the empty title
};

Presentation presentation(AuthMethod method) {
    switch (method) {
        case AuthMethod::google:
            return {"GoogleButtonBackground", "GoogleMethodImage", "sign_in_with_google"};
        case AuthMethod::account:
            return {"PrimaryButtonGradient", "PasswordMethodImage", "sign_in_with_password"};
        case AuthMethod::azureAD:
            return {"AzureADButtonBackground", "AzureADMethodImage", "sign_in_with_azure_ad"};
        case AuthMethod::okta:
            return {"OktaButtonBackground", "OktaMethodImage", "sign_in_with_okta"};
        // These two have no entry: the three nulls become absent names, no images and an empty
        // title.
        case AuthMethod::office365:
        case AuthMethod::unknown:
            break;
    }
    return {nullptr, nullptr, nullptr};
}

std::optional<std::string> text(const char* value) {
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string> AuthMethodPresentation::buttonBackgroundImageName(AuthMethod method) {
    return text(presentation(method).background);
}

std::optional<std::string> AuthMethodPresentation::buttonIconName(AuthMethod method) {
    return text(presentation(method).icon);
}

std::optional<std::string> AuthMethodPresentation::buttonTitleKey(AuthMethod method) {
    return text(presentation(method).titleKey);
}

std::optional<QImage> imageNamed(const std::string& name) {
    // The cast gives null without an application object or with a plain QCoreApplication; the
    // pixel ratio may be read only from a GUI application.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    return imageNamed(name, gui ? qGuiApp->devicePixelRatio() : 1.0);
}

QImage readPng(const QString& path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

std::optional<QImage> imageNamed(const std::string& name, qreal devicePixelRatio) {
    const QString base = QString(":/orbis/images/%1").arg(QString::fromStdString(name));
    // Any ratio above 1 takes the double-size file: at 1.5, a 200-pixel-wide one is marked with
    // ratio 2 and so measures 100 logical pixels. If it can't be read, the plain file is tried.
    if (devicePixelRatio > 1) {
        QImage twice = readPng(base + QStringLiteral("@2x.png"));
        if (!twice.isNull()) {
            twice.setDevicePixelRatio(2);
            return twice;
        }
    }
    const QString path = base + QStringLiteral(".png");
    if (!QFile::exists(path)) return std::nullopt;
    QImage image = readPng(path);
    // The file exists but did not decode as PNG, which counts as no image too.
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
