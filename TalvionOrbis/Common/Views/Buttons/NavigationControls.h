#pragma once

#include <functional>

#include <QToolButton>
#include <QWidget>

namespace orbis {

// The back and forward pair of the onboarding window's toolbar: two borderless 18 × 18 buttons,
// back at (0, 0) with "GoBackImage" and forward at (22, 0) with "GoForwardImage". A press calls
// `onGoBack` or `onGoForward` when set and does nothing otherwise. The owner enables the buttons.
class NavigationControls : public QWidget {
  public:
    explicit NavigationControls(QWidget* parent = nullptr);

    std::function<void()> onGoBack;
    std::function<void()> onGoForward;

    QToolButton* backButton() const { return backButton_; }
    QToolButton* forwardButton() const { return forwardButton_; }

    void goBack();
    void goForward();

    QSize sizeHint() const override { return {40, 18}; }

  private:
    QToolButton* makeButton(const char* image, int x);

    QToolButton* backButton_;
    QToolButton* forwardButton_;
};

}  // namespace orbis
