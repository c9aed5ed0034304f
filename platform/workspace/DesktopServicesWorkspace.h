#pragma once

#include "workspace/Workspace.h"

namespace platform::workspace {

// Opens addresses through QDesktopServices: the desktop's URL handler (xdg-open and the portal on
// Linux), or a handler the process registered for the scheme. Needs a QGuiApplication.
class DesktopServicesWorkspace final : public Workspace {
  public:
    // The process's workspace.
    static DesktopServicesWorkspace& shared();

  protected:
    bool openURL(const QUrl& url) override;
};

}  // namespace platform::workspace
