#pragma once

#include <functional>

namespace orbis {

// Runs `then` once, on the event loop's turn after the next top-level window of the application
// has come on screen (its first expose, which also paints it): work the window does not need waits
// until the member sees the window. Nothing runs while no window comes. Main thread only.
void afterNextWindowOnScreen(std::function<void()> then);

}  // namespace orbis
