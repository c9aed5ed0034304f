#pragma once

#include <functional>

#include <QRadioButton>
#include <QWidget>

#include "VPN/VPNProtocolType.h"

namespace orbis {

class AttributedLabel;

// One protocol row: a radio button titled with the protocol and its description below it. A click
// on the button reports the row's type; the button is not exclusive with the other rows, the
// screen marks them itself.
class VPNProtocolView : public QWidget {
  public:
    static constexpr int kDescriptionIndent = 20;

    explicit VPNProtocolView(QWidget* parent = nullptr);

    VPNProtocolType type = VPNProtocolType::automatic;
    std::function<void(QWidget& sender, VPNProtocolType type)> onClick;

    QRadioButton* radioButton() const { return radioButton_; }
    AttributedLabel* descriptionLabel() const { return descriptionLabel_; }
    void setDescription(const QString& description);

  private:
    QRadioButton* radioButton_;
    AttributedLabel* descriptionLabel_;
};

}  // namespace orbis
