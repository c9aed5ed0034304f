#include "workspace/Workspace.h"

namespace platform::workspace {

bool Workspace::isOpenable(const QUrl& url) {
    return url.isValid() && !url.isRelative() &&
           url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

bool Workspace::open(const QUrl& url) {
    if (!isOpenable(url)) return false;
    return openURL(url);
}

}  // namespace platform::workspace
