/*
 * Encodes ASCII text with libqrencode and paints the resulting modules, scaled up, into an image
 * that starts out white, so the margin needs no drawing.
 */
#include "Common/Views/QRCode.h"

#include <memory>

#include <qrencode.h>

namespace orbis {

namespace {

constexpr int kScale = 3;
constexpr int kQuietZone = 4;  // modules

struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QImage> makeQRCodeImage(const QString& text) {
    QByteArray data;
    data.reserve(text.size());
    for (const QChar c : text) {
        // Refused rather than narrowed: the cast below keeps a single byte.
        if (c.unicode() > 0x7F) return std::nullopt;
        data.append(static_cast<char>(c.unicode()));
    }
    if (data.isEmpty()) return std::nullopt;

    // Version 0 lets the library choose the smallest one that fits; the deleter frees the code on
    // each return path.
    std::unique_ptr<QRcode, QRcodeDeleter> code(
        QRcode_encodeData(static_cast<int>(data.size()),
                          reinterpret_cast<const unsigned char*>(data.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) return std::nullopt;

    // The margin counts on both sides: 21 modules become 29, so the image is 87 × 87 pixels.
    const int modules = code->width + 2 * kQuietZone;
    QImage image(modules * kScale, modules * kScale, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QRgb black = qRgb(0, 0, 0);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit tells dark from light; the byte's other bits carry different
            // information.
            if ((code->data[y * code->width + x] & 1) == 0) continue;
            for (int dy = 0; dy < kScale; ++dy) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine((y + kQuietZone) * kScale + dy));
                for (int dx = 0; dx < kScale; ++dx) line[(x + kQuietZone) * kScale + dx] = black;
            }
        }
    }
    return image;
}

}  // namespace orbis
