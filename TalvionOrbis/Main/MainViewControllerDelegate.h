#pragma once

namespace orbis {

// The application's side of the main view: opens the preferences window, or brings the open one
// forward.
class MainViewControllerDelegate {
  public:
    virtual ~MainViewControllerDelegate() = default;
    virtual void openPreferences() = 0;
};

}  // namespace orbis
