#pragma once

#include "Common/Views/TextInput/TextInput.h"

namespace orbis {

// The text input with a masked field (SecureTextField); otherwise a TextInput.
class SecureTextInput : public TextInput {
  public:
    explicit SecureTextInput(bool showsButton = false, QWidget* parent = nullptr,
                             platform::Scheduler& scheduler = platform::Scheduler::system());
};

}  // namespace orbis
