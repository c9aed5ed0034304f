#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QImage>

#include "BackendClientKit/Decoding.h"

namespace orbis {

// A sign-in method of an organization.
enum class AuthMethod { google, office365, account, azureAD, okta, unknown };

std::string_view rawValue(AuthMethod method);
// None for any other text.
std::optional<AuthMethod> authMethodFromRawValue(std::string_view text);
// Lenient: the text under "method" of a JSON object; missing, not text or unknown gives unknown.
// Only a value that is not an object fails (DecodingError).
AuthMethod decodeAuthMethod(const BackendClientKit::Json& value);

// How the sign-in method screen draws a method's button: image asset names and the title key.
struct AuthMethodPresentation {
    static std::optional<std::string> buttonBackgroundImageName(AuthMethod method);
    static std::optional<std::string> buttonIconName(AuthMethod method);
    // The localisation key of the title; none for methods without a title.
    static std::optional<std::string> buttonTitleKey(AuthMethod method);

    // The application's image of that name, none when the assets hold none; looked up every time.
    static std::optional<QImage> buttonBackgroundImage(AuthMethod method);
    static std::optional<QImage> buttonIcon(AuthMethod method);
    // The localised title, "" for methods without one.
    static std::string buttonTitle(AuthMethod method);
};

// An image of the application's assets (":/orbis/images/<name>.png"); none when there is none. At a
// device pixel ratio above 1 the image drawn at twice the size ("<name>@2x.png") when there is one,
// with its device pixel ratio set to 2, so it takes the place of the plain one. Without a ratio, the
// application's (the highest of its screens'; 1 without a GUI application).
std::optional<QImage> imageNamed(const std::string& name);
std::optional<QImage> imageNamed(const std::string& name, qreal devicePixelRatio);
// A PNG file read as PNG only; a null image when it is none. Qt's image reader otherwise asks every
// image-format plugin whether it reads the file, which loads them all (and Qt SVG with one).
QImage readPng(const QString& path);

}  // namespace orbis

template <>
struct BackendClientKit::JsonDecoding<orbis::AuthMethod> {
    static orbis::AuthMethod decode(const Json& value) { return orbis::decodeAuthMethod(value); }
};
