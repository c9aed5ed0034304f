#pragma once

#include <memory>

namespace orbis {

class CodeInput;

// Receives what happens in a code input. An input holds its delegate weakly: once the delegate is
// destroyed the input calls nothing.
class CodeInputDelegate {
  public:
    CodeInputDelegate() : self_(std::make_shared<CodeInputDelegate*>(this)) {}
    // A copy is another delegate with its own identity.
    CodeInputDelegate(const CodeInputDelegate&) : CodeInputDelegate() {}
    CodeInputDelegate& operator=(const CodeInputDelegate&) { return *this; }
    virtual ~CodeInputDelegate() = default;

    // A box gained the focus.
    virtual void codeInputDidBeginEditing(CodeInput& input) = 0;
    // The content of the boxes changed.
    virtual void codeInputDidChange(CodeInput& input) = 0;
    // Editing of a box ended.
    virtual void codeInputDidEndEditing(CodeInput& input) = 0;
    // Return was pressed, or the last box was filled with auto-return on.
    virtual void codeInputDidSubmit(CodeInput& input) = 0;
    // Typed or pasted text held no allowed character.
    virtual void codeInputDidRejectInput(CodeInput& input) = 0;

    std::weak_ptr<CodeInputDelegate*> weakReference() const { return self_; }

  private:
    std::shared_ptr<CodeInputDelegate*> self_;
};

}  // namespace orbis
