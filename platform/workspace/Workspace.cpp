/*
 * Checks addresses and paths before the virtual mechanism sees them, and falls back from showing a
 * file to opening its folder.
 */
#include "workspace/Workspace.h"

namespace platform::workspace {

bool Workspace::isOpenable(const QUrl& url) {
    // An address such as "//host/" has a host but no scheme, so isRelative() already refuses it.
    return url.isValid() && !url.isRelative() &&
           url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty();
}

bool Workspace::open(const QUrl& url) {
    if (!isOpenable(url)) return false;
    return openURL(url);
}

bool Workspace::reveal(const std::filesystem::path& path) {
    if (path.empty() || !path.is_absolute()) return false;
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(path.string()));
    if (showItems(file)) return true;
    return openFolder(QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string())));
}

}  // namespace platform::workspace
