#pragma once

#include <functional>

#include <QLabel>
#include <QWidget>

#include "Common/Views/Buttons/PrimaryButton.h"

namespace orbis {

// The "no gateways" state of the list: title, description and the check-again button.
class NoGatewaysView : public QWidget {
  public:
    explicit NoGatewaysView(QWidget* parent = nullptr);

    std::function<void()> onCheckGateways;

    void setUp();
    void checkGateways();

    QLabel* title() const { return title_; }
    QLabel* descriptionText() const { return description_; }
    PrimaryButton* checkGatewaysButton() const { return button_; }

  private:
    QLabel* title_;
    QLabel* description_;
    PrimaryButton* button_;
};

}  // namespace orbis
