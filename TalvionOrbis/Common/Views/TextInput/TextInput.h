#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "Common/Views/TextInput/TextInputAppearance.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "time/Scheduler.h"

namespace orbis {

class TextField;
class TextInputDelegate;

// The framed single-line input of the sign-in screens. Its border shows its state (red when
// invalid, blue while focused, a thin dark line otherwise); it reports focus, the member's edits,
// the end of editing and Return to its delegate, and owns the tooltip that screens show under it.
// Whether a button sits at its trailing end is fixed at construction: the field then ends 32
// points before the edge instead of 10.
class TextInput : public QWidget {
  public:
    using InputState = orbis::InputState;

    explicit TextInput(bool showsButton = false, QWidget* parent = nullptr,
                       platform::Scheduler& scheduler = platform::Scheduler::system());
    ~TextInput() override;

    // Held weakly.
    void setDelegate(TextInputDelegate* delegate);
    TextInputDelegate* delegate() const;

    TextField* textField() const { return textField_; }
    // None only once a container it was shown in has destroyed it.
    TooltipView* tooltip() const { return tooltip_; }
    bool showsButton() const { return showsButton_; }
    bool isFocused() const { return isFocused_; }

    // Set by screens; shown at the next updateAppearance().
    InputState currentState() const { return currentState_; }
    void setCurrentState(InputState state) { currentState_ = state; }
    void updateAppearance();
    BorderLook border() const { return border_; }

    // Replaces the text by itself without leading and trailing white space and line breaks; reports
    // nothing to the delegate.
    void trimWhitespace();

    QSize sizeHint() const override;

  protected:
    // For inputs with another field (the secure input); the input takes ownership.
    TextInput(TextField* field, bool showsButton, QWidget* parent, platform::Scheduler& scheduler);

    void paintEvent(QPaintEvent* event) override;

  private:
    void setupTextField();

    std::weak_ptr<TextInputDelegate*> delegate_;
    TextField* textField_;
    QPointer<TooltipView> tooltip_;
    bool showsButton_;
    bool isFocused_ = false;
    InputState currentState_ = InputState::valid;
    BorderLook border_;
};

}  // namespace orbis
