#pragma once

#include <string>

namespace orbis::demo {

// Asks the X window `id` (decimal, as xdotool prints it) to close, as a window manager's close
// button does: a WM_PROTOCOLS client message with WM_DELETE_WINDOW. The application answers as it
// answers a member's click on that button (Qt's close event). False when the display cannot be
// opened or the message cannot be sent.
bool askWindowToClose(const std::string& id);

}  // namespace orbis::demo
