/*
 * Hands the base constructor a SecureTextField without a parent; the base's layout adopts it.
 */
#include "Common/Views/TextInput/SecureTextInput.h"

#include "Common/Views/TextInput/SecureTextField.h"

namespace orbis {

SecureTextInput::SecureTextInput(bool showsButton, QWidget* parent, platform::Scheduler& scheduler)
    : TextInput(new SecureTextField, showsButton, parent, scheduler) {}

}  // namespace orbis
