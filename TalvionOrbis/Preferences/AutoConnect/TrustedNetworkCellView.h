#pragma once

#include <string>

#include <QLabel>
#include <QWidget>

namespace orbis {

// One trusted Wi-Fi network in the auto-connect screen's table: its name as plain text.
class TrustedNetworkCellView : public QWidget {
  public:
    static constexpr const char* kIdentifier = "TrustedNetworkCellView";

    explicit TrustedNetworkCellView(QWidget* parent = nullptr);

    QLabel* ssidTextField() const { return ssidTextField_; }

    // How an SSID is shown: bytes that are not UTF-8 as "\xNN" (see SsidText.h), then control
    // characters as "\xNN" too, so that a name cannot break a row or pass for another.
    static QString displayText(const std::string& ssid);

  private:
    QLabel* ssidTextField_;
};

}  // namespace orbis
