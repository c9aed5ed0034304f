#pragma once

#include <functional>

#include <QPushButton>
#include <QWidget>

namespace orbis {

class AttributedLabel;

// The two-factor section's title.
class Account2FATitleView : public QWidget {
  public:
    explicit Account2FATitleView(QWidget* parent = nullptr);
    AttributedLabel* titleLabel() const { return titleLabel_; }

  private:
    AttributedLabel* titleLabel_;
};

// The one row offered when no method is enabled: a text and an enable button.
class Account2FAEnableView : public QWidget {
  public:
    explicit Account2FAEnableView(QWidget* parent = nullptr);
    std::function<void()> onButtonPresed;
    AttributedLabel* titleLabel() const { return titleLabel_; }
    QPushButton* button() const { return button_; }
    void buttonPressed();

  private:
    AttributedLabel* titleLabel_;
    QPushButton* button_;
};

// A method row: its name, whether it is on, and a button to switch it.
class Account2FAToggleMethodView : public QWidget {
  public:
    explicit Account2FAToggleMethodView(QWidget* parent = nullptr);
    std::function<void()> onButtonPresed;
    AttributedLabel* titleLabel() const { return titleLabel_; }
    AttributedLabel* subtitleLabel() const { return subtitleLabel_; }
    QPushButton* button() const { return button_; }
    void buttonPressed();

  private:
    AttributedLabel* titleLabel_;
    AttributedLabel* subtitleLabel_;
    QPushButton* button_;
};

// The enable look of a row's button: the gradient image under a white title, no border.
void applyEnableButtonLook(QPushButton& button, const QString& title);
// The disable look: a plain bordered button.
void applyDisableButtonLook(QPushButton& button, const QString& title);

}  // namespace orbis
