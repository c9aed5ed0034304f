/*
 * Draws a trusted network's name in a single margin-framed label. The text is prepared by a static
 * helper that does not touch the label.
 */
#include "Preferences/AutoConnect/TrustedNetworkCellView.h"

#include <cstdio>

#include <QHBoxLayout>

#include "wifi/SsidText.h"

namespace orbis {

TrustedNetworkCellView::TrustedNetworkCellView(QWidget* parent) : QWidget(parent), ssidTextField_(new QLabel(this)) {
    setObjectName(kIdentifier);
    ssidTextField_->setTextFormat(Qt::PlainText);
    ssidTextField_->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(ssidTextField_);
}

QString TrustedNetworkCellView::displayText(const std::string& ssid) {
    const auto shown = platform::wifi::ssidDisplayText(ssid);
    std::string text;
    for (const char c : shown) {
        // A plain char may be signed: without the cast, byte 0xc3 of a UTF-8 letter would be
        // negative and count as a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            // Room for four characters and the terminator: a tab (0x09) becomes \x09.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return QString::fromStdString(text);
}

}  // namespace orbis
