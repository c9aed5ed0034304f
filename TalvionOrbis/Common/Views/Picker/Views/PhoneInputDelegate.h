#pragma once

#include <memory>

namespace orbis {

class PhoneInput;

// Receives what happens in a phone input. An input holds its delegate weakly: once the delegate is
// destroyed the input calls nothing.
class PhoneInputDelegate {
  public:
    PhoneInputDelegate() : self_(std::make_shared<PhoneInputDelegate*>(this)) {}
    // A copy is another delegate with its own identity.
    PhoneInputDelegate(const PhoneInputDelegate&) : PhoneInputDelegate() {}
    PhoneInputDelegate& operator=(const PhoneInputDelegate&) { return *this; }
    virtual ~PhoneInputDelegate() = default;

    // The digits field gained focus.
    virtual void phoneInputDidBeginEditing(PhoneInput& input) = 0;
    // The member changed the text; the formatter has already rewritten it.
    virtual void phoneInputDidChange(PhoneInput& input) = 0;
    // Editing ended, after the input took its unfocused look.
    virtual void phoneInputDidEndEditing(PhoneInput& input) = 0;
    // Return or Enter in the digits field.
    virtual void phoneInputDidSubmit(PhoneInput& input) = 0;

    std::weak_ptr<PhoneInputDelegate*> weakReference() const { return self_; }

  private:
    std::shared_ptr<PhoneInputDelegate*> self_;
};

}  // namespace orbis
