#pragma once

#include <memory>

namespace orbis {

class TextInput;

// Receives what happens in a text input. An input holds its delegate weakly: once the delegate is
// destroyed the input calls nothing.
class TextInputDelegate {
  public:
    TextInputDelegate() : self_(std::make_shared<TextInputDelegate*>(this)) {}
    // A copy is another delegate with its own identity.
    TextInputDelegate(const TextInputDelegate&) : TextInputDelegate() {}
    TextInputDelegate& operator=(const TextInputDelegate&) { return *this; }
    virtual ~TextInputDelegate() = default;

    // The field gained focus.
    virtual void textInputDidBeginEditing(TextInput& input) = 0;
    // The member changed the text (typing, pasting, deleting, undo); text set by code reports nothing.
    virtual void textInputDidChange(TextInput& input) = 0;
    // Editing ended: the field lost focus.
    virtual void textInputDidEndEditing(TextInput& input) = 0;
    // Return or Enter was pressed.
    virtual void textInputDidSubmit(TextInput& input) = 0;

    std::weak_ptr<TextInputDelegate*> weakReference() const { return self_; }

  private:
    std::shared_ptr<TextInputDelegate*> self_;
};

}  // namespace orbis
