#pragma once

#include <optional>

#include <QImage>
#include <QString>

namespace orbis {

// A QR code of `text` at error-correction level M, each module 3 × 3 pixels, black on white with
// the standard four-module quiet zone. None for a text with a character outside ASCII, an empty
// text, or one too long for any QR version.
std::optional<QImage> makeQRCodeImage(const QString& text);

}  // namespace orbis
