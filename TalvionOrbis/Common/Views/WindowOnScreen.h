#pragma once

#include <functional>

class QWidget;

namespace orbis {

// Runs `then` once, on the event loop's turn after the next top-level window of the application
// has come on screen (its first expose, which also paints it): work the window does not need waits
// until the member sees the window. Nothing runs while no window comes. Main thread only.
void afterNextWindowOnScreen(std::function<void()> then);

// The same for `window` (a top-level widget shown already): `then` runs once it has come on screen,
// at once (on the next turn) when it is there already or has no native window, or when its native
// window goes first.
void afterWindowOnScreen(QWidget& window, std::function<void()> then);

}  // namespace orbis
