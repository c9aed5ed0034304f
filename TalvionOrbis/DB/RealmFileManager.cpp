/*
 * Readies the folder and file that LocalDatabase opens later. Its constructor calls
 * createAppContainerFolder() first, because the rename in checkIfDBIsInHomePath() needs the target
 * folder to exist.
 */
#include "DB/RealmFileManager.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Logger/AppLogger.h"
#include "paths/StandardPaths.h"

namespace orbis {

RealmFileManager::RealmFileManager(std::filesystem::path oldPlace, std::filesystem::path containerPath,
                                   std::string fileName)
    : oldPlace_(std::move(oldPlace)), containerPath_(std::move(containerPath)), fileName_(std::move(fileName)) {}

void RealmFileManager::createAppContainerFolder() const {
    std::string error;
    if (!platform::paths::ensureDirectory(containerPath_, 0700, &error)) {
        LOG_ERROR("[Realm] Can't create home path " + error);
    }
}

void RealmFileManager::checkIfDBIsInHomePath() const {
    const auto oldFile = oldPlace_ / fileName_;
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as present and is
    // moved; a missing file ends here without a log line.
    if (!std::filesystem::exists(std::filesystem::symlink_status(oldFile, ec))) return;
    const auto newFile = containerPath_ / fileName_;
    // RENAME_NOREPLACE: an existing file in the container is never overwritten.
    if (::renameat2(AT_FDCWD, oldFile.c_str(), AT_FDCWD, newFile.c_str(), RENAME_NOREPLACE) != 0) {
        // With a file in both places this logs EEXIST, and the old one stays where it is.
        LOG_ERROR("[Realm] Can't move default.realm file " + std::string(std::strerror(errno)));
        return;
    }
    ::chmod(newFile.c_str(), 0600);
}

}  // namespace orbis
