#include "workspace/DesktopServicesWorkspace.h"

#include <QDesktopServices>

namespace platform::workspace {

DesktopServicesWorkspace& DesktopServicesWorkspace::shared() {
    static DesktopServicesWorkspace workspace;
    return workspace;
}

bool DesktopServicesWorkspace::openURL(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

}  // namespace platform::workspace
