#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "Common/Views/LoginButtonsStackView/ButtonModel.h"
#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"

class QVBoxLayout;

namespace orbis {

// A vertical column of LoginMethodButtons, 8 points apart, each 28 points high and as wide as the
// column. setButtons() replaces the buttons: the button at position i gets tag i and its model
// index i; a press runs that model's onClick.
class LoginButtonsStackView : public QWidget {
  public:
    static constexpr int kSpacing = 8;

    explicit LoginButtonsStackView(QWidget* parent = nullptr);

    void setButtons(std::vector<std::shared_ptr<ButtonModel>> models);
    // The action of every button: the onClick of the model at the sender's tag; nothing for a tag
    // outside the models or a model without onClick.
    void didTapButton(const LoginMethodButton& sender);

    const std::optional<std::vector<std::shared_ptr<ButtonModel>>>& buttons() const { return buttons_; }
    // The buttons shown, in order.
    std::vector<LoginMethodButton*> arrangedButtons() const;

  private:
    QVBoxLayout* layout_;
    std::optional<std::vector<std::shared_ptr<ButtonModel>>> buttons_;
};

}  // namespace orbis
