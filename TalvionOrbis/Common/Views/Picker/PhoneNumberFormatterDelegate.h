#pragma once

#include <memory>

namespace orbis {

class PhoneNumberFormatter;

// Told when text given to a formatter held no digit at all. A formatter holds its delegate weakly:
// once the delegate is destroyed nothing reaches it.
class PhoneNumberFormatterDelegate {
  public:
    PhoneNumberFormatterDelegate() : self_(std::make_shared<PhoneNumberFormatterDelegate*>(this)) {}
    // A copy is another delegate with its own identity.
    PhoneNumberFormatterDelegate(const PhoneNumberFormatterDelegate&) : PhoneNumberFormatterDelegate() {}
    PhoneNumberFormatterDelegate& operator=(const PhoneNumberFormatterDelegate&) { return *this; }
    virtual ~PhoneNumberFormatterDelegate() = default;

    virtual void phoneNumberFormatterDidRejectInput(PhoneNumberFormatter& formatter) = 0;

    std::weak_ptr<PhoneNumberFormatterDelegate*> weakReference() const { return self_; }

  private:
    std::shared_ptr<PhoneNumberFormatterDelegate*> self_;
};

}  // namespace orbis
