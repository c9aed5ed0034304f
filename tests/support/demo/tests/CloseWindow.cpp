/*
 * Sends one event over a display connection opened for this call alone, and returns without
 * waiting for the window to close.
 */
#include "CloseWindow.h"

// Xlib last: its macros (None, Status, Bool) clash with other headers.
#include <X11/Xlib.h>

namespace orbis::demo {

bool askWindowToClose(const std::string& id) {
    Window window = 0;
    try {
        // Parsing stops at the first non-digit, so "123\n" gives 123; text without a number
        // throws.
        window = std::stoul(id);
    } catch (const std::exception&) {
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the event to the client that created the window.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

}  // namespace orbis::demo
