#pragma once

#include "workspace/Workspace.h"

namespace platform::workspace {

// Opens addresses through QDesktopServices: the desktop's URL handler (xdg-open and the portal on
// Linux), or a handler the process registered for the scheme. Reveals files over the session bus's
// org.freedesktop.FileManager1. Needs a QGuiApplication.
class DesktopServicesWorkspace final : public Workspace {
  public:
    // The process's workspace.
    static DesktopServicesWorkspace& shared();

  protected:
    bool openURL(const QUrl& url) override;
    bool showItems(const QUrl& file) override;
    bool openFolder(const QUrl& folder) override;
};

}  // namespace platform::workspace
