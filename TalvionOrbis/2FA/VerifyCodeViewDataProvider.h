#pragma once

#include <memory>
#include <vector>

#include "2FA/VerifyCodeAdapter.h"

namespace orbis {

// The controls of the code screen, in the order they are laid out.
enum class VerifyCodeViewType { placeholder, enable, resend, timer, alternateMethod, recovery };

// Which controls take input. Busy (a verify, resend or method switch running): the boxes, the
// confirm and resend buttons off, the links on. Idle: everything on, the confirm button only with
// something typed.
struct VerifyCodeControlsState {
    bool codeInputEnabled = true;
    bool enableButtonEnabled = false;
    bool resendButtonEnabled = true;
    bool alternateMethodButtonEnabled = true;
    bool recoveryButtonEnabled = true;
    bool operator==(const VerifyCodeControlsState&) const = default;

    static VerifyCodeControlsState busy() { return {false, false, false, true, true}; }
    static VerifyCodeControlsState idle(bool hasCode) { return {true, hasCode, true, true, true}; }
};

// Decides the code screen's controls from its adapter's flow: always the spinner's place; for a
// set-up the confirm button, and for SMS the resend link and the countdown; for a sign-in the
// resend link (SMS), the alternate-method link (when there is another method), the countdown
// (SMS) and the recovery link (unless the recovery method is the one verified).
class VerifyCodeViewDataProvider {
  public:
    explicit VerifyCodeViewDataProvider(std::shared_ptr<VerifyCodeAdapter> adapter)
        : adapter(std::move(adapter)) {}

    std::vector<VerifyCodeViewType> viewTypes() const;
    static std::vector<VerifyCodeViewType> viewTypes(const VerifyCodeFlow& flow);
    // Where the spinner of a verify shows: over the confirm button's title in a set-up, else in the
    // placeholder under the boxes.
    static bool showsSpinnerInButton(const VerifyCodeFlow& flow) { return flow.isSetup(); }

    std::shared_ptr<VerifyCodeAdapter> adapter;
};

}  // namespace orbis
