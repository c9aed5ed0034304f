#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QImage>
#include <QString>

#include "Common/Views/AttributedText.h"
#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"

namespace orbis {

// What LoginButtonsStackView builds one button from. `index` is the button's position, set when
// the stack takes the model.
class ButtonModel {
  public:
    int index = 0;
    std::optional<QImage> backgroundImage;
    std::optional<QImage> icon;
    QString title;
    TextAlignment titleAlignment = TextAlignment::center;
    QColor titleColor;
    LoginMethodButton::ArrowStyle arrowStyle = LoginMethodButton::ArrowStyle::none;
    std::function<void()> onClick;
};

}  // namespace orbis
