#pragma once

#include <functional>

#include <QWidget>

namespace orbis {

class AttributedLabel;
class PrimaryButton;

// One method of the method choice: its name, a line about it, and the button that picks it.
class TwoFactorMethodView : public QWidget {
  public:
    static constexpr int kButtonWidth = 100;
    static constexpr int kButtonHeight = 28;

    explicit TwoFactorMethodView(QWidget* parent = nullptr);

    // Title in white (Regular 13), subtitle in white 60 (Regular 11), both left aligned and
    // wrapped at words, shown as plain text.
    void configure(const QString& title, const QString& subtitle, const QString& buttonTitle);

    AttributedLabel* titleLabel() const { return titleLabel_; }
    AttributedLabel* subtitleLabel() const { return subtitleLabel_; }
    PrimaryButton* button() const { return button_; }

    // Run by a press on the button, when set.
    std::function<void()> onButtonPressed;

  private:
    AttributedLabel* titleLabel_;
    AttributedLabel* subtitleLabel_;
    PrimaryButton* button_;
};

}  // namespace orbis
