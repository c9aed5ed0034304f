#pragma once

namespace orbis {

// What the navigation window asks of every screen it shows.
class NavigationController {
  public:
    virtual ~NavigationController() = default;
    // The window came back to this screen through goBack() or popToLastLoginScreen(); never called
    // when the screen is first shown or reached through goForward().
    virtual void resetState() {}
    // The title-bar close button was pressed on a screen that keeps the window open (the recovery
    // codes); every other screen ignores it.
    virtual void closeRequested() {}
};

}  // namespace orbis
